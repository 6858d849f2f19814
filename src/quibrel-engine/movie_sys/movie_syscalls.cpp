/*
 * Carries out the script's movie calls: it reads the operands, acts on MovieState and tells the VM
 * how to go on. Starting a main movie yields the frame, and waiting for a sprite rewinds the call
 * so that it is tested again later; the other calls continue at once, some with a return value.
 */
#include "quibrel-engine/movie_sys/movie_syscalls.h"

#include <algorithm>

namespace quibrel {
namespace {

using C = SyscallControl;

// 12000 becomes 10000 and -5 becomes 0.
std::int32_t clamp_volume(std::int32_t v) noexcept { return std::clamp(v, 0, kMovieFullVolume); }

// The name a script operand designates; an operand that names nothing is the empty name.
std::string movie_name(VmContext& vm, std::size_t i) {
  return vm.files().get(vm.arg(i), vm.string_regs()).value_or(std::string());
}

std::int32_t arg_or(const VmContext& vm, std::size_t i, std::int32_t fallback) {
  return i < vm.argc() ? vm.arg(i) : fallback;
}

// Checked before the cast, since -1 as an unsigned value would be a huge time.
std::uint64_t non_negative(std::int32_t v) noexcept { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

}  // namespace

SyscallControl movie_syscall(MovieState& movies, GfxState& gfx, const Vfs* files, VmContext& vm, bool skipping) {
  const bool era2 = vm.era() >= ScriptEra::Era2;
  switch (vm.number()) {
    case 0: {  // movie_play
      // Before Era2 a movie is always skippable; from Era2 on, a second operand of 0 forbids
      // skipping.
      const bool skippable = !era2 || vm.argc() < 2 || vm.arg(1) != 0;
      // play is not called here, so a main movie already running is left alone.
      if (skippable && skipping) return C::continue_void();
      auto started = movies.play(files, movie_name(vm, 0), skippable);
      return started && *started ? C::yield_frame() : C::continue_void();
    }
    case 1: {  // msp_set
      std::int32_t z = 0;
      bool loop = false;
      std::uint64_t start_ms = 0;
      std::uint64_t end_ms = 0;
      // The long form needs both Era2 and six operands. Otherwise operand 4 is the loop flag, z
      // stays 0 and no segment is set.
      if (era2 && vm.argc() >= 6) {
        z = vm.arg(4);
        loop = vm.arg(5) != 0;
        start_ms = non_negative(vm.arg(6));
        end_ms = non_negative(vm.arg(7));
      } else {
        loop = vm.arg(4) != 0;
      }
      auto opened = movies.set_sprite(files, vm.arg(0), movie_name(vm, 1), vm.arg(2), vm.arg(3), z, loop, start_ms,
                                      end_ms);
      return C::return_value(opened && *opened ? 1 : 0);
    }
    case 2: {  // msp_cls
      const std::int32_t id = arg_or(vm, 0, -1);
      movies.clear_sprite(id);
      gfx.release_layer(id);
      return C::continue_void();
    }
    case 3:  // msp_wait
      // A missing operand becomes -1, which waits until no sprite plays. Skipping ends the wait at
      // once.
      if (skipping || !movies.sprite_playing(arg_or(vm, 0, -1))) return C::continue_void();
      return C::rewind_and_yield(WaitKind::movie());
    case 4:  // msp_lock
    case 5:  // msp_unlock
      // One body serves both calls: number 4 locks and 5 unlocks. An unknown id is ignored.
      if (MovieSprite* s = movies.sprite(vm.arg(0))) s->locked = vm.number() == 4;
      return C::continue_void();
    case 6:  // msp_play
      if (MovieSprite* s = movies.sprite(vm.arg(0))) {
        s->player.looping = vm.arg(1) != 0;
        s->player.paused = false;
      }
      return C::continue_void();
    case 7:  // msp_stop
      // Unlike msp_cls, this keeps the sprite in the map, so later calls still find it by id.
      if (MovieSprite* s = movies.sprite(vm.arg(0))) s->player.stop();
      gfx.release_layer(vm.arg(0));
      return C::continue_void();
    case 8:  // sys_0b_08
      movies.aux_value = vm.arg(0);
      return C::continue_void();
    case 9:  // movie_set_volume
      // Existing sprites keep the volume they copied when they were set.
      movies.volume = clamp_volume(vm.arg(0));
      return C::continue_void();
    case 10:  // movie_get_volume
      return C::return_value(movies.volume);
    case 11:  // movie_mute
      movies.muted = vm.argc() > 0 && vm.arg(0) != 0;
      // The stream is shared by all movies, so queued sprite sound is emptied as well.
      if (movies.muted) movies.mixer().clear_stream();
      return C::continue_void();
    case 12:  // sys_0b_0c
      return C::return_value(movies.sprite_playing(vm.arg(0)) ? 1 : 0);
    case 13:  // sys_0b_0d
      if (MovieSprite* s = movies.sprite(vm.arg(0))) s->volume = clamp_volume(vm.arg(1));
      return C::continue_void();
    default:
      return C::continue_with(0);
  }
}

}  // namespace quibrel
