// VmSnapshot: the machine's state for saves, loads and the state report (everything but the
// global values and the interrupt stack).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quibrel-vm/vm.h"
#include "quibrel-vm/vm_state.h"

namespace quibrel {

struct VmSnapshot {
  std::uint32_t pc = 0;
  ScriptEra era = ScriptEra::Era0;
  std::vector<std::int32_t> eval_stack;
  std::vector<std::int32_t> regs;
  std::vector<std::int32_t> local_vars;
  std::vector<std::int32_t> temp_arr;
  std::vector<std::int32_t> frame_stack;
  std::int32_t frame_base_reg = 0;
  std::vector<std::int32_t> mem_values;
  std::vector<std::string> string_vars;
  std::vector<CallFrame> call_stack;
  std::vector<std::vector<std::int32_t>> memory_stack;
  std::vector<std::int32_t> user_list_stack;
  ScriptThreadState bg_thread;
  MessageQueueState message_queue;
  bool paused_on_script_point = false;

  bool operator==(const VmSnapshot&) const = default;

  // The machine as it is; paused_on_script_point = the script-point stack's top is pc.
  static VmSnapshot capture(const VmState& state);
  // Inside a handler: the state after the call (pc = the next instruction, the call's arguments
  // removed); paused_on_script_point is false.
  static VmSnapshot from_context(const VmContext& ctx);
  // The save-point form: pc = the calling instruction's start (Era0: pc - 8, not below 0) with the
  // call's arguments still in place, so that restoring runs the same call again.
  static VmSnapshot from_context_at_call(const VmContext& ctx);

  // Replaces the machine's state (sizes fitted to the era, stacks within the caps); mem_values only
  // when the snapshot has some. Empties the interrupt and script-point stacks (then pushes pc when
  // paused), clears the exited and background flags. Never fails.
  void restore_into(VmState& state) const;
  // restore_into plus the machine's transient parts (background stacks, pending interrupts).
  void restore_into(Vm& vm) const;
};

}  // namespace quibrel
