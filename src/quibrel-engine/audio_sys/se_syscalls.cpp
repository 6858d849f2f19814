// SE syscall group 0x05: sound effects on mixer channel 1 (32 slots), loaded ahead or played
// straight from a file, per-name settings by id, and the wait for a sound's end.
#include <algorithm>

#include "quibrel-core/path.h"
#include "quibrel-engine/audio_sys/sound_args.h"
#include "quibrel-engine/audio_sys/sound_syscalls.h"

namespace quibrel {
namespace {

using C = SyscallControl;
namespace arg = sound_args;

constexpr VoiceHandle se_voice(std::uint16_t slot) noexcept { return make_voice_handle(MixerChannel::Se, slot); }

// Flag bits of a play call; they add up, so 5 is a looping sound that fades in. A loop overrides
// the wait bit.
constexpr std::int32_t kSeLoop = 1;
constexpr std::int32_t kSeWait = 2;
constexpr std::int32_t kSeFade = 4;
constexpr std::int32_t kSePlayWhileSkipping = 8;
constexpr std::int32_t kDefaultSeFrequency = 44100;

PlayParams se_params(std::string name, std::uint32_t volume, std::uint32_t fade, bool looping) {
  PlayParams p;
  p.name = std::move(name);
  p.volume = volume;
  p.fade_in_ms = fade;
  p.looping = looping;
  return p;
}

// se_play (number 1) and se_play_ex (number 2).
C se_play(AudioState& a, const VmContext& vm, const FileSource* files, bool skipping, bool ex) {
  // A call that waits runs many times: the first run starts the sound and sets se_wait, and later
  // runs end up here, before any argument is read, so the sound is not started again.
  if (a.se_wait) {
    // The VM runs the waiting call again: it ends once the sound has or skipping began.
    if (skipping || a.mixer.voice_state(se_voice(*a.se_wait)) != 1) {
      // Cleared before going on, or the next play call would be taken for another round of this
      // wait. A paused sound ends the wait too, since only state 1 counts as playing.
      a.se_wait.reset();
      return C::continue_void();
    }
    return C::rewind_and_yield(WaitKind::audio());
  }
  const bool era0 = vm.era() == ScriptEra::Era0;
  std::int32_t slot = -1;
  std::int32_t file = 0;
  std::int32_t flags = 0;
  std::int32_t fade_arg = 0;
  if (!ex) {
    slot = vm.arg(0);
    if (era0) {
      // The oldest era passes separate loop and fade switches, rebuilt here as flag bits. The bits
      // for waiting and for playing while skipping cannot arise this way.
      flags = (arg::flag(vm.arg(1)) ? kSeLoop : 0) | (arg::flag(vm.arg(2)) ? kSeFade : 0);
      fade_arg = vm.arg(3);
    } else {
      flags = vm.arg(1);
      fade_arg = vm.arg(2);
    }
  } else if (era0 || vm.argc() == 3) {
    file = vm.arg(0);
    flags = vm.arg(1);
    fade_arg = vm.arg(2);
  } else {
    slot = vm.arg(0);
    file = vm.arg(1);
    flags = vm.arg(2);
    fade_arg = vm.arg(3);
  }
  const bool looping = (flags & kSeLoop) != 0;
  const std::uint32_t fade = (flags & kSeFade) != 0 ? arg::time_ms(fade_arg) : 0;
  // While skipping, a one-shot sound is dropped unless bit 8 is set. A loop still starts, as it
  // would be heard beyond the skipped part. Flags 4 return here; flags 1 or 8 go on.
  if (skipping && (flags & (kSeLoop | kSePlayWhileSkipping)) == 0) return C::return_value(std::max(slot, 0));

  // With every voice busy the choice falls back to slot 0, and the new sound is started there.
  const std::uint16_t s = slot < 0 ? a.find_idle_se_slot(0, kMixerVoiceCounts[1]).value_or(0)
                                   : arg::slot(slot, arg::kSeSlotMask);
  std::string name;
  PcmSound sound;
  if (!ex) {
    const auto it = a.loaded_se.find(s);
    if (it == a.loaded_se.end()) return C::continue_void();
    // Copied, not moved: the loaded sound stays in its slot and can be played again, unlike a BGM
    // preload, which is used up by its start.
    name = it->second.name;
    sound = it->second.sound;
  } else {
    name = arg::file_name(vm, file);
    sound = a.load_sound(files, name, kSeFolders);
    if (!sound) return C::return_value(s);
    // Stored before the settings are checked, so a later se_play on this slot finds the sound even
    // if its name is disabled now.
    a.loaded_se.insert_or_assign(s, PreloadedSound{name, sound, kMixerFullVolume, looping});
  }
  const auto [enabled, volume] = find_sound_info(a.se_info, name);
  if (!enabled) return C::return_value(s);
  a.mixer.play_at(se_voice(s), std::move(sound), se_params(std::move(name), volume, fade, looping));
  // A loop has no end to wait for, and a wait while skipping would finish at once, so neither
  // begins one.
  if ((flags & kSeWait) != 0 && !looping && !skipping) {
    a.se_wait = s;
    return C::rewind_and_yield(WaitKind::audio());
  }
  return C::return_value(s);
}

C se_load(AudioState& a, const VmContext& vm, const FileSource* files) {
  // The order is file, then slot, the reverse of bgm_load. A failed load returns 0 and leaves the
  // slot's earlier sound in place. The volume and loop stored below are not used by se_play, which
  // takes them from the settings and its own flags.
  const std::uint16_t s = arg::slot(vm.arg(1), arg::kSeSlotMask);
  std::string name = arg::file_name(vm, vm.arg(0));
  PcmSound sound = a.load_sound(files, name, kSeFolders);
  if (!sound) return C::return_value(0);
  a.loaded_se.insert_or_assign(s, PreloadedSound{std::move(name), std::move(sound), kMixerFullVolume, false});
  return C::return_value(1);
}

// Only playback ends here; loaded_se is untouched, so se_play can start the same sound again.
// se_unload also drops the loaded sound. Slots wrap at 32: 33 stops slot 1.
C se_stop(AudioState& a, const VmContext& vm) {
  if (vm.argc() == 0) {
    a.mixer.stop_voice(se_voice(0));
  } else if (vm.arg(0) < 0) {
    if (vm.arg(1) > 0) a.mixer.fade_channel(MixerChannel::Se, 0, arg::time_ms(vm.arg(1)), true);
    else a.mixer.stop_channel(MixerChannel::Se);
  } else {
    const VoiceHandle h = se_voice(static_cast<std::uint16_t>(vm.arg(0) & arg::kSeSlotMask));
    if (vm.arg(1) > 0) a.mixer.fade_voice(h, 0, arg::time_ms(vm.arg(1)), true);
    else a.mixer.stop_voice(h);
  }
  return C::continue_void();
}

C se_unload(AudioState& a, const VmContext& vm) {
  if (vm.arg(0) < 0) {
    a.loaded_se.clear();
    a.mixer.stop_channel(MixerChannel::Se);
  } else {
    const auto s = static_cast<std::uint16_t>(vm.arg(0) & arg::kSeSlotMask);
    a.loaded_se.erase(s);
    a.mixer.stop_voice(se_voice(s));
  }
  return C::continue_void();
}

C se_play_ch_ex(AudioState& a, const VmContext& vm, const FileSource* files) {
  const std::uint16_t s = arg::slot(vm.arg(0), arg::kSeSlotMask);
  std::string name = arg::file_name(vm, vm.arg(1));
  // Checked before loading, so a disabled name costs no decoding. Unlike se_play, this call
  // neither fills loaded_se nor waits nor looks at skipping.
  const auto [enabled, info_volume] = find_sound_info(a.se_info, name);
  if (!enabled) return C::return_value(s);
  PcmSound sound = a.load_sound(files, name, kSeFolders);
  if (!sound) return C::return_value(s);
  const std::uint64_t v = vm.argc() >= 6 ? arg::volume(vm.arg(5)) : 0;
  // The argument is scaled by the volume set for the name: 5000 with a setting of 8000 gives 4000.
  // With fewer than six arguments the result is 0.
  const auto volume = static_cast<std::uint32_t>(v * std::min(info_volume, kMixerFullVolume) / kMixerFullVolume);
  a.mixer.play_at(se_voice(s), std::move(sound),
                  se_params(std::move(name), volume, arg::time_ms(vm.arg(3)), arg::flag(vm.arg(2))));
  return C::return_value(s);
}

}  // namespace

void AudioState::play_se(const FileSource* files, std::int32_t slot, std::string_view name, bool looping,
                         std::uint32_t fade_ms) {
  const auto [enabled, volume] = find_sound_info(se_info, name);
  if (!enabled) return;
  PcmSound sound = load_sound(files, name, kSeFolders);
  if (!sound) return;
  PlayParams p = se_params(std::string(name), volume, fade_ms, looping);
  // A negative slot leaves the choice of voice to the mixer. In both branches loaded_se stays as
  // it is, so a sound the script has loaded into a slot is not replaced.
  if (slot < 0) {
    (void)mixer.play_on_channel(MixerChannel::Se, std::move(sound), std::move(p));
  } else {
    mixer.play_at(se_voice(static_cast<std::uint16_t>(slot & sound_args::kSeSlotMask)), std::move(sound), std::move(p));
  }
}

SyscallControl se_syscall(AudioState& a, VmContext& vm, const FileSource* files, bool skipping) {
  switch (vm.number()) {
    case 0x00: return se_load(a, vm, files);
    case 0x01: return se_play(a, vm, files, skipping, false);
    case 0x02: return se_play(a, vm, files, skipping, true);
    case 0x03: return se_stop(a, vm);
    case 0x04:
      a.se_volume = arg::percent(vm.arg(0));
      a.apply_se_volumes();
      return C::continue_void();
    case 0x05: return C::return_value(static_cast<std::int32_t>(a.se_volume / 100));
    case 0x06: return se_unload(a, vm);
    // Polls the voice named by the arguments on each run and needs no se_wait, which belongs to
    // the play calls.
    case 0x07: return arg::wait_while_playing(a.mixer, MixerChannel::Se, arg::kSeSlotMask, vm, skipping);
    case 0x08:
      // Replaces the whole entry: a missing volume becomes 0 and a missing switch means enabled.
      // The name is stored in upper case because the lookup compares it with the upper-cased sound
      // name, as a prefix: "bell" also covers "Bell_02".
      a.se_info[vm.arg(0)] = SoundInfo{ascii_uppercase(arg::text(vm, vm.arg(1))),
                                       vm.argc() >= 3 ? arg::volume(vm.arg(2)) : 0,
                                       vm.argc() >= 4 ? arg::flag(vm.arg(3)) : true};
      return C::continue_void();
    case 0x09: {
      const auto it = a.se_info.find(vm.arg(0));
      // An id without an entry reads as enabled, and below as volume 10000, the same result a
      // sound gets when no entry matches it.
      return C::return_value(it == a.se_info.end() || it->second.enabled ? 1 : 0);
    }
    case 0x0a:
      // An unknown id gets a new entry with an empty name. That matches no sound, and registering
      // the id later overwrites the volume set here.
      a.se_info[vm.arg(0)].volume = vm.argc() >= 2 ? arg::volume(vm.arg(1)) : 0;
      return C::continue_void();
    case 0x0b:
      // A missing second argument disables the entry, whereas registering without a switch enables
      // it.
      a.se_info[vm.arg(0)].enabled = vm.argc() >= 2 && arg::flag(vm.arg(1));
      return C::continue_void();
    case 0x0c: {
      const auto it = a.se_info.find(vm.arg(0));
      return C::return_value(static_cast<std::int32_t>(it == a.se_info.end() ? kMixerFullVolume : it->second.volume));
    }
    case 0x0d: return C::continue_void();
    case 0x0e:
      a.se_muted = arg::flag(vm.arg(0));
      a.mixer.set_channel_muted(MixerChannel::Se, a.se_muted);
      // The system sounds have a channel of their own and follow the same mute switch.
      a.mixer.set_channel_muted(MixerChannel::SysSe, a.se_muted);
      return C::continue_void();
    case 0x0f:
      a.se_frequencies[arg::slot(vm.arg(0), arg::kSeSlotMask)] = vm.arg(1);
      return C::continue_void();
    case 0x10: {
      const auto it = a.se_frequencies.find(arg::slot(vm.arg(0), arg::kSeSlotMask));
      return C::return_value(it == a.se_frequencies.end() ? kDefaultSeFrequency : it->second);
    }
    case 0x11: return se_play_ch_ex(a, vm, files);
    case 0x12:
      // Changes the voice itself and not the settings, so the next start on this slot takes its
      // volume from the settings again.
      a.mixer.fade_voice(se_voice(arg::slot(vm.arg(0), arg::kSeSlotMask)), arg::volume(vm.arg(1)),
                         arg::time_ms(vm.arg(2)), false);
      return C::continue_void();
    default: return C::continue_with(0);
  }
}

}  // namespace quibrel
