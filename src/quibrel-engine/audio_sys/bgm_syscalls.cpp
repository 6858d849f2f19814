// BGM syscall group 0x04: background music on mixer channel 3 (two slots), its volume and
// ducking, and the master volume.
#include <algorithm>
#include <limits>

#include "quibrel-engine/audio_sys/sound_args.h"
#include "quibrel-engine/audio_sys/sound_syscalls.h"

namespace quibrel {
namespace {

using C = SyscallControl;
namespace arg = sound_args;

constexpr VoiceHandle bgm_voice(std::uint16_t slot) noexcept { return make_voice_handle(MixerChannel::Bgm, slot); }

// BGM.CSV loop points of a name, else the sound's own (none given).
std::optional<LoopPoints> bgm_loop_points(const SoundTable& table, std::string_view name) {
  if (auto row = table.get(name)) return row->loop_points;
  return std::nullopt;
}

// The position comes as 64 bits while a script value is a signed 32-bit number, so a too large one
// stops at 2147483647 instead of wrapping to a negative result.
std::int32_t clamp_i32(std::uint64_t v) noexcept {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// The records go at once, even when the sound is still fading out, so from here on
// get_bgm_filename answers 0 and an empty name for both slots. The last fade argument is true
// where the fade is to end the sound and false where it only changes the volume.
void stop_all_bgm(AudioState& a, std::uint32_t fade) {
  a.bgm_names.clear();
  a.bgm_file_args.clear();
  if (fade > 0) {
    a.mixer.fade_channel(MixerChannel::Bgm, 0, fade, true);
  } else {
    a.mixer.stop_channel(MixerChannel::Bgm);
  }
}

C sound(AudioState& a, VmContext& vm, const FileSource* files) {
  const std::size_t n = vm.argc();
  std::int32_t slot = 0;
  std::int32_t file = 0;
  bool looping = false;
  std::uint32_t fade = 0;
  // The two oldest eras have no slot argument: file, fade switch, fade time, loop, always on slot
  // 0. Later eras pass slot, file, flag bits and fade time.
  if (vm.era() == ScriptEra::Era0 || vm.era() == ScriptEra::Era1) {
    file = vm.arg(0);
    fade = arg::flag(vm.arg(1)) ? arg::time_ms(vm.arg(2)) : 0;
    looping = arg::flag(vm.arg(3));
  } else {
    // Minus one empties both slots without a fade, and the call then carries on: the slot becomes
    // 0 below and the file is started there.
    if (vm.arg(0) == -1) {
      a.mixer.stop_channel(MixerChannel::Bgm);
      a.bgm_names.clear();
      a.bgm_file_args.clear();
    }
    slot = std::max(vm.arg(0), 0);
    file = vm.arg(1);
    // Bit 1 loops and bit 4 fades in, so flags 5 with a fourth argument of 800 gives a looping
    // sound with an 800 ms fade. Without a fourth argument bit 4 has no effect.
    const std::int32_t flags = vm.arg(2);
    looping = (flags & 1) != 0;
    fade = (flags & 4) != 0 && n >= 4 ? arg::time_ms(vm.arg(3)) : 0;
  }
  const std::int32_t s = a.play_bgm(files, slot, arg::file_name(vm, file), looping, fade, kMixerFullVolume);
  // Keyed by the slot play_bgm returns, not the one asked for, so that it matches the key of
  // bgm_names: slot 3 is recorded under 1.
  a.bgm_file_args[static_cast<std::uint16_t>(s)] = file;
  return C::continue_void();
}

C bgm_stop(AudioState& a, const VmContext& vm) {
  const std::size_t n = vm.argc();
  // A single argument is a fade time, not a slot. (500) and (-1, 500) both fade the whole channel
  // over 500 ms, while (1, 500) fades slot 1 alone. A lone negative value clamps to time 0 and
  // stops at once.
  if (n <= 1 || vm.arg(0) < 0) {
    stop_all_bgm(a, arg::time_ms(n == 1 ? vm.arg(0) : vm.arg(1)));
    return C::continue_void();
  }
  const std::uint16_t s = arg::slot(vm.arg(0), arg::kBgmSlotMask);
  a.bgm_names.erase(s);
  a.bgm_file_args.erase(s);
  if (vm.arg(1) <= 0) {
    a.mixer.stop_voice(bgm_voice(s));
  } else {
    a.mixer.fade_voice(bgm_voice(s), 0, arg::time_ms(vm.arg(1)), true);
  }
  return C::continue_void();
}

C bgm_set_volume_users(AudioState& a, const VmContext& vm) {
  // Up to two arguments mean volume and time for slot 0; with three the slot comes first, and a
  // negative one reaches the whole channel. The volume runs from 0 to 10000 and is not stored in
  // bgm_volume, so number 0x03 keeps its answer.
  if (vm.argc() <= 2) {
    a.mixer.fade_voice(bgm_voice(0), arg::volume(vm.arg(0)), arg::time_ms(vm.arg(1)), false);
  } else if (vm.arg(0) < 0) {
    a.mixer.fade_channel(MixerChannel::Bgm, arg::volume(vm.arg(1)), arg::time_ms(vm.arg(2)), false);
  } else {
    a.mixer.fade_voice(bgm_voice(arg::slot(vm.arg(0), arg::kBgmSlotMask)), arg::volume(vm.arg(1)),
                       arg::time_ms(vm.arg(2)), false);
  }
  return C::continue_void();
}

C bgm_set_auto_volume(AudioState& a, const VmContext& vm) {
  const std::size_t n = vm.argc();
  if (n == 0) {
    a.auto_volume_enabled = false;
  } else if (n == 1) {
    a.auto_volume_enabled = vm.arg(0) > 0;
    // A lone 1 is just the switch and keeps the level; from 2 up the same number is also the new
    // level, so 3000 turns ducking on at 3000. Zero or less turns it off, level kept.
    if (vm.arg(0) >= 2) a.auto_volume_level = std::min(static_cast<std::uint32_t>(vm.arg(0)), kMixerFullVolume);
  } else {
    a.auto_volume_enabled = vm.arg(0) != 0;
    // With two arguments a negative level selects the default of 5000, and 20000 is cut to 10000.
    a.auto_volume_level = vm.arg(1) < 0 ? 5000 : std::min(static_cast<std::uint32_t>(vm.arg(1)), kMixerFullVolume);
  }
  a.apply_duck_volume();
  return C::continue_void();
}

C bgm_pause(AudioState& a, const VmContext& vm) {
  const VoiceHandle h = bgm_voice(arg::slot(vm.arg(0), arg::kBgmSlotMask));
  if (vm.argc() <= 1) {
    // With the slot alone the call toggles: state 1 means playing and becomes a pause, and every
    // other state asks for the pause to be lifted.
    a.mixer.set_voice_paused(h, a.mixer.voice_state(h) == 1);
  } else {
    a.mixer.set_voice_paused(h, arg::flag(vm.arg(1)));
  }
  return C::continue_void();
}

C get_bgm_filename(AudioState& a, VmContext& vm) {
  const std::uint16_t s = arg::slot(vm.arg(0), arg::kBgmSlotMask);
  const bool playing = a.mixer.voice_state(bgm_voice(s)) == 1;
  if (vm.argc() >= 2) {
    std::int32_t reg = vm.arg(1);
    // The register may come as a plain index or with the string register bit set; both forms lead
    // to the same index. A result outside 0 to 255 skips the write, but the file number is still
    // returned.
    if ((reg & kStringRegisterBit) != 0) reg &= ~static_cast<std::int32_t>(kStringRegisterBit);
    if (reg >= 0 && reg <= 255) {
      const auto name = a.bgm_names.find(s);
      (void)vm.set_string_reg(static_cast<std::uint32_t>(reg),
                              playing && name != a.bgm_names.end() ? name->second : std::string());
    }
  }
  const auto file = a.bgm_file_args.find(s);
  return C::return_value(playing && file != a.bgm_file_args.end() ? file->second : 0);
}

// Keeps a decoded sound ready for bgm_play2. When loading fails the result is 0 and whatever the
// slot held before stays. Without a fourth argument the stored volume is 0.
C bgm_load(AudioState& a, const VmContext& vm, const FileSource* files) {
  const std::uint16_t s = arg::slot(vm.arg(0), arg::kBgmSlotMask);
  std::string name = arg::file_name(vm, vm.arg(1));
  PcmSound sound = a.load_sound(files, name, kBgmFolders);
  if (!sound) return C::return_value(0);
  const std::uint32_t volume = vm.argc() >= 4 ? arg::volume(vm.arg(3)) : 0;
  a.loaded_bgm.insert_or_assign(s, PreloadedSound{std::move(name), std::move(sound), volume, arg::flag(vm.arg(2))});
  return C::return_value(1);
}

C bgm_play2(AudioState& a, const VmContext& vm) {
  const std::uint16_t s = arg::slot(vm.arg(0), arg::kBgmSlotMask);
  auto it = a.loaded_bgm.find(s);
  if (it == a.loaded_bgm.end()) return C::return_value(s);
  // Moved out before the erase, which destroys the entry. A preload thus serves one start: a
  // second call finds nothing and only returns the slot until bgm_load fills it again.
  PreloadedSound pre = std::move(it->second);
  a.loaded_bgm.erase(it);
  PlayParams p;
  p.name = pre.name;
  // The name is still needed here and for the record below, so it is copied into the parameters
  // and moved away only at the end.
  p.loop_points = bgm_loop_points(a.sound_table, pre.name);
  p.volume = pre.volume;
  p.fade_in_ms = arg::time_ms(vm.arg(1));
  p.looping = pre.looping;
  a.mixer.play_at(bgm_voice(s), std::move(pre.sound), std::move(p));
  a.bgm_names[s] = std::move(pre.name);
  a.current_bgm_slot = s;
  return C::return_value(s);
}

}  // namespace

std::int32_t AudioState::play_bgm(const FileSource* files, std::int32_t slot, std::string_view name, bool looping,
                                  std::uint32_t fade_ms, std::uint32_t volume) {
  const std::uint16_t s = sound_args::slot(slot, sound_args::kBgmSlotMask);
  if (PcmSound sound = load_sound(files, name, kBgmFolders)) {
    PlayParams p;
    p.name = std::string(name);
    p.loop_points = bgm_loop_points(sound_table, name);
    p.volume = std::min(volume, kMixerFullVolume);
    p.fade_in_ms = fade_ms;
    p.looping = looping;
    mixer.play_at(bgm_voice(s), std::move(sound), std::move(p));
  }
  bgm_names[s] = std::string(name);
  current_bgm_slot = s;
  return s;
}

std::int32_t map_sound_channel(std::uint8_t mode, std::int32_t channel, std::uint16_t index) noexcept {
  // A negative channel counts as 0. The result holds the mapped channel in the upper 16 bits and
  // the index in the lower: mode 1 with channel 2 and index 5 gives 3 << 16 | 5, which is 196613.
  const std::int32_t c = std::max(channel, 0);
  std::int32_t m = 0;
  switch (mode) {
    case 0: m = c == 0 ? 1 : c == 1 ? 2 : 3; break;
    case 1: {
      static constexpr std::int32_t kEra1[] = {5, 1, 3, 2, 4};
      // Only channels 1 to 4 read the table; 0 and anything above 4 give 5.
      m = c >= 1 && c <= 4 ? kEra1[c] : 5;
      break;
    }
    default: m = std::min(c, 6); break;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m) << 16 | index);
}

SyscallControl bgm_syscall(AudioState& a, VmContext& vm, const FileSource* files) {
  switch (vm.number()) {
    case 0x00: return sound(a, vm, files);
    case 0x01: return bgm_stop(a, vm);
    case 0x02:
      a.bgm_volume = arg::percent(vm.arg(0));
      a.apply_bgm_volume();
      return C::continue_void();
    // Volumes are stored in hundredths of a percent, so 70 is kept as 7000 and read back as 70.
    // The duck level of the next case is returned unscaled, from 0 to 10000.
    case 0x03: return C::return_value(static_cast<std::int32_t>(a.bgm_volume / 100));
    case 0x04: return C::return_value(static_cast<std::int32_t>(a.auto_volume_level));
    case 0x05: return bgm_set_volume_users(a, vm);
    case 0x06: return bgm_set_auto_volume(a, vm);
    case 0x07: return bgm_pause(a, vm);
    case 0x08: return get_bgm_filename(a, vm);
    case 0x09: return bgm_load(a, vm, files);
    case 0x0a: return bgm_play2(a, vm);
    case 0x0b:
      a.master_volume = arg::percent(vm.arg(0));
      a.mixer.set_master_volume(a.master_volume);
      return C::continue_void();
    case 0x0c: return C::return_value(static_cast<std::int32_t>(a.master_volume / 100));
    case 0x0d:
      a.master_muted = arg::flag(vm.arg(0));
      a.mixer.set_master_muted(a.master_muted);
      return C::continue_void();
    case 0x0e:
      a.bgm_muted = arg::flag(vm.arg(0));
      a.mixer.set_channel_muted(MixerChannel::Bgm, a.bgm_muted);
      return C::continue_void();
    case 0x0f:
      a.auto_volume_muted = arg::flag(vm.arg(0));
      a.apply_duck_volume();
      return C::continue_void();
    case 0x10:
      return C::return_value(a.mixer.voice_state(bgm_voice(arg::slot(vm.arg(0), arg::kBgmSlotMask))));
    case 0x11:
      return C::return_value(clamp_i32(a.mixer.voice_position_ms(bgm_voice(arg::slot(vm.arg(0), arg::kBgmSlotMask)))));
    case 0x12: return C::return_value(a.current_bgm_slot);
    case 0x13: return C::return_value(0);
    case 0x14:
    case 0x1b: {
      // A negative index becomes 0 and only the low 16 bits are kept, so 65537 turns into 1 and
      // cannot spill into the channel half.
      const auto index = static_cast<std::uint16_t>(vm.argc() >= 2 ? std::max(vm.arg(1), 0) & 0xFFFF : 0);
      return C::return_value(map_sound_channel(a.channel_mapping_mode, vm.arg(0), index));
    }
    default: return C::continue_with(0);
  }
}

}  // namespace quibrel
