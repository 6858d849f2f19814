// Vm: runs a loaded program. Each SYSCALL goes to a handler through a VmContext, and the machine
// acts on the control result. The engine runs the background thread (up to 512 instructions)
// and then the main script (up to 4096) once per frame.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm_state.h"

namespace quibrel {

inline constexpr std::uint32_t kBackgroundBudget = 512;
inline constexpr std::uint32_t kMainBudget = 4096;

enum class RunEnd : std::uint8_t { Yielded, BudgetExhausted, Paused, Exited };
std::string_view run_end_name(RunEnd e) noexcept;

class Vm;

// What a handler sees of the machine during one SYSCALL.
class VmContext {
 public:
  ScriptEra era() const noexcept;
  const TextTable& texts() const noexcept;
  const FileTable& files() const noexcept;
  std::span<const std::uint32_t> labels() const noexcept;
  std::uint32_t code_base() const noexcept;
  VmState& state() noexcept;
  const VmState& state() const noexcept;
  // The running thread's pc: the next instruction. A handler may move it (the select jump).
  std::uint32_t& pc() noexcept { return *pc_; }
  std::uint32_t pc() const noexcept { return *pc_; }
  // The SYSCALL's own start, when one is being executed.
  std::optional<std::uint32_t> instruction_start() const noexcept { return instruction_start_; }
  SyscallId id() const noexcept { return id_; }
  std::uint32_t group() const noexcept { return syscall_group(id_); }
  std::uint32_t number() const noexcept { return syscall_number(id_); }
  std::span<const std::int32_t> args() const noexcept { return args_; }
  std::size_t argc() const noexcept { return args_.size(); }
  // Argument i, or 0 when absent.
  std::int32_t arg(std::size_t i) const noexcept { return i < args_.size() ? args_[i] : 0; }
  bool in_background() const noexcept { return in_background_; }
  // How many eval-stack values are the call's arguments (0 in Era0, where slots stay).
  std::size_t stack_args() const noexcept { return stack_args_; }

  // Index below 256: stores the text, growing the list with empty texts. False otherwise.
  bool set_string_reg(std::uint32_t index, std::string text);
  std::span<const std::string> string_regs() const noexcept;
  // The kind-5 array (absolute indices) and the areas handlers write.
  std::vector<std::int32_t>& frame_vars() noexcept;
  std::vector<std::int32_t>& regs() noexcept;
  std::vector<std::int32_t>& globals() noexcept;
  std::uint8_t& history_skip() noexcept;
  std::optional<std::uint32_t> resolve_label(std::int64_t n) const noexcept;
  // Deferred until the call's result is applied.
  Status interrupt_call(std::int64_t label, std::uint8_t kind);

 private:
  friend class Vm;
  Vm* vm_ = nullptr;
  std::uint32_t* pc_ = nullptr;
  std::optional<std::uint32_t> instruction_start_;
  SyscallId id_ = 0;
  std::span<const std::int32_t> args_;
  std::size_t stack_args_ = 0;
  bool in_background_ = false;
};

class SyscallHandler {
 public:
  virtual ~SyscallHandler() = default;
  virtual Result<SyscallControl> handle_syscall(VmContext& ctx) = 0;
};

// A handler from a callable.
class FunctionSyscallHandler final : public SyscallHandler {
 public:
  using Fn = std::function<Result<SyscallControl>(VmContext&)>;
  explicit FunctionSyscallHandler(Fn fn) : fn_(std::move(fn)) {}
  Result<SyscallControl> handle_syscall(VmContext& ctx) override { return fn_(ctx); }

 private:
  Fn fn_;
};

// An inclusive pc range for the QUIBREL_TRACE_PC trace.
struct TracePcRange {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  bool operator==(const TracePcRange&) const = default;
};
// "LO-HI" or "PC", each decimal or 0x-hex; nullopt for anything else.
std::optional<TracePcRange> parse_trace_pc_range(std::string_view text) noexcept;
// QUIBREL_TRACE_PC, read once per process.
std::optional<TracePcRange> trace_pc_range_from_env();

class Vm {
 public:
  // Vm::new: builds the state for the program's era (256 registers, 32 string registers, 1024
  // locals, temp 128/4096, 1024 globals, eval stack of 16 zeros in Era0) at the entry point.
  explicit Vm(LoadedScript script);
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  Result<RunEnd> run_main(std::uint32_t budget, SyscallHandler& handler);
  Result<RunEnd> run_background(std::uint32_t budget, SyscallHandler& handler);

  const LoadedScript& script() const noexcept { return script_; }
  const ScriptProgram& program() const noexcept { return script_.program; }
  ScriptEra era() const noexcept { return script_.program.era(); }
  VmState& state() noexcept { return state_; }
  const VmState& state() const noexcept { return state_; }

  bool exited() const noexcept { return state_.exited; }
  std::uint64_t step_count() const noexcept { return state_.step_count; }
  // Oldest first, at most 64.
  std::vector<RecentSyscall> recent_syscalls() const;
  const std::vector<ArgcOverride>& argc_overrides() const noexcept { return script_.program.argc_overrides(); }

  bool set_string_reg(std::uint32_t index, std::string text);
  std::optional<std::uint32_t> resolve_label(std::int64_t n) const noexcept;
  // Pushes {pc, kind, 0} on the call stack and jumps to the label; deferred while a SYSCALL is in
  // progress. A label that does not resolve is an error.
  Status interrupt_call(std::int64_t label, std::uint8_t kind);
  // Releases a script point: pops the script-point stack (false when empty).
  bool pop_script_point();
  bool paused_on_script_point() const noexcept;
  // Empties the background thread's private stacks and the pending interrupts (after a restore).
  void reset_transient();

  void set_trace_range(std::optional<TracePcRange> r) noexcept { trace_ = r; }

 private:
  friend class VmContext;
  struct Thread {
    std::uint32_t* pc;
    std::vector<std::int32_t>* eval;
    std::vector<CallFrame>* calls;
    std::int32_t* frame_base;
    bool background;
  };
  enum class Step : std::uint8_t { Next, EndRun, Exit, Stop };

  Result<RunEnd> run(Thread& t, std::uint32_t budget, SyscallHandler& handler);
  Result<Step> execute(Thread& t, const Instruction& ins, SyscallHandler& handler, RunEnd& end);
  Result<Step> syscall(Thread& t, const Instruction& ins, SyscallHandler& handler, RunEnd& end);
  // The hot path answers with a flag; operand_fault describes a failed access.
  bool read(const Thread& t, const Operand& o, std::int32_t& out) const noexcept;
  bool write(const Thread& t, const Operand& o, std::int32_t v) noexcept;
  CoreError operand_fault(const Thread& t, const Operand& o, std::uint32_t at) const;
  Result<std::uint32_t> target(const Operand& o, std::uint32_t at) const;
  std::uint8_t argc_for(const Instruction& ins) const noexcept;
  Status enter_interrupt(std::uint32_t target, std::uint8_t kind);
  void trace(const Thread& t, const Instruction& ins, std::uint32_t at) const;
  CoreError fault(std::uint32_t pc, std::string_view msg) const;

  LoadedScript script_;
  VmState state_;
  std::vector<std::int32_t> bg_eval_;
  std::vector<CallFrame> bg_calls_;
  std::int32_t bg_frame_base_ = 0;
  std::deque<RecentSyscall> recent_;
  bool in_call_ = false;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> pending_interrupts_;
  bool select_mode_ = false;
  std::uint32_t select_label_ = 0;
  std::array<std::int32_t, kMaxSyscallArgs> call_args_{};
  // The program's argc overrides by id, sorted (a script may carry one per call it makes).
  std::vector<std::pair<SyscallId, std::uint8_t>> override_by_id_;
  std::optional<TracePcRange> trace_;
};

}  // namespace quibrel
