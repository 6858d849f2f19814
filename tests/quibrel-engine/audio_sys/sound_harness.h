// What the sound syscall tests share: tiny WAV sounds in a MemoryFileSource, a real mixer, and
// scripts of one sound call whose SYSCALL reaches the group handler through the VM.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-audio/audio_files.h"
#include "quibrel-audio/sounds.h"
#include "quibrel-engine/audio_sys/audio_state.h"
#include "quibrel-engine/audio_sys/sound_syscalls.h"
#include "quibrel-test/memory_file_source.h"
#include "quibrel-vm/vm.h"
#include "quibrel-vm/vm_fixture.h"

namespace quibrel::test {

inline constexpr std::uint32_t kTestRate = 44100;

// A stereo 16-bit WAV of `frames` frames at 44.1 kHz, every sample `value`.
inline std::vector<std::uint8_t> tone_wav(std::size_t frames, std::int16_t value = 4000) {
  const std::vector<std::int16_t> samples(frames * 2, value);
  return make_wav_s16(2, kTestRate, samples);
}

// A .mix list: one 32-byte record per name.
inline std::vector<std::uint8_t> mix_list(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> out;
  for (const std::string& n : names) {
    std::vector<std::uint8_t> rec(32, 0);
    std::copy(n.begin(), n.end(), rec.begin());
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

// The game files the group tests share: a one-second BGM m01 (BGM.CSV starts it at 500 ms), two
// short sound effects, the voices a, b, c and v01 (100 ms each) and the mix list kana = a, b, c.
inline std::unique_ptr<MemoryFileSource> sound_game_files() {
  auto f = std::make_unique<MemoryFileSource>();
  f->add("bgm/m01.wav", tone_wav(kTestRate));
  f->add("BGM.CSV", "m01,22050,0,0\n");
  f->add("se/se01.wav", tone_wav(441));
  f->add("se/btn_click.wav", tone_wav(441));
  for (const char* v : {"a", "b", "c", "v01"}) f->add(fmt::format("voice/{}.wav", v), tone_wav(4410));
  f->add("kana.mix", mix_list({"a", "b", "c"}));
  return f;
}

// FILE.DAT and TEXT.DAT of the group tests' scripts, and string register 3 = "m01".
inline constexpr std::string_view kSoundPrelude = R"(.file m01 "m01"
.file nothing "nothing"
.file se01 "se01"
.file btn "btn_click"
.file kana "kana"
.file v01 "v01"
.text t_btn "btn"
.text t_m01 "m01"
.text t_b "b"
    sset s3, #t_m01)";
inline constexpr std::int32_t kFileM01 = 0, kFileNothing = 1, kFileSe01 = 2, kFileBtn = 3, kFileKana = 4, kFileV01 = 5;
inline constexpr std::int32_t kTextBtn = 0, kTextB = 2;
inline constexpr std::int32_t kRegM01 = 0x10000003;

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
    last_vm = make_vm(one_call_script(era, group, number, args, prelude));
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

// One line of a group's case table: (era, number, arguments, skipping, prior state) ->
// (answer, mixer state and AudioState fields).
struct SoundCase {
  const char* what;
  const char* era;
  std::uint32_t number;
  std::vector<std::int32_t> args;
  std::function<void(AudioState&)> before;  // may be empty
  SyscallControl want;
  std::function<void(AudioState&, const VmState&)> check;  // may be empty
  bool skipping = false;
};

// Each case on a fresh mixer and AudioState (BGM.CSV loaded) over sound_game_files().
inline void run_sound_cases(std::uint32_t group, const std::vector<SoundCase>& cases) {
  const auto files = sound_game_files();
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "era " << c.era << " " << std::hex << group << ":" << c.number << " "
                                    << c.what);
    Mixer m(kTestRate);
    AudioState a(m);
    a.load_bgm_table(files.get());
    if (c.before) c.before(a);
    SoundRunner run(a, files.get());
    const SyscallControl got = run.call(c.era, group, c.number, c.args, c.skipping, kSoundPrelude);
    EXPECT_EQ(got, c.want) << syscall_control_name(got.tag) << " " << got.value;
    if (c.check && run.last_vm) c.check(a, run.last_vm->state());
  }
}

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

// Starts a two-second sound on a voice directly through the mixer.
inline void start(Mixer& m, VoiceHandle h, std::string name, bool looping = false) {
  PlayParams p;
  p.name = std::move(name);
  p.looping = looping;
  EXPECT_TRUE(m.play_at(h, make_constant_sound(2 * kTestRate, kTestRate, 1000), p));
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
