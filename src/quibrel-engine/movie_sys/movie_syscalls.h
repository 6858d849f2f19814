// The movie syscall group 0x0b: movie_play and the movie-sprite calls (numbers 0 to 13).
#pragma once

#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/movie_sys/movie_state.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

// One call of group 0x0b with a number of 0 to 13. `skipping` is the skip state at the call (skip
// mode, Ctrl held or the VM's history skip). Errors of opening a movie are discarded: the script
// sees "not found". msp_cls and msp_stop release the sprite's graphics layer in `gfx`.
SyscallControl movie_syscall(MovieState& movies, GfxState& gfx, const Vfs* files, VmContext& vm, bool skipping);

}  // namespace quibrel
