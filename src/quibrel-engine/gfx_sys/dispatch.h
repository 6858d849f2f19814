// The graphics syscall groups: 0x03 sprites and layers, 0x10 screen effects, 0x13 raster effects
// and 0x16 the run that shows pending layer changes. Every wait is polled: a call that must wait
// answers RewindAndYield(Transition) and decides again when the VM runs it next frame.
#pragma once

#include <cstdint>

#include "quibrel-core/file_source.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/gfx_sys/sprite_syscall.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel {

// What a graphics call gets from the engine besides the VM.
struct GfxEnv {
  std::uint64_t& rng;                 // the engine's shared random state (the particles draw from it)
  const FileSource* files = nullptr;  // the game files
  bool effects_on = true;             // the player's screen-effects switch
  bool skipping = false;              // skip mode, the skip key, or the VM fast-forwarding
  bool cut = false;                   // this frame's input asks to cut a running wait
  TextDrawing* text = nullptr;        // the message font's drawing (the text sprites)

  SpriteEnv sprite() const noexcept { return SpriteEnv{files, effects_on, skipping, text}; }
};

// Serves one call of the four groups (any other group answers Continue(0)). Numbers a group does
// not serve answer Continue(0) and change nothing. Never fails.
SyscallControl gfx_syscall(GfxState& gfx, VmContext& vm, const GfxEnv& env);

}  // namespace quibrel
