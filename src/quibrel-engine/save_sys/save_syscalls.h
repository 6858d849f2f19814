// The script's save group (0x0a): save and load slots, titles and thumbnails, save points and
// their lock, the continue slot, history saves and the slot files by number. It works on the
// engine's SaveState and never fails: every file error answers 0 and the script goes on.
#pragma once

#include <optional>
#include <string>

#include "quibrel-engine/save_sys/save_state.h"
#include "quibrel-script/script_program.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

struct SaveCallEnv {
  const SaveScene& scene;
  // The running program, against which a loaded game's resume point is checked.
  const ScriptProgram* program = nullptr;
  // The music playing now (AudioState::current_bgm).
  std::optional<std::string> bgm_name;
};

SyscallControl save_syscall(SaveState& save, VmContext& vm, SaveCallEnv env);

}  // namespace quibrel
