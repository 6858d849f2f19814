// The one entry of the text window's script calls, and the change-counter rule around them.
#include <utility>

#include "quibrel-engine/text_ui_sys/text_ui_state.h"

namespace quibrel {

namespace {
using C = SyscallControl;
}  // namespace

SyscallControl TextUiState::dispatch_syscall(VmContext& vm, const TextSyscallEnv& env) {
  skip_bump_ = false;
  SyscallControl c = C::continue_with(0);
  switch (vm.group()) {
    case 0x02: c = text_syscall(vm, env); break;
    case 0x06: c = select_syscall(vm, env); break;
    case 0x08: c = button_syscall(vm, env); break;
    case 0x0e: c = history_syscall(vm, env); break;
    default: break;
  }
  if (c.tag != SyscallControl::Tag::ReturnValue && !std::exchange(skip_bump_, false)) bump_change_counter();
  return c;
}

}  // namespace quibrel
