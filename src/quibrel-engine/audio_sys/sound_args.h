// The argument rules shared by the BGM, SE and voice syscall groups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "quibrel-audio/mixer.h"
#include "quibrel-script/data_tables.h"
#include "quibrel-vm/syscall_control.h"
#include "quibrel-vm/vm.h"

namespace quibrel::sound_args {

inline constexpr std::int32_t kBgmSlotMask = 1;
inline constexpr std::int32_t kSeSlotMask = 31;
inline constexpr std::int32_t kVoiceSlotMask = 7;
inline constexpr std::int32_t kBgvSlotMask = 63;

// clamp(x, 0, 100) x 100.
constexpr std::uint32_t percent(std::int32_t x) noexcept {
  return static_cast<std::uint32_t>(std::clamp(x, 0, 100)) * 100;
}
// min(x as u32, 10000): a negative value is full volume.
constexpr std::uint32_t volume(std::int32_t x) noexcept {
  return std::min(static_cast<std::uint32_t>(x), kMixerFullVolume);
}
constexpr std::uint16_t slot(std::int32_t x, std::int32_t mask) noexcept {
  return static_cast<std::uint16_t>(std::max(x, 0) & mask);
}
constexpr std::uint32_t time_ms(std::int32_t x) noexcept { return static_cast<std::uint32_t>(std::max(x, 0)); }
constexpr bool flag(std::int32_t x) noexcept { return x != 0; }

// The sound file an argument names: a string register (bit 28) or a FILE.DAT entry; the empty
// name when neither exists.
inline std::string file_name(const VmContext& vm, std::int32_t x) {
  return vm.files().get(x, vm.string_regs()).value_or(std::string());
}
// The text an argument names (TEXT.DAT or a string register).
inline std::string text(const VmContext& vm, std::int32_t x) { return vm.texts().get(x, vm.string_regs()).text; }

// se_wait and voice_wait: wait while the voice the argument names plays (slot 0 without one, any
// voice of the channel for a negative one); a paused voice does not count; never while skipping.
inline SyscallControl wait_while_playing(Mixer& m, MixerChannel c, std::int32_t mask, const VmContext& vm,
                                         bool skipping) {
  if (skipping) return SyscallControl::continue_void();
  bool playing = false;
  if (vm.argc() == 0) {
    playing = m.voice_state(make_voice_handle(c, 0)) == 1;
  } else if (vm.arg(0) >= 0) {
    playing = m.voice_state(make_voice_handle(c, static_cast<std::uint16_t>(vm.arg(0) & mask))) == 1;
  } else {
    playing = m.channel_is_playing(c);
  }
  return playing ? SyscallControl::rewind_and_yield(WaitKind::audio()) : SyscallControl::continue_void();
}

}  // namespace quibrel::sound_args
