// What the sound syscall tests share: tiny WAV sounds in a MemoryFileSource, a real mixer, and
// scripts of one sound call whose SYSCALL reaches the group handler through the VM.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-audio/audio_files.h"
#include "quibrel-audio/sounds.h"
#include "quibrel-engine/audio_sys/audio_state.h"
#include "quibrel-engine/audio_sys/sound_syscalls.h"
#include "quibrel-script/script_loader.h"
#include "quibrel-script/test_game.h"
#include "quibrel-test/memory_file_source.h"
#include "quibrel-vm/vm.h"

namespace quibrel::test {

inline constexpr std::uint32_t kTestRate = 44100;

// A stereo 16-bit WAV of `frames` frames at 44.1 kHz, every sample `value`.
inline std::vector<std::uint8_t> tone_wav(std::size_t frames, std::int16_t value = 4000) {
  const std::vector<std::int16_t> samples(frames * 2, value);
  return make_wav_s16(2, kTestRate, samples);
}

// The script of one call: `prelude` (directives and sset lines) after the era, then the
// arguments (Era0: argument slots; later eras: pushed, with the count in the call) and the call.
inline std::string one_call_script(std::string_view era, std::uint32_t group, std::uint32_t number,
                                   const std::vector<std::int32_t>& args, std::string_view prelude = {}) {
  std::string s = fmt::format(".era {}\n{}\n", era, prelude);
  const bool era0 = era == "0";
  for (std::size_t i = 0; i < args.size(); ++i) {
    s += era0 ? fmt::format("    arg {}, {}\n", i, args[i]) : fmt::format("    push {}\n", args[i]);
  }
  s += era0 ? fmt::format("    syscall {:02x}:{:02x}\n", group, number)
            : fmt::format("    syscall {:02x}:{:02x}, {}\n", group, number, args.size());
  return s + "    end\n";
}

inline std::unique_ptr<Vm> sound_vm(std::string_view source) {
  const auto game = assemble_or_die(source);
  auto fs = game_source(game);
  ScriptLoadOptions o;
  o.encoding = game.encoding;
  auto script = load_script(*fs, o);
  EXPECT_TRUE(script) << script.error().fmt();
  if (!script) return nullptr;
  return std::make_unique<Vm>(std::move(script).value());
}

// Runs the VM once (one frame) with the sound groups served on `audio`; every answer of the
// frame is kept.
class SoundRunner {
 public:
  SoundRunner(AudioState& audio, const FileSource* files) : audio_(audio), files_(files) {}

  std::vector<SyscallControl> frame(Vm& vm, bool skipping = false) {
    std::vector<SyscallControl> answers;
    FunctionSyscallHandler handler([&](VmContext& ctx) -> Result<SyscallControl> {
      SyscallControl c = SyscallControl::continue_with(0);
      switch (ctx.group()) {
        case 0x04: c = bgm_syscall(audio_, ctx, files_); break;
        case 0x05: c = se_syscall(audio_, ctx, files_, skipping); break;
        case 0x0d: c = voice_syscall(audio_, ctx, files_, skipping); break;
        default: break;
      }
      answers.push_back(c);
      return c;
    });
    auto r = vm.run_main(4096, handler);
    EXPECT_TRUE(r) << r.error().fmt();
    return answers;
  }

  // One call in a script of its own; its answer.
  SyscallControl call(std::string_view era, std::uint32_t group, std::uint32_t number,
                      const std::vector<std::int32_t>& args, bool skipping = false, std::string_view prelude = {}) {
    last_vm = sound_vm(one_call_script(era, group, number, args, prelude));
    if (!last_vm) return SyscallControl::continue_with(-12345);
    const auto answers = frame(*last_vm, skipping);
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? SyscallControl::continue_with(-12345) : answers.front();
  }

  std::unique_ptr<Vm> last_vm;

 private:
  AudioState& audio_;
  const FileSource* files_;
};

using C = SyscallControl;
inline constexpr C kCv = C::continue_void();
inline constexpr C kWait = C::rewind_and_yield(WaitKind::audio());
inline constexpr C rv(std::int32_t v) { return C::return_value(v); }

inline constexpr VoiceHandle bgm_h(std::uint16_t s) { return make_voice_handle(MixerChannel::Bgm, s); }
inline constexpr VoiceHandle se_h(std::uint16_t s) { return make_voice_handle(MixerChannel::Se, s); }
inline constexpr VoiceHandle voice_h(std::uint16_t s) { return make_voice_handle(MixerChannel::Voice, s); }
inline constexpr VoiceHandle bgv_h(std::uint16_t s) { return make_voice_handle(MixerChannel::ExtraA, s); }

// The voices of one channel as (slot, name, volume, paused, looping) text, for compact checks.
inline std::vector<std::string> channel_voices(Mixer& m, MixerChannel c) {
  std::vector<std::string> out;
  for (const VoiceInfo& v : m.voice_list(1000).voices) {
    if (v.channel_name != channel_name(c)) continue;
    out.push_back(fmt::format("{}:{} v={}{}{}", v.slot, v.name, v.volume, v.paused ? " paused" : "",
                              v.looping ? " loop" : ""));
  }
  return out;
}

// Pulls `ms` milliseconds of sound through the mixer.
inline void pull_ms(Mixer& m, std::uint32_t ms) {
  std::vector<std::int16_t> buf(static_cast<std::size_t>(kTestRate) * ms / 1000 * 2);
  m.mix(buf);
}

// The volume (0..10000) at which channel c is heard: a constant sound of 20000 played at full
// voice volume on its slot 0 for a few frames (then stopped), measured in the mix.
inline std::uint32_t heard_volume(Mixer& m, MixerChannel c) {
  const VoiceHandle h = make_voice_handle(c, 0);
  PlayParams p;
  p.name = "probe";
  EXPECT_TRUE(m.play_at(h, make_constant_sound(64, kTestRate, 20000), p));
  std::vector<std::int16_t> buf(8);
  m.mix(buf);
  m.stop_voice(h);
  return static_cast<std::uint32_t>(std::lround(buf[0] * (32768.0 / 32767.0) / 2.0));
}

}  // namespace quibrel::test
