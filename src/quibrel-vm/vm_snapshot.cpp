/*
 * Copies the live VmState into a VmSnapshot and back. The three capture forms share one
 * field-by-field copy and then differ only in pc, the eval stack and the pause flag. Restoring
 * bounds most vector sizes, but leaves globals, history_skip and step_count as the machine has
 * them, since no snapshot carries them. The Vm overload restores the state first and then resets
 * the machine's transient parts.
 */
#include "quibrel-vm/vm_snapshot.h"

#include <algorithm>

namespace quibrel {
namespace {

VmSnapshot copy_state(const VmState& s) {
  VmSnapshot v;
  v.pc = s.pc;
  v.era = s.era;
  v.eval_stack = s.eval_stack;
  v.regs = s.regs;
  v.local_vars = s.local_vars;
  v.temp_arr = s.temp_arr;
  v.frame_stack = s.frame_stack;
  v.frame_base_reg = s.frame_base_reg;
  v.mem_values = s.mem_values;
  v.string_vars = s.string_vars;
  v.call_stack = s.call_stack;
  v.memory_stack = s.memory_stack;
  v.user_list_stack = s.user_list_stack;
  v.bg_thread = s.bg_thread;
  v.message_queue = s.message_queue;
  return v;
}

// Exactly size elements: with size 16, a vector of 20 loses its last four and one of 10 gains six
// zeros.
template <class T>
std::vector<T> fitted(const std::vector<T>& v, std::size_t size) {
  std::vector<T> out(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), size)));
  out.resize(size);
  return out;
}

template <class T>
std::vector<T> capped(const std::vector<T>& v, std::size_t cap) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), cap))};
}

}  // namespace

VmSnapshot VmSnapshot::capture(const VmState& state) {
  VmSnapshot v = copy_state(state);
  v.paused_on_script_point = !state.script_points.empty() && state.script_points.back() == state.pc;
  return v;
}

VmSnapshot VmSnapshot::from_context(const VmContext& ctx) {
  const VmState& s = ctx.state();
  VmSnapshot v = copy_state(s);
  // In the background ctx.pc() belongs to that thread, while the copied pc is the main script's,
  // so the copy stays as it is.
  if (!ctx.in_background()) {
    v.pc = ctx.pc();
    // The arguments lie on top of the eval stack, so the tail is cut; min keeps the new size from
    // wrapping below zero.
    const std::size_t n = std::min(ctx.stack_args(), v.eval_stack.size());
    v.eval_stack.resize(v.eval_stack.size() - n);
  }
  v.paused_on_script_point = false;
  return v;
}

VmSnapshot VmSnapshot::from_context_at_call(const VmContext& ctx) {
  const VmState& s = ctx.state();
  VmSnapshot v = copy_state(s);
  if (!ctx.in_background()) {
    if (ctx.era() == ScriptEra::Era0) {
      v.pc = ctx.pc() >= 8 ? ctx.pc() - 8 : 0;
    } else if (ctx.instruction_start()) {
      v.pc = *ctx.instruction_start();
    }
  }
  v.paused_on_script_point = false;
  return v;
}

void VmSnapshot::restore_into(VmState& s) const {
  s.pc = pc;
  s.era = era;
  if (era == ScriptEra::Era0) {
    s.eval_stack = fitted(eval_stack, kEra0ArgSlots);
  } else {
    s.eval_stack = capped(eval_stack, kMaxEvalStack);
  }
  s.regs = fitted(regs, kRegisterCount);
  s.local_vars = fitted(local_vars, kLocalCount);
  s.temp_arr = fitted(temp_arr, temp_count_for(era));
  s.frame_stack = capped(frame_stack, kMaxFrameStack);
  s.frame_base_reg = frame_base_reg;
  if (!mem_values.empty()) s.mem_values = mem_values;
  s.string_vars = capped(string_vars, kMaxStringRegisters);
  s.call_stack = capped(call_stack, kMaxCallStack);
  s.memory_stack = memory_stack;
  s.user_list_stack = user_list_stack;
  s.bg_thread = bg_thread;
  s.message_queue = message_queue;
  s.interrupt_stack.clear();
  s.script_points.clear();
  // Rebuilds the top entry that capture() compared with pc; deeper script points are not kept.
  if (paused_on_script_point) s.script_points.push_back(pc);
  s.exited = false;
  s.in_background = false;
}

void VmSnapshot::restore_into(Vm& vm) const {
  restore_into(vm.state());
  vm.reset_transient();
}

}  // namespace quibrel
