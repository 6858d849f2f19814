/*
 * Interprets a loaded script one instruction at a time, for a main thread and one background
 * thread. run_main and run_background each point a Thread at their own pc, evaluation stack, call
 * stack and frame base, while registers, locals, globals, temps, memory values and the frame stack
 * are shared. The run loop hands instructions to execute, and system calls go on to syscall, which
 * collects the arguments, calls the handler and turns its SyscallControl into a pc change, a stack
 * change or the end of the run. Handlers reach the machine through VmContext, and interrupts they
 * raise wait until the call has settled where the script resumes.
 */
#include "quibrel-vm/vm.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "quibrel-core/number_text.h"

namespace quibrel {
namespace {

// syscall compares against these ids only in the early eras, where the calls steer select mode and
// the capture of option labels.
constexpr SyscallId kSelectBegin = make_syscall_id(0x06, 0x01);
constexpr SyscallId kSelectAdd = make_syscall_id(0x06, 0x02);
constexpr SyscallId kSelect = make_syscall_id(0x06, 0x03);
constexpr SyscallId kSelectClear = make_syscall_id(0x06, 0x04);

// Keeps the low 32 bits, so a sum beyond the range wraps: 2147483647 + 1 becomes -2147483648.
std::int32_t wrap(std::int64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Gives a result for each pair of inputs without signed overflow. Add, Sub and Mul work on the
// unsigned copies, whose wrap-around is defined, and comparisons yield 1 or 0.
std::int32_t arith(Opcode op, std::int32_t a, std::int32_t b) noexcept {
  const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  switch (op) {
    case Opcode::Add: return static_cast<std::int32_t>(ua + ub);
    case Opcode::Sub: return static_cast<std::int32_t>(ua - ub);
    case Opcode::Mul: return static_cast<std::int32_t>(ua * ub);
    // Division by zero yields 0 instead of stopping the script. The smallest int32 divided by -1
    // has no int32 result and would be undefined, so the dividend is returned unchanged; Mod gives
    // 0 for the same pair.
    case Opcode::Div:
      if (b == 0) return 0;
      if (a == std::numeric_limits<std::int32_t>::min() && b == -1) return a;
      return a / b;
    case Opcode::Mod:
      if (b == 0) return 0;
      if (a == std::numeric_limits<std::int32_t>::min() && b == -1) return 0;
      return a % b;
    case Opcode::And: return a & b;
    case Opcode::Or: return a | b;
    case Opcode::Xor: return a ^ b;
    // Only the low five bits of the count are used, since shifting by 32 or more is undefined: a
    // count of 33 shifts by 1. Shr keeps the sign, so -8 shifted by 1 gives -4.
    case Opcode::Shl: return static_cast<std::int32_t>(ua << (ub & 31));
    case Opcode::Shr: return a >> (ub & 31);
    case Opcode::Eq: return a == b;
    case Opcode::Ne: return a != b;
    case Opcode::Lt: return a < b;
    case Opcode::Le: return a <= b;
    case Opcode::Gt: return a > b;
    case Opcode::Ge: return a >= b;
    default: return 0;
  }
}

}  // namespace

std::string_view syscall_control_name(SyscallControl::Tag t) noexcept {
  switch (t) {
    case SyscallControl::Tag::Continue: return "Continue";
    case SyscallControl::Tag::ContinueVoid: return "ContinueVoid";
    case SyscallControl::Tag::ReturnValue: return "ReturnValue";
    case SyscallControl::Tag::YieldFrame: return "YieldFrame";
    case SyscallControl::Tag::RewindAndYield: return "RewindAndYield";
    case SyscallControl::Tag::PauseAtCurrentIp: return "PauseAtCurrentIp";
    case SyscallControl::Tag::WaitInput: return "WaitInput";
    case SyscallControl::Tag::ExitGame: return "ExitGame";
  }
  return "ContinueVoid";
}

std::string_view run_end_name(RunEnd e) noexcept {
  switch (e) {
    case RunEnd::Yielded: return "Yielded";
    case RunEnd::BudgetExhausted: return "BudgetExhausted";
    case RunEnd::Paused: return "Paused";
    case RunEnd::Exited: return "Exited";
  }
  return "Yielded";
}

// Both ends are inclusive. Without a dash the text names a single pc, so "7" gives 7 to 7; "7-9"
// gives 7 to 9, and "9-7" gives nothing. The split is at the first dash.
std::optional<TracePcRange> parse_trace_pc_range(std::string_view text) noexcept {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) {
    auto v = parse_u32_literal(text);
    if (!v) return std::nullopt;
    return TracePcRange{*v, *v};
  }
  auto lo = parse_u32_literal(text.substr(0, dash));
  auto hi = parse_u32_literal(text.substr(dash + 1));
  if (!lo || !hi || *lo > *hi) return std::nullopt;
  return TracePcRange{*lo, *hi};
}

std::optional<TracePcRange> trace_pc_range_from_env() {
  // The variable is read once per process, on the first call; changing it later has no effect, and
  // each Vm gets the same range.
  static const std::optional<TracePcRange> range = [] {
    const char* v = std::getenv("QUIBREL_TRACE_PC");
    return v ? parse_trace_pc_range(v) : std::nullopt;
  }();
  return range;
}

// ---- VmContext ----

ScriptEra VmContext::era() const noexcept { return vm_->era(); }
// The reference and span accessors look straight into the Vm, so a handler's writes take effect at
// once and nothing is copied.
const TextTable& VmContext::texts() const noexcept { return vm_->script_.texts; }
const FileTable& VmContext::files() const noexcept { return vm_->script_.files; }
std::span<const std::uint32_t> VmContext::labels() const noexcept { return vm_->script_.labels; }
std::uint32_t VmContext::code_base() const noexcept { return vm_->program().code_base(); }
VmState& VmContext::state() noexcept { return vm_->state_; }
const VmState& VmContext::state() const noexcept { return vm_->state_; }
// Goes through the Vm because the register list may have to grow. Growth can move the strings, so
// a span from string_regs() must be fetched again afterwards.
bool VmContext::set_string_reg(std::uint32_t index, std::string text) {
  return vm_->set_string_reg(index, std::move(text));
}
std::span<const std::string> VmContext::string_regs() const noexcept { return vm_->state_.string_vars; }
std::vector<std::int32_t>& VmContext::frame_vars() noexcept { return vm_->state_.frame_stack; }
std::vector<std::int32_t>& VmContext::regs() noexcept { return vm_->state_.regs; }
std::vector<std::int32_t>& VmContext::globals() noexcept { return vm_->state_.globals; }
std::uint8_t& VmContext::history_skip() noexcept { return vm_->state_.history_skip; }
std::optional<std::uint32_t> VmContext::resolve_label(std::int64_t n) const noexcept { return vm_->resolve_label(n); }
// While a handler runs, this only queues the interrupt; syscall enters it after applying the
// handler's answer.
Status VmContext::interrupt_call(std::int64_t label, std::uint8_t kind) { return vm_->interrupt_call(label, kind); }

// ---- Vm ----

Vm::Vm(LoadedScript script) : script_(std::move(script)) {
  const ScriptEra era = script_.program.era();
  state_.era = era;
  state_.pc = script_.program.entry_pc();
  // Era0 passes arguments in fixed slots that Arg fills by index, so the slots must exist before
  // the first instruction. The other eras start with an empty stack.
  if (era == ScriptEra::Era0) state_.eval_stack.assign(kEra0ArgSlots, 0);
  state_.regs.assign(kRegisterCount, 0);
  state_.local_vars.assign(kLocalCount, 0);
  state_.temp_arr.assign(temp_count_for(era), 0);
  state_.globals.assign(kGlobalCount, 0);
  state_.string_vars.assign(kStringRegisterCount, std::string());
  // The script writes to its memory values, so the state works on a copy and the loaded ones stay
  // as they were.
  state_.mem_values = script_.mem_values;
  trace_ = trace_pc_range_from_env();
  // Kept as id and count pairs sorted by id, because argc_for finds them by binary search.
  for (const ArgcOverride& o : script_.program.argc_overrides()) {
    override_by_id_.emplace_back(make_syscall_id(o.group, o.number), std::min(o.count, kMaxSyscallArgs));
  }
  // Overrides are one per call; a stable sort keeps the first should a list carry two.
  std::stable_sort(override_by_id_.begin(), override_by_id_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Copies the list, oldest call first.
std::vector<RecentSyscall> Vm::recent_syscalls() const { return {recent_.begin(), recent_.end()}; }

// The list grows on demand up to kMaxStringRegisters, filling any gap with empty strings; an index
// at or above that limit changes nothing and returns false.
bool Vm::set_string_reg(std::uint32_t index, std::string text) {
  if (index >= kMaxStringRegisters) return false;
  if (index >= state_.string_vars.size()) state_.string_vars.resize(index + 1);
  state_.string_vars[index] = std::move(text);
  return true;
}

std::optional<std::uint32_t> Vm::resolve_label(std::int64_t n) const noexcept {
  return quibrel::resolve_label(script_.labels, program().code_base(), n);
}

// The label is resolved at once, so a bad one fails in the caller and not later. During a handler
// call the resume pc is not settled yet, since the answer may rewind it, so the target is queued;
// outside a call it is entered directly.
Status Vm::interrupt_call(std::int64_t label, std::uint8_t kind) {
  const auto to = resolve_label(label);
  if (!to) return CoreError::vm_fault(fmt::format("interrupt call to label {} that does not resolve", label));
  if (in_call_) {
    if (pending_interrupts_.size() >= kMaxCallStack) return CoreError::vm_fault("too many pending interrupt calls");
    pending_interrupts_.emplace_back(*to, kind);
    return ok();
  }
  return enter_interrupt(*to, kind);
}

// Works on the main thread's pc and call stack, even when a background call raised the interrupt.
// The current pc is saved as the return address, so an ordinary Ret resumes the interrupted code.
Status Vm::enter_interrupt(std::uint32_t to, std::uint8_t kind) {
  if (state_.call_stack.size() >= kMaxCallStack) return fault(state_.pc, "call stack overflow");
  state_.call_stack.push_back({state_.pc, kind, 0});
  state_.pc = to;
  return ok();
}

// Removing the top point is what lets a main thread paused on it go on, as the pc itself already
// lies past the pausing call.
bool Vm::pop_script_point() {
  if (state_.script_points.empty()) return false;
  state_.script_points.pop_back();
  return true;
}

// The pause is not a flag but a match between the pc and the newest point. An interrupt moves the
// pc away, so its routine can run, and its Ret brings the pc back and restores the pause.
bool Vm::paused_on_script_point() const noexcept {
  return !state_.script_points.empty() && state_.script_points.back() == state_.pc;
}

// Clears the working data that lives outside state_. The state itself, including bg_thread, and
// the list of recent calls are left alone.
void Vm::reset_transient() {
  bg_eval_.clear();
  bg_calls_.clear();
  bg_frame_base_ = 0;
  pending_interrupts_.clear();
  select_mode_ = false;
  select_label_ = 0;
  in_call_ = false;
}

CoreError Vm::fault(std::uint32_t pc, std::string_view msg) const {
  return CoreError::vm_fault(fmt::format("{} at pc 0x{:08x}", msg, pc));
}

// Exit is lasting: once state_.exited is set, later calls return at once. A main thread still on
// its script point likewise reports Paused without running an instruction.
Result<RunEnd> Vm::run_main(std::uint32_t budget, SyscallHandler& handler) {
  if (state_.exited) return RunEnd::Exited;
  if (paused_on_script_point()) return RunEnd::Paused;
  Thread t{&state_.pc, &state_.eval_stack, &state_.call_stack, &state_.frame_base_reg, false};
  return run(t, budget, handler);
}

Result<RunEnd> Vm::run_background(std::uint32_t budget, SyscallHandler& handler) {
  if (!state_.bg_thread.active || !state_.bg_thread.enabled) return RunEnd::Exited;
  Thread t{&state_.bg_thread.ip, &bg_eval_, &bg_calls_, &bg_frame_base_, true};
  state_.in_background = true;
  // The result is held instead of returned directly, so that in_background is cleared on an error
  // too.
  auto r = run(t, budget, handler);
  state_.in_background = false;
  return r;
}

// The budget counts instructions, whatever they cost; with a budget of 0 nothing runs and the
// answer is BudgetExhausted.
Result<RunEnd> Vm::run(Thread& t, std::uint32_t budget, SyscallHandler& handler) {
  const ScriptProgram& prog = program();
  for (std::uint32_t n = 0; n < budget; ++n) {
    // Checked before each instruction, because the previous one may have switched the thread off.
    if (t.background && (!state_.bg_thread.active || !state_.bg_thread.enabled)) return RunEnd::Exited;
    const std::uint32_t at = *t.pc;
    const Instruction* ins = prog.instruction_at_pc(at);
    if (!ins) {
      // Reaching the exact end of the code is a normal finish, for the thread in the background
      // and for the game on the main thread. Any other pc without an instruction is a fault.
      if (at == prog.code_end_pc()) {
        if (t.background) {
          state_.bg_thread.active = false;
          return RunEnd::Exited;
        }
        state_.exited = true;
        return RunEnd::Exited;
      }
      return fault(at, "no instruction");
    }
    ++state_.step_count;
    // Traced before execution, so the line shows the evaluation stack as the instruction finds it.
    if (trace_ && at >= trace_->lo && at <= trace_->hi) trace(t, *ins, at);
    RunEnd end = RunEnd::Yielded;
    QBR_ASSIGN(const Step s, execute(t, *ins, handler, end));
    switch (s) {
      case Step::Next: break;
      case Step::EndRun: return end;
      // ExitGame from a background call also arrives here and ends the whole game, whereas Stop,
      // which only background code produces, ends just that thread.
      case Step::Exit:
        state_.exited = true;
        return RunEnd::Exited;
      case Step::Stop:
        state_.bg_thread.active = false;
        return RunEnd::Exited;
    }
    // Catches a Ret from an interrupt routine that lands back on the script point; without this
    // the script would run past its pause.
    if (!t.background && paused_on_script_point()) return RunEnd::Paused;
  }
  return RunEnd::BudgetExhausted;
}

// Returns false for an index outside its array and leaves out untouched; the caller then builds
// the message with operand_fault.
bool Vm::read(const Thread& t, const Operand& o, std::int32_t& out) const noexcept {
  auto at_index = [&](const std::vector<std::int32_t>& v, std::uint64_t i) {
    if (i >= v.size()) return false;
    out = v[static_cast<std::size_t>(i)];
    return true;
  };
  switch (o.kind) {
    // Labels and code addresses read as their raw numbers; only target() turns them into a pc.
    case OperandKind::Immediate:
    case OperandKind::Label:
    case OperandKind::CodeAddress: out = static_cast<std::int32_t>(o.value); return true;
    case OperandKind::Register: return at_index(state_.regs, o.value);
    case OperandKind::Local: return at_index(state_.local_vars, o.value);
    case OperandKind::Global: return at_index(state_.globals, o.value);
    case OperandKind::Temp: return at_index(state_.temp_arr, o.value);
    case OperandKind::MemValue: return at_index(state_.mem_values, o.value);
    // The index counts from the thread's own frame base: base 10 and value 2 give slot 12. The sum
    // is made in 64 bits so it cannot overflow, and a negative one is refused before the cast to
    // unsigned.
    case OperandKind::FrameVar: {
      const std::int64_t i = static_cast<std::int64_t>(*t.frame_base) + o.value;
      return i >= 0 && at_index(state_.frame_stack, static_cast<std::uint64_t>(i));
    }
    // Yields the slot's index, not its content, and does not check that the slot exists.
    case OperandKind::FrameAddress: out = wrap(static_cast<std::int64_t>(*t.frame_base) + o.value); return true;
  }
  return false;
}

bool Vm::write(const Thread& t, const Operand& o, std::int32_t v) noexcept {
  auto put = [&](std::vector<std::int32_t>& vec, std::uint64_t i) {
    if (i >= vec.size()) return false;
    vec[static_cast<std::size_t>(i)] = v;
    return true;
  };
  switch (o.kind) {
    case OperandKind::Register: return put(state_.regs, o.value);
    case OperandKind::Local: return put(state_.local_vars, o.value);
    case OperandKind::Global: return put(state_.globals, o.value);
    case OperandKind::Temp: return put(state_.temp_arr, o.value);
    case OperandKind::MemValue: return put(state_.mem_values, o.value);
    case OperandKind::FrameVar: {
      const std::int64_t i = static_cast<std::int64_t>(*t.frame_base) + o.value;
      return i >= 0 && put(state_.frame_stack, static_cast<std::uint64_t>(i));
    }
    // Immediates, labels, code addresses and frame addresses have no storage to write to.
    default: return false;
  }
}

// Called after a failed read or write to name the index that was refused; for a frame variable
// that is the sum with the base.
CoreError Vm::operand_fault(const Thread& t, const Operand& o, std::uint32_t at) const {
  const char* what = "operand";
  std::int64_t index = o.value;
  switch (o.kind) {
    case OperandKind::Register: what = "register"; break;
    case OperandKind::Local: what = "local"; break;
    case OperandKind::Global: what = "global"; break;
    case OperandKind::Temp: what = "temp"; break;
    case OperandKind::MemValue: what = "memory value"; break;
    case OperandKind::FrameVar:
      what = "frame variable";
      index = static_cast<std::int64_t>(*t.frame_base) + o.value;
      break;
    // read accepts these kinds unconditionally, so only a failed write gets here.
    default: return fault(at, "operand is not writable");
  }
  return fault(at, fmt::format("{} index {} out of range", what, index));
}

// A label goes through the label table; another operand is an offset from the code base, so base
// 0x100 and value 0x20 give 0x120. The end of the code is allowed as a target, because run treats
// it as a normal finish. Whether an instruction starts at the target shows only when run looks it
// up.
Result<std::uint32_t> Vm::target(const Operand& o, std::uint32_t at) const {
  if (o.kind == OperandKind::Label) {
    const auto to = resolve_label(static_cast<std::int32_t>(o.value));
    if (!to) return fault(at, fmt::format("label {} does not resolve", static_cast<std::int32_t>(o.value)));
    return *to;
  }
  const std::uint64_t to = static_cast<std::uint64_t>(program().code_base()) + o.value;
  if (to > program().code_end_pc()) return fault(at, fmt::format("jump target 0x{:08x} beyond the code", o.value));
  return static_cast<std::uint32_t>(to);
}

std::uint8_t Vm::argc_for(const Instruction& ins) const noexcept {
  const ScriptEra era = this->era();
  // The count written in the instruction wins, except in Era0; after it come the script's
  // overrides, then the catalogue, and an unknown call takes none. The cap is applied before
  // narrowing, as 300 cast to eight bits would become 44.
  if (era != ScriptEra::Era0 && ins.argc_word != kArgcFromCatalogue) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(ins.argc_word, kMaxSyscallArgs));
  }
  const auto it = std::lower_bound(override_by_id_.begin(), override_by_id_.end(), ins.syscall_id,
                                   [](const auto& o, SyscallId id) { return o.first < id; });
  if (it != override_by_id_.end() && it->first == ins.syscall_id) return it->second;
  if (const SyscallInfo* info = find_syscall(ins.syscall_id)) {
    if (auto c = info->count_for(era)) return *c;
  }
  return 0;
}

// Cases that break go on to the shared step to the next instruction at the bottom. Those that set
// the pc themselves must return before it, or their target would be overwritten.
Result<Vm::Step> Vm::execute(Thread& t, const Instruction& ins, SyscallHandler& handler, RunEnd& end) {
  const std::uint32_t at = *t.pc;
  const std::uint32_t next = at + ins.size;
  const auto& ops = ins.operands;
  switch (ins.op) {
    case Opcode::Nop: break;
    case Opcode::End: return t.background ? Step::Stop : Step::Exit;
    case Opcode::Mov: {
      std::int32_t v;
      if (!read(t, ops[1], v)) return operand_fault(t, ops[1], at);
      if (!write(t, ops[0], v)) return operand_fault(t, ops[0], at);
      break;
    }
    case Opcode::Push: {
      if (t.eval->size() >= kMaxEvalStack) return fault(at, "eval stack overflow");
      std::int32_t v;
      if (!read(t, ops[0], v)) return operand_fault(t, ops[0], at);
      t.eval->push_back(v);
      break;
    }
    case Opcode::Pop: {
      if (t.eval->empty()) return fault(at, "eval stack underflow");
      const std::int32_t v = t.eval->back();
      t.eval->pop_back();
      if (!write(t, ops[0], v)) return operand_fault(t, ops[0], at);
      break;
    }
    case Opcode::Arg: {
      // Arg overwrites an existing slot counted from the bottom of the stack and never grows it.
      if (ops[0].value >= t.eval->size()) return fault(at, fmt::format("argument slot {} out of range", ops[0].value));
      std::int32_t v;
      if (!read(t, ops[1], v)) return operand_fault(t, ops[1], at);
      (*t.eval)[ops[0].value] = v;
      break;
    }
    case Opcode::Add: case Opcode::Sub: case Opcode::Mul: case Opcode::Div: case Opcode::Mod:
    case Opcode::And: case Opcode::Or: case Opcode::Xor: case Opcode::Shl: case Opcode::Shr:
    case Opcode::Eq: case Opcode::Ne: case Opcode::Lt: case Opcode::Le: case Opcode::Gt: case Opcode::Ge: {
      // Both sources are read before the destination is written, so the destination may be one of
      // them.
      std::int32_t a, b;
      if (!read(t, ops[1], a)) return operand_fault(t, ops[1], at);
      if (!read(t, ops[2], b)) return operand_fault(t, ops[2], at);
      if (!write(t, ops[0], arith(ins.op, a, b))) return operand_fault(t, ops[0], at);
      break;
    }
    case Opcode::Neg: {
      std::int32_t a;
      if (!read(t, ops[1], a)) return operand_fault(t, ops[1], at);
      // Subtracting in unsigned avoids signed overflow; the smallest int32 negates to itself.
      if (!write(t, ops[0], static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a)))) {
        return operand_fault(t, ops[0], at);
      }
      break;
    }
    case Opcode::Not: {
      std::int32_t a;
      if (!read(t, ops[1], a)) return operand_fault(t, ops[1], at);
      if (!write(t, ops[0], ~a)) return operand_fault(t, ops[0], at);
      break;
    }
    case Opcode::Jmp: {
      // The jump is not taken here: its label is kept for the next select_add, and execution goes
      // on with the following instruction.
      if (select_mode_ && is_early_era(era())) {
        // Between select_begin and SELECT an unconditional jump names the option's label.
        select_label_ = ops[0].kind == OperandKind::Label ? ops[0].value : 0;
        break;
      }
      QBR_ASSIGN(*t.pc, target(ops[0], at));
      return Step::Next;
    }
    case Opcode::Jz:
    case Opcode::Jnz: {
      std::int32_t c;
      if (!read(t, ops[0], c)) return operand_fault(t, ops[0], at);
      // The jump is taken when both sides agree: 0 with Jz, or 5 with Jnz. For 0 with Jnz the
      // sides differ and the script runs on.
      if ((c == 0) == (ins.op == Opcode::Jz)) {
        QBR_ASSIGN(*t.pc, target(ops[1], at));
        return Step::Next;
      }
      break;
    }
    case Opcode::Call: {
      if (t.calls->size() >= kMaxCallStack) return fault(at, "call stack overflow");
      // Resolved before the push, so a bad target leaves the call stack as it was.
      QBR_ASSIGN(const std::uint32_t to, target(ops[0], at));
      t.calls->push_back({next, 0, 0});
      *t.pc = to;
      return Step::Next;
    }
    case Opcode::Ret: {
      // A background thread starts with no return address, so returning from its outermost routine
      // ends it; on the main thread the same is a fault.
      if (t.calls->empty()) {
        if (t.background) return Step::Stop;
        return fault(at, "return with an empty call stack");
      }
      *t.pc = t.calls->back().return_ip;
      t.calls->pop_back();
      return Step::Next;
    }
    case Opcode::Enter: {
      std::int32_t n;
      if (!read(t, ops[0], n)) return operand_fault(t, ops[0], at);
      auto& fs = state_.frame_stack;
      // The extra 1 is the slot for the saved base. The negative check must come first, as the
      // cast would turn a negative count into a huge one.
      if (n < 0 || fs.size() + 1 + static_cast<std::size_t>(n) > kMaxFrameStack) {
        return fault(at, "frame stack overflow");
      }
      // The old base is saved just below the new frame. With 5 slots in use, base 2 and n = 3,
      // slot 5 holds 2, the base becomes 6 and the stack grows to 9 slots, the new ones zero.
      fs.push_back(*t.frame_base);
      *t.frame_base = static_cast<std::int32_t>(fs.size());
      fs.resize(fs.size() + static_cast<std::size_t>(n), 0);
      break;
    }
    case Opcode::Leave: {
      auto& fs = state_.frame_stack;
      const std::int32_t base = *t.frame_base;
      // Undoes Enter: from base 6, slot 5 gives back 2 and the stack shrinks to 5 slots. Base 0
      // means there is no frame to leave. Scripts can overwrite frame slots, so the saved base is
      // checked against the shrunken stack before use.
      if (base <= 0 || static_cast<std::size_t>(base) > fs.size()) return fault(at, "frame stack underflow");
      const std::int32_t old = fs[static_cast<std::size_t>(base) - 1];
      fs.resize(static_cast<std::size_t>(base) - 1);
      if (old < 0 || static_cast<std::size_t>(old) > fs.size()) return fault(at, "bad saved frame base");
      *t.frame_base = old;
      break;
    }
    case Opcode::Syscall: return syscall(t, ins, handler, end);
    case Opcode::Sset: {
      // Checked here, so the result of set_string_reg below can be ignored.
      if (ops[0].value >= kMaxStringRegisters) return fault(at, fmt::format("string register {} out of range", ops[0].value));
      std::int32_t v;
      if (!read(t, ops[1], v)) return operand_fault(t, ops[1], at);
      set_string_reg(ops[0].value, script_.texts.get(v, state_.string_vars).text);
      break;
    }
    case Opcode::BgStart: {
      QBR_ASSIGN(const std::uint32_t to, target(ops[0], at));
      // Replaces a background thread that is already running: it starts again at the target with
      // empty stacks and a zero frame base.
      state_.bg_thread = {true, true, to, ops[0].kind == OperandKind::Label ? ops[0].value : 0};
      bg_eval_.clear();
      bg_calls_.clear();
      bg_frame_base_ = 0;
      if (t.background) return Step::Next;  // *t.pc is the new ip
      break;
    }
    case Opcode::BgStop:
      state_.bg_thread.active = false;
      // The pc is moved past this instruction before the thread stops, so its ip does not stay on
      // the BgStop.
      if (t.background) {
        *t.pc = next;
        return Step::Stop;
      }
      break;
  }
  *t.pc = next;
  return Step::Next;
}

// The order matters: arguments are copied but stay on the stack, the pc moves past the call, the
// handler runs, and only then does its answer decide whether the arguments are dropped or the call
// is rewound.
Result<Vm::Step> Vm::syscall(Thread& t, const Instruction& ins, SyscallHandler& handler, RunEnd& end) {
  const std::uint32_t start = *t.pc;
  const ScriptEra era = this->era();
  const SyscallId id = ins.syscall_id;
  // Select mode of the early eras.
  if (is_early_era(era)) {
    if (id == kSelectBegin) {
      select_mode_ = true;
      select_label_ = 0;
    } else if (id == kSelect || id == kSelectClear) {
      select_mode_ = false;
    }
  }
  std::size_t argc = argc_for(ins);
  std::size_t stack_args = 0;
  if (era == ScriptEra::Era0) {
    // Era0 arguments are the lowest slots and are not consumed, so stack_args stays 0 and dropping
    // does nothing.
    argc = std::min(argc, t.eval->size());
    std::copy_n(t.eval->begin(), argc, call_args_.begin());
  } else {
    if (t.eval->size() < argc) return fault(start, fmt::format("eval stack underflow ({} arguments, {} on the stack)", argc, t.eval->size()));
    // The topmost values, in the order they were pushed: with 7, 8, 9 on the stack and two
    // arguments, the handler sees 8 and 9, and dropping them leaves 7.
    std::copy(t.eval->end() - static_cast<std::ptrdiff_t>(argc), t.eval->end(), call_args_.begin());
    stack_args = argc;
  }
  // select_add uses the label up, so it is remembered for the paths that may run the same call
  // again.
  const std::uint32_t label_before = select_label_;
  if (is_early_era(era) && id == kSelectAdd) {
    // select_add gets its text (Era0: slot 0; Era1: the popped value) and the captured label.
    call_args_[0] = era == ScriptEra::Era0 ? (t.eval->empty() ? 0 : (*t.eval)[0]) : (argc > 0 ? call_args_[0] : 0);
    call_args_[1] = static_cast<std::int32_t>(select_label_);
    select_label_ = 0;
    // Changes only what the handler sees; stack_args still holds the number to drop.
    argc = 2;
  }
  RecentSyscall rec;
  // Taken after the select_add rewrite, so the record shows the arguments the handler receives, at
  // most the first four.
  for (std::size_t i = 0; i < 4 && i < argc; ++i) rec.args[i] = call_args_[i];
  rec.step = state_.step_count;
  rec.pc = start;
  rec.group = static_cast<std::uint8_t>(syscall_group(id));
  rec.number = static_cast<std::uint8_t>(syscall_number(id));
  if (recent_.size() >= kRecentSyscallCount) recent_.pop_front();
  recent_.push_back(rec);

  *t.pc = start + ins.size;
  VmContext ctx;
  ctx.vm_ = this;
  ctx.pc_ = t.pc;
  ctx.instruction_start_ = start;
  ctx.id_ = id;
  // A view of the shared argument buffer, which the next system call overwrites.
  ctx.args_ = std::span<const std::int32_t>(call_args_.data(), argc);
  ctx.stack_args_ = stack_args;
  ctx.in_background_ = t.background;
  in_call_ = true;
  auto r = handler.handle_syscall(ctx);
  in_call_ = false;
  // Puts the pc and label back to where the call began and discards queued interrupts. The stack
  // arguments have not been dropped yet.
  if (!r) {
    *t.pc = start;
    select_label_ = label_before;
    pending_interrupts_.clear();
    return std::move(r).error();
  }
  const SyscallControl c = *r;
  // Measured again after the handler, which can reach the stack through the state; the minimum
  // keeps the size from going below zero.
  auto drop_args = [&] { t.eval->resize(t.eval->size() - std::min(stack_args, t.eval->size())); };
  // Era0 code also finds the result in slot 0, beside register 0.
  auto store = [&](std::int32_t v) {
    state_.regs[0] = v;
    if (era == ScriptEra::Era0 && !t.eval->empty()) (*t.eval)[0] = v;
  };
  Step step = Step::Next;
  using Tag = SyscallControl::Tag;
  switch (c.tag) {
    case Tag::Continue: {
      drop_args();
      const SyscallInfo* info = find_syscall(id);
      // Unlike ReturnValue, this leaves register 0 alone for calls not listed as returning a
      // value, and does not touch the Era0 slot.
      if (info && info->returns_value) state_.regs[0] = c.value;
      break;
    }
    case Tag::ContinueVoid: drop_args(); break;
    case Tag::ReturnValue:
      drop_args();
      store(c.value);
      break;
    case Tag::YieldFrame:
    case Tag::WaitInput:
      drop_args();
      // With history_skip set, the frame or input wait is passed over and the run goes on with the
      // next instruction.
      if (!state_.history_skip) {
        end = RunEnd::Yielded;
        step = Step::EndRun;
      }
      break;
    case Tag::RewindAndYield:
      *t.pc = start;
      select_label_ = label_before;  // the same call runs again with the same label
      end = RunEnd::Yielded;
      step = Step::EndRun;
      break;
    case Tag::PauseAtCurrentIp:
      drop_args();
      // Script points belong to the main thread, so a background pause only ends this run.
      if (t.background) {
        end = RunEnd::Yielded;
        step = Step::EndRun;
        break;
      }
      if (state_.script_points.size() >= kMaxScriptPoints) {
        pending_interrupts_.clear();
        return CoreError::vm_fault("script point push stack overflow");
      }
      // The point is the pc after the call. run_main keeps answering Paused while the pc rests on
      // it, until pop_script_point removes it.
      state_.script_points.push_back(*t.pc);
      end = RunEnd::Paused;
      step = Step::EndRun;
      break;
    case Tag::ExitGame:
      drop_args();
      pending_interrupts_.clear();
      return Step::Exit;
  }
  // Interrupts raised during the call return to the resume pc.
  if (!pending_interrupts_.empty()) {
    auto pending = std::move(pending_interrupts_);
    pending_interrupts_.clear();
    // Each entry saves the pc left by the one before, so the last one raised runs first. With
    // resume pc 100 and targets A then B, B runs, returns to A, and A returns to 100.
    for (const auto& [to, kind] : pending) QBR_TRY(enter_interrupt(to, kind));
    // The pc now stands in the interrupt routine, not on the script point, so Yielded is reported;
    // the pause returns once the routine does.
    if (!t.background && step == Step::EndRun && end == RunEnd::Paused) {
      end = RunEnd::Yielded;
    }
  }
  return step;
}

void Vm::trace(const Thread& t, const Instruction& ins, std::uint32_t at) const {
  std::string line = fmt::format("[quibrel-pc] pc=0x{:08x} bg={} op={}", at, t.background ? 1 : 0,
                                 opcode_info(ins.op).name);
  if (ins.op == Opcode::Syscall) {
    line += fmt::format(" {:02x}:{:02x}", syscall_group(ins.syscall_id), syscall_number(ins.syscall_id));
    const std::size_t argc = argc_for(ins);
    // Mirrors how syscall picks arguments: the top of the stack in later eras, the lowest slots in
    // Era0. A stack that is too short is printed from the bottom as far as it goes.
    if (era() != ScriptEra::Era0 && t.eval->size() >= argc) {
      for (std::size_t i = t.eval->size() - argc; i < t.eval->size(); ++i) line += fmt::format(" {}", (*t.eval)[i]);
    } else {
      for (std::size_t i = 0; i < argc && i < t.eval->size(); ++i) line += fmt::format(" {}", (*t.eval)[i]);
    }
  } else {
    for (int i = 0; i < ins.operand_count; ++i) {
      const Operand& o = ins.operands[static_cast<std::size_t>(i)];
      // Operands appear as raw kind number and signed value; they are not read, so an out-of-range
      // index cannot fail here.
      line += fmt::format("{}{}:{}", i == 0 ? " " : ",", static_cast<int>(o.kind), static_cast<std::int32_t>(o.value));
    }
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace quibrel
