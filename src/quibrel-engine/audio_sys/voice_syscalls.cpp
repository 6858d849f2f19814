// Voice syscall group 0x0d: character voices on mixer channel 2 (8 slots, they duck the music),
// mix lists that start several files together, and background voices on channel 5 (64 slots).
#include <algorithm>

#include "quibrel-core/path.h"
#include "quibrel-engine/audio_sys/sound_args.h"
#include "quibrel-engine/audio_sys/sound_syscalls.h"

namespace quibrel {
namespace {

using C = SyscallControl;
namespace arg = sound_args;

constexpr VoiceHandle voice_handle(std::uint16_t slot) noexcept { return make_voice_handle(MixerChannel::Voice, slot); }
constexpr VoiceHandle bgv_handle(std::uint16_t slot) noexcept { return make_voice_handle(MixerChannel::ExtraA, slot); }

// The files of a voice line: the names of its .mix list (name.mix or data/name.mix; a name that
// already ends in .mix is taken as it is), else the name alone. The list is probed with exists(),
// so a line without one records no missing file.
std::vector<std::string> voice_files(const FileSource* files, std::string_view name) {
  // Before the files are mounted there is nothing to probe, so the name stands alone.
  if (files != nullptr) {
    const std::string lower = ascii_lowercase(name);
    // The ending is compared in lower case, but the paths probed below keep the script's own
    // spelling.
    const bool is_mix = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".mix") == 0;
    std::string own(name);
    if (!is_mix) own += ".mix";
    // "v001" tries "v001.mix", then "data/v001.mix". A list that cannot be read or parsed, or that
    // names nothing, counts as absent and the next path is tried. If both fail, the name itself is
    // returned, so the result always holds at least one entry.
    for (const std::string& path : {own, "data/" + own}) {
      if (!files->exists(path)) continue;
      auto bytes = files->read(path);
      if (!bytes) continue;
      auto names = parse_mix_file(*bytes);
      if (names && !names->empty()) return std::move(names).value();
    }
  }
  return {std::string(name)};
}

// The argument count picks the meaning: (500) fades the whole channel over 500, (-1, 500) does the
// same, and (3, 500) fades slot 3 alone. No argument, or a single one of 0 or less, stops the
// channel at once. That last form is the one that also empties pending_voices; the fades leave it
// as it is.
C voice_stop(AudioState& a, const VmContext& vm) {
  const std::size_t n = vm.argc();
  if (n == 0 || (n == 1 && vm.arg(0) <= 0)) {
    a.mixer.stop_channel(MixerChannel::Voice);
    a.pending_voices.clear();
  } else if (n == 1) {
    a.mixer.fade_channel(MixerChannel::Voice, 0, arg::time_ms(vm.arg(0)), true);
  } else if (vm.arg(0) < 0) {
    a.mixer.fade_channel(MixerChannel::Voice, 0, arg::time_ms(vm.arg(1)), true);
  } else {
    a.mixer.fade_voice(voice_handle(static_cast<std::uint16_t>(vm.arg(0) & arg::kVoiceSlotMask)), 0,
                       arg::time_ms(vm.arg(1)), true);
  }
  return C::continue_void();
}

// Answers the slot on every path, also when the voice is disabled or its file does not load, so
// the script cannot read success from the result.
C bgv_play(AudioState& a, const VmContext& vm, const FileSource* files) {
  const std::uint16_t s = arg::slot(vm.arg(0), arg::kBgvSlotMask);
  // The lookup uses the argument before masking, as 0x0a does when it stores the flag, so two
  // numbers that share a slot are switched separately. A number without an entry counts as
  // enabled.
  const auto enabled = a.bgv_enabled.find(vm.arg(0));
  if (enabled != a.bgv_enabled.end() && !enabled->second) return C::return_value(s);
  std::string name = arg::file_name(vm, vm.arg(1));
  // Loading comes before any change to the slot: when it fails, the mixer and bgv_names keep what
  // they had.
  PcmSound sound = a.load_sound(files, name, kVoiceFolders);
  if (!sound) return C::return_value(s);
  PlayParams p;
  // Copied, not moved, because bgv_names takes the string itself further down.
  p.name = name;
  p.fade_in_ms = vm.argc() >= 4 ? arg::time_ms(vm.arg(3)) : 0;
  // Background voices loop unless the third argument says otherwise.
  p.looping = vm.argc() >= 3 ? arg::flag(vm.arg(2)) : true;
  a.mixer.play_at(bgv_handle(s), std::move(sound), std::move(p));
  a.bgv_names[s] = std::move(name);
  return C::return_value(s);
}

// Forgets names as soon as the stop is asked for, even when the sound is still fading out. A lone
// argument is a fade time for the whole channel, so (800) and (-1, 800) do the same, while (2,
// 800) fades slot 2 only.
C bgv_stop(AudioState& a, const VmContext& vm) {
  const std::size_t n = vm.argc();
  if (n == 0) {
    a.bgv_names.clear();
    a.mixer.stop_channel(MixerChannel::ExtraA);
  } else if (n == 1 || vm.arg(0) < 0) {
    a.bgv_names.clear();
    const std::uint32_t fade = arg::time_ms(n == 1 ? vm.arg(0) : vm.arg(1));
    // A fade time of zero takes the plain stop instead.
    if (fade > 0) a.mixer.fade_channel(MixerChannel::ExtraA, 0, fade, true);
    else a.mixer.stop_channel(MixerChannel::ExtraA);
  } else {
    const auto s = static_cast<std::uint16_t>(vm.arg(0) & arg::kBgvSlotMask);
    a.bgv_names.erase(s);
    if (vm.arg(1) < 1) a.mixer.stop_voice(bgv_handle(s));
    else a.mixer.fade_voice(bgv_handle(s), 0, arg::time_ms(vm.arg(1)), true);
  }
  return C::continue_void();
}

}  // namespace

// Gives the files of one line consecutive slots from `slot` on and returns the first slot used.
// The answer is -1 when voices are off, the name is blank or every file of the line is disabled.
std::int32_t AudioState::play_voice(const FileSource* files, std::int32_t slot, std::string_view name,
                                    std::uint32_t volume) {
  if (!voice_enabled) return -1;
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return -1;
  const std::vector<std::string> list = voice_files(files, trimmed);
  // A negative slot counts as slot 0, which also keeps the unsigned cast from producing a huge
  // base.
  const auto base = static_cast<std::uint32_t>(std::max(slot, 0));
  // Held in 64 bits so that the product with a file's own volume below cannot overflow.
  const std::uint64_t line_volume = std::min(volume, kMixerFullVolume);
  std::int32_t result = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& file = list[i];
    const auto [enabled, info_volume] = find_sound_info(voice_info, file);
    if (!enabled) continue;  // skipped, but its position still counts
    // Slots wrap round: with 8 slots, a list of three files started at slot 6 takes 6, 7 and 0,
    // and the call returns 6. A disabled second file would leave slot 7 untouched and the third
    // would still go to 0.
    const auto s = static_cast<std::uint16_t>((base + i) & sound_args::kVoiceSlotMask);
    if (PcmSound sound = load_sound(files, file, kVoiceFolders)) {
      PlayParams p;
      p.name = file;
      // The file's registered volume scales the volume of the line: with both at half of full, the
      // file plays at a quarter.
      p.volume = static_cast<std::uint32_t>(std::min(info_volume, kMixerFullVolume) * line_volume / kMixerFullVolume);
      mixer.play_at(voice_handle(s), std::move(sound), std::move(p));
    }
    // Recorded whether or not the file loaded, and the slot counts as used too, so a result of 0
    // or more does not prove that something sounds.
    pending_voices[s] = file;
    if (result == -1) result = s;
  }
  return result;
}

// Setters answer void and getters a value. Optional arguments are recognised by argc, and their
// defaults differ from call to call.
SyscallControl voice_syscall(AudioState& a, VmContext& vm, const FileSource* files, bool skipping) {
  switch (vm.number()) {
    case 0x00:
      return C::return_value(a.play_voice(files, vm.arg(0), arg::file_name(vm, vm.arg(1)),
                                          vm.argc() >= 3 ? arg::volume(vm.arg(2)) : kMixerFullVolume));
    case 0x01: return voice_stop(a, vm);
    case 0x02:
      a.voice_volume = arg::percent(vm.arg(0));
      // Reads the field just set, so the store has to come first.
      a.apply_voice_volume();
      return C::continue_void();
    // The field holds hundredths of the unit the script reads: 7500 stored comes back as 75. The
    // same goes for bgv_volume in 0x16.
    case 0x03: return C::return_value(static_cast<std::int32_t>(a.voice_volume / 100));
    case 0x04:
      // A registration without a volume stores 0, whereas a number that was never registered reads
      // as full volume in 0x0b. The name is stored in upper case.
      a.voice_info[vm.arg(0)] = SoundInfo{ascii_uppercase(arg::text(vm, vm.arg(1))),
                                          vm.argc() >= 3 ? arg::volume(vm.arg(2)) : 0,
                                          vm.argc() >= 4 ? arg::flag(vm.arg(3)) : true};
      return C::continue_void();
    case 0x05:
      // Leaving out the flag disables the voice. The subscript adds an entry for a number not yet
      // registered, so the setting is kept for it as well.
      a.voice_info[vm.arg(0)].enabled = vm.argc() >= 2 && arg::flag(vm.arg(1));
      return C::continue_void();
    case 0x06: {
      const auto it = a.voice_info.find(vm.arg(0));
      // A number without an entry counts as enabled; find() is used so that asking does not create
      // one.
      return C::return_value(it == a.voice_info.end() || it->second.enabled ? 1 : 0);
    }
    case 0x07:
      a.voice_value = vm.arg(0);
      return C::continue_void();
    case 0x08: return bgv_play(a, vm, files);
    case 0x09: return bgv_stop(a, vm);
    case 0x0a:
      a.bgv_enabled[vm.arg(0)] = vm.argc() >= 2 && arg::flag(vm.arg(1));
      return C::continue_void();
    case 0x0b: {
      const auto it = a.voice_info.find(vm.arg(0));
      const std::uint32_t v = it == a.voice_info.end() ? kMixerFullVolume : it->second.volume;
      return C::return_value(static_cast<std::int32_t>(v));
    }
    case 0x0c:
      a.voice_info[vm.arg(0)].volume = vm.argc() >= 2 ? arg::volume(vm.arg(1)) : 0;
      return C::continue_void();
    case 0x0d:
      a.voice_enabled = arg::flag(vm.arg(0));
      return C::continue_void();
    case 0x0e: return C::continue_void();
    case 0x0f:
      a.voice_autopan = arg::flag(vm.arg(0));
      return C::continue_void();
    case 0x10: return C::continue_void();
    case 0x11: return C::return_value(a.voice_autopan ? 1 : 0);
    case 0x12: return arg::wait_while_playing(a.mixer, MixerChannel::Voice, arg::kVoiceSlotMask, vm, skipping);
    case 0x13:
      // Masks the number just as bgv_play does, so a pause reaches the slot that the same number
      // started.
      a.mixer.set_voice_paused(bgv_handle(arg::slot(vm.arg(0), arg::kBgvSlotMask)), arg::flag(vm.arg(1)));
      return C::continue_void();
    case 0x14:
      a.bgv_muted = arg::flag(vm.arg(0));
      a.mixer.set_channel_muted(MixerChannel::ExtraA, a.bgv_muted);
      return C::continue_void();
    case 0x15:
      a.bgv_volume = arg::percent(vm.arg(0));
      a.apply_se_volumes();
      return C::continue_void();
    case 0x16: return C::return_value(static_cast<std::int32_t>(a.bgv_volume / 100));
    case 0x17:
      // With two arguments the second is the volume, with one it is that one, and with none the
      // volume becomes 0.
      a.bgv_auto_volume = vm.argc() >= 2 ? arg::volume(vm.arg(1)) : vm.argc() == 1 ? arg::volume(vm.arg(0)) : 0;
      return C::continue_void();
    case 0x18:
      a.voice_muted = arg::flag(vm.arg(0));
      a.mixer.set_channel_muted(MixerChannel::Voice, a.voice_muted);
      return C::continue_void();
    case 0x19:
      // Any number given here, 0 included, counts as a pending call; only 0x1a empties the
      // optional again.
      a.pending_voice_call = vm.arg(0);
      return C::continue_void();
    case 0x1a:
      a.pending_voice_call.reset();
      return C::continue_void();
    case 0x1b:
      // Keeps the value within 50 to 200: 120 stays, 500 becomes 200, and 49 or less gives 50. The
      // low case is decided first, so the cast never meets a negative number.
      a.voice_percent = vm.argc() == 0 || vm.arg(0) <= 49 ? 50 : static_cast<std::uint32_t>(std::min(vm.arg(0), 200));
      return C::continue_void();
    case 0x1c: return C::return_value(static_cast<std::int32_t>(a.voice_percent));
    case 0x1d: return C::return_value(a.mixer.channel_is_playing(MixerChannel::Voice) ? 1 : 0);
    case 0x1e: return C::return_value(a.voice_value);
    default: return C::continue_with(0);
  }
}

}  // namespace quibrel
