// Untrusted SCRIPT.SRC bytes run on the machine for a few frames with a handler that answers every
// kind of control result in turn.
#include <cstddef>
#include <cstdint>

#include "quibrel-vm/vm.h"
#include "quibrel-vm/vm_snapshot.h"

namespace {

// One instance serves both background and main runs in the entry point below, so the answer a
// syscall gets depends on how many calls came before it, not on which script made it.
class CyclingHandler final : public quibrel::SyscallHandler {
 public:
  quibrel::Result<quibrel::SyscallControl> handle_syscall(quibrel::VmContext& ctx) override {
    using C = quibrel::SyscallControl;
    (void)quibrel::VmSnapshot::from_context_at_call(ctx);
    // The mask keeps the index within 0 to 511, twice the 256 strings a restored machine holds, so
    // indexes past the table are tried as well. An argument of -1 becomes 511.
    ctx.set_string_reg(static_cast<std::uint32_t>(ctx.arg(0)) & 0x1FF, "x");
    (void)ctx.interrupt_call(ctx.arg(1), 1);
    // Counting starts at 0, so the seventh call (n_ is 6) returns the error and the ninth starts
    // the cycle over.
    switch (n_++ % 8) {
      case 0: return C::continue_with(ctx.arg(0));
      case 1: return C::return_value(ctx.arg(1));
      case 2: return C::yield_frame();
      case 3: return C::rewind_and_yield(quibrel::WaitKind::choice());
      case 4: return C::pause_at_current_ip(quibrel::WaitKind::key_or_click());
      case 5: return C::wait_input(quibrel::WaitKind::key_or_click());
      case 6: return quibrel::CoreError::vm_fault("stop");
      default: return C::continue_void();
    }
  }

 private:
  unsigned n_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel;
  auto program = ScriptProgram::parse({data, size});
  if (!program) return 0;
  LoadedScript script{std::move(program).value(), {}, {}, {0, 4, 0xFFFFFFFFu, 8}, {1, 2}};
  Vm vm(std::move(script));
  vm.set_trace_range(std::nullopt);
  CyclingHandler h;
  for (int frame = 0; frame < 8; ++frame) {
    vm.pop_script_point();
    if (!vm.run_background(64, h)) break;
    auto r = vm.run_main(512, h);
    if (!r || *r == RunEnd::Exited) break;
  }
  // This point is reached after a fault or an exit too. Restoring into the same machine clears its
  // exited flag, so the last run has a chance to execute from whatever state the loop left.
  const VmSnapshot snap = VmSnapshot::capture(vm.state());
  snap.restore_into(vm);
  (void)vm.run_main(64, h);
  return 0;
}
