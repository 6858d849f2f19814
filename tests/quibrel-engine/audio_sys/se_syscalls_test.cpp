// SE syscall group 0x05 through scripts: one case table over every number, then the wait across
// frames, the wait across a restore, and the engine's own play_se.
#include <gtest/gtest.h>

#include "quibrel-engine/audio_sys/sound_harness.h"

namespace quibrel {
namespace {

using namespace test;

using Voices = std::vector<std::string>;

// Lists the SE channel as text such as "2:se01 v=10000 loop", so one comparison covers slot, name,
// volume and looping and also fails on an extra voice. A sound that has just begun to fade in is
// listed with v=0, because those checks run before any mix is pulled.
Voices se_voices(AudioState& a) { return channel_voices(a.mixer, MixerChannel::Se); }

// 441 frames at 44100 Hz last 10 ms, whereas the sounds that start() puts on a voice last two
// seconds.
PcmSound short_sound() { return make_constant_sound(441, kTestRate, 1000); }

// Builds a setup step that fills one slot without playing it. The stored volume 3000 and looping
// flag differ from what a plain play should give (v=10000, no loop), so a play that picked them up
// would fail its check. Slot and name are captured by value because the step runs later, inside
// run_sound_cases.
std::function<void(AudioState&)> loaded(std::uint16_t slot, std::string name = "se01") {
  return [slot, name](AudioState& a) { a.loaded_se[slot] = {name, short_sound(), 3000, true}; };
}

// The unused VmState parameter gives it the signature of SoundCase::check, so a case can name it
// directly; other checks call it as a step.
void nothing_plays(AudioState& a, const VmState&) { EXPECT_TRUE(se_voices(a).empty()); }

// Each case runs on its own mixer and AudioState, so their order does not matter. Across the cases
// the flags read as bits: 1 loops, 2 waits, 4 fades in and 8 plays even while skipping. The wait
// is dropped when the sound loops or the script is skipping. A trailing true in a case means
// skipping.
TEST(SeSyscalls, CaseTable) {
  const std::vector<SoundCase> cases = {
      // 0x00 se_load
      {"load (file, slot 33)", "2", 0x00, {kFileSe01, 33, 0}, nullptr, rv(1),
       [](AudioState& a, const VmState& vm) {
         nothing_plays(a, vm);
         // Slot numbers wrap at 32: 33 becomes 1, as 34 becomes 2 and 40 becomes 8 in later cases.
         // The ASSERT stops the check here if the entry is absent, since at() would throw.
         ASSERT_EQ(a.loaded_se.count(1), 1u);
         EXPECT_EQ(a.loaded_se.at(1).name, "se01");
         EXPECT_EQ(a.loaded_se.at(1).volume, 10000u);
         EXPECT_FALSE(a.loaded_se.at(1).looping);
       }},
      {"load of a missing file", "2", 0x00, {kFileNothing, 1, 0}, nullptr, rv(0),
       [](AudioState& a, const VmState&) { EXPECT_TRUE(a.loaded_se.empty()); }},
      // 0x01 se_play
      {"plays a loaded slot; its stored volume and looping are not used", "2", 0x01, {2, 0, 0}, loaded(2), rv(2),
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"2:se01 v=10000"})); }},
      {"a slot that holds nothing", "2", 0x01, {2, 0, 0}, loaded(3), kCv, nothing_plays},
      {"slot 40 while skipping returns 40 unplayed", "2", 0x01, {40, 0, 0}, loaded(8), rv(40), nothing_plays, true},
      {"slot 40 is slot 8", "2", 0x01, {40, 0, 0}, loaded(8), rv(8),
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"8:se01 v=10000"})); }},
      {"Era0 (slot, looping, fade on): its 3 arguments hold no fade time", "0", 0x01, {4, 1, 1, 500}, loaded(4), rv(4),
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"4:se01 v=10000 loop"})); }},
      {"flags 2 waits", "2", 0x01, {4, 2, 0}, loaded(4), kWait,
       [](AudioState& a, const VmState&) {
         // se_wait holds the slot being waited for. It is what sends the next run of the SYSCALL
         // into the waiting branch instead of starting the sound again.
         EXPECT_EQ(a.se_wait, std::optional<std::uint16_t>(4));
         EXPECT_EQ(se_voices(a).size(), 1u);
       }},
      {"flags 3 loops and does not wait", "2", 0x01, {4, 3, 0}, loaded(4), rv(4),
       [](AudioState& a, const VmState&) { EXPECT_FALSE(a.se_wait); }},
      {"flags 10 while skipping plays and does not wait", "2", 0x01, {4, 10, 0}, loaded(4), rv(4),
       [](AudioState& a, const VmState&) {
         // 10 is 8 + 2: bit 8 lets the sound play despite skipping, while the wait asked for by
         // bit 2 is still dropped.
         EXPECT_FALSE(a.se_wait);
         EXPECT_EQ(se_voices(a).size(), 1u);
       },
       true},
      {"a disabled name does not play", "2", 0x01, {4, 0, 0},
       [](AudioState& a) {
         loaded(4)(a);
         // The key 3 is an id, not a slot; the entry applies because "SE0" is a prefix of se01
         // when case is ignored. The call still returns its slot although nothing plays.
         a.se_info[3] = {"SE0", 10000, false};
       },
       rv(4), nothing_plays},
      {"the waiting branch while the sound plays reads no argument", "2", 0x01, {9, 0, 0},
       [](AudioState& a) {
         // Slot 9 is loaded and named by the argument, so it would start if the arguments were
         // read. Only slot 4 may be playing afterwards, and the wait must still name slot 4.
         loaded(9)(a);
         a.se_wait = 4;
         start(a.mixer, se_h(4), "se01");
       },
       kWait,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(a.se_wait, std::optional<std::uint16_t>(4));
         EXPECT_EQ(se_voices(a), (Voices{"4:se01 v=10000"}));
       }},
      {"the waiting branch once the sound ended", "2", 0x02, {kFileSe01, 0, 0}, [](AudioState& a) { a.se_wait = 4; },
       kCv,
       [](AudioState& a, const VmState& vm) {
         // No voice plays on slot 4, so the call clears the wait and returns void. It has then
         // done its work: the file in its arguments is not started, even though this is 0x02 with
         // valid arguments.
         EXPECT_FALSE(a.se_wait);
         nothing_plays(a, vm);
       }},
      {"the waiting branch while skipping", "2", 0x01, {4, 0, 0},
       [](AudioState& a) {
         // The sound on slot 4 is still playing, so it is skipping alone that ends the wait here.
         a.se_wait = 4;
         start(a.mixer, se_h(4), "se01");
       },
       kCv, [](AudioState& a, const VmState&) { EXPECT_FALSE(a.se_wait); }, true},
      // 0x02 se_play_ex
      {"Era1 (file, 2, 0): automatic slot, plays and waits", "1", 0x02, {kFileSe01, 2, 0}, nullptr, kWait,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(se_voices(a), (Voices{"0:se01 v=10000"}));
         EXPECT_EQ(a.se_wait, std::optional<std::uint16_t>(0));
         // se_play_ex also records the sound in loaded_se under the slot it chose, which
         // se_play_ch_ex further down does not do.
         ASSERT_EQ(a.loaded_se.count(0), 1u);
         EXPECT_EQ(a.loaded_se.at(0).volume, 10000u);
       }},
      {"the same while skipping plays nothing and returns 0", "1", 0x02, {kFileSe01, 2, 0}, nullptr, rv(0),
       [](AudioState& a, const VmState& vm) {
         nothing_plays(a, vm);
         // Without bit 8, skipping leaves no trace: no voice, no loaded entry and no wait.
         EXPECT_TRUE(a.loaded_se.empty());
         EXPECT_FALSE(a.se_wait);
       },
       true},
      {"flags 9 while skipping plays and loops", "1", 0x02, {kFileSe01, 9, 0}, nullptr, rv(0),
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(se_voices(a), (Voices{"0:se01 v=10000 loop"}));
         EXPECT_TRUE(a.loaded_se.at(0).looping);
       },
       true},
      {"(slot, file, flags, fade, x): fade in on slot 5", "2", 0x02, {5, kFileSe01, 4, 300, 0}, nullptr, rv(5),
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"5:se01 v=0"})); }},
      {"Era0 (file, flags, fade): automatic slot", "0", 0x02, {kFileSe01, 1, 0}, nullptr, rv(0),
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"0:se01 v=10000 loop"})); }},
      {"a missing file returns the slot", "2", 0x02, {6, kFileNothing, 2, 0, 0}, nullptr, rv(6),
       [](AudioState& a, const VmState& vm) {
         nothing_plays(a, vm);
         // Flag 2 asked for a wait, but with no sound started there is nothing to wait for, so
         // se_wait must stay empty.
         EXPECT_FALSE(a.se_wait);
       }},
      {"the automatic slot takes a paused voice", "1", 0x02, {kFileSe01, 0, 0},
       [](AudioState& a) {
         start(a.mixer, se_h(0), "x");
         start(a.mixer, se_h(1), "y");
         start(a.mixer, se_h(2), "z");
         // The search takes the first slot that is not actively playing. Slot 0 is busy and slot 1
         // is paused, so slot 1 is chosen and its sound y is replaced, while z on slot 2 stays.
         a.mixer.set_voice_paused(se_h(1), true);
       },
       rv(1),
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(se_voices(a), (Voices{"0:x v=10000", "1:se01 v=10000", "2:z v=10000"}));
       }},
      {"every slot playing: slot 0", "1", 0x02, {kFileSe01, 0, 0},
       [](AudioState& a) {
         // Fills all slots, 0 to 31. With none free the call falls back to slot 0 and replaces the
         // sound there.
         for (std::uint16_t s = 0; s < 32; ++s) start(a.mixer, se_h(s), "x");
       },
       rv(0), [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a).front(), "0:se01 v=10000"); }},
      {"BTN info volume 5000 for btn_click", "2", 0x02, {3, kFileBtn, 0, 0, 0},
       [](AudioState& a) { a.se_info[1] = {"BTN", 5000, true}; }, rv(3),
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"3:btn_click v=5000"})); }},
      // 0x03 se_stop
      {"() stops slot 0 only", "2", 0x03, {},
       [](AudioState& a) {
         start(a.mixer, se_h(0), "x");
         start(a.mixer, se_h(1), "y");
         loaded(0)(a);
       },
       kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(se_voices(a), (Voices{"1:y v=10000"}));
         // Stopping a voice does not unload the slot, so a script can play it again without
         // loading.
         EXPECT_EQ(a.loaded_se.size(), 1u);
       }},
      {"(-1, 0) stops all", "2", 0x03, {-1, 0},
       [](AudioState& a) {
         start(a.mixer, se_h(0), "x");
         start(a.mixer, se_h(1), "y");
       },
       kCv, nothing_plays},
      {"(-1, 100) fades all out", "2", 0x03, {-1, 100}, [](AudioState& a) { start(a.mixer, se_h(7), "x"); }, kCv,
       [](AudioState& a, const VmState& vm) {
         // The fade advances only as sound is pulled, so the voice is still listed right after the
         // call. Pulling 110 ms then passes the end of the 100 ms fade.
         EXPECT_EQ(se_voices(a).size(), 1u);
         pull_ms(a.mixer, 110);
         nothing_plays(a, vm);
       }},
      {"(33, 0) stops slot 1", "2", 0x03, {33, 0},
       [](AudioState& a) {
         start(a.mixer, se_h(0), "x");
         start(a.mixer, se_h(1), "y");
       },
       kCv, [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"0:x v=10000"})); }},
      // 0x04, 0x05 volume
      {"sys_05_04 with 50", "2", 0x04, {50}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // The script's scale is 0 to 100 and the stored one 0 to 10000, so 50 becomes 5000; the
         // next case reads 2500 back as 25.
         EXPECT_EQ(a.se_volume, 5000u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Se), 5000u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::SysSe), 5000u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Epeg), 10000u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::ExtraB), 10000u);
       }},
      {"sys_05_05", "2", 0x05, {0}, [](AudioState& a) { a.se_volume = 2500; }, rv(25), nullptr},
      // 0x06 se_unload
      {"(-1) unloads and stops all", "2", 0x06, {-1},
       [](AudioState& a) {
         loaded(1)(a);
         loaded(2)(a);
         // Slot 5 plays without having been loaded, which shows that -1 stops every SE voice and
         // not just those of loaded slots.
         start(a.mixer, se_h(5), "x");
       },
       kCv,
       [](AudioState& a, const VmState& vm) {
         nothing_plays(a, vm);
         EXPECT_TRUE(a.loaded_se.empty());
       }},
      {"(33) unloads and stops slot 1", "2", 0x06, {33},
       [](AudioState& a) {
         loaded(1)(a);
         loaded(2)(a);
         start(a.mixer, se_h(1), "x");
         start(a.mixer, se_h(2), "y");
       },
       kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(se_voices(a), (Voices{"2:y v=10000"}));
         EXPECT_EQ(a.loaded_se.count(1), 0u);
         EXPECT_EQ(a.loaded_se.count(2), 1u);
       }},
      {"() unloads slot 0", "2", 0x06, {}, loaded(0), kCv,
       [](AudioState& a, const VmState&) { EXPECT_TRUE(a.loaded_se.empty()); }},
      // 0x07 se_wait
      {"() waits for slot 0", "2", 0x07, {}, [](AudioState& a) { start(a.mixer, se_h(0), "x"); }, kWait, nullptr},
      {"a paused sound does not count", "2", 0x07, {0},
       [](AudioState& a) {
         start(a.mixer, se_h(0), "x");
         // The paused voice still exists in the mixer, but se_wait counts only voices that are
         // running, so the script goes on at once.
         a.mixer.set_voice_paused(se_h(0), true);
       },
       kCv, nullptr},
      {"(35) waits for slot 3", "2", 0x07, {35}, [](AudioState& a) { start(a.mixer, se_h(3), "x"); }, kWait, nullptr},
      {"(2) while slot 3 plays", "2", 0x07, {2}, [](AudioState& a) { start(a.mixer, se_h(3), "x"); }, kCv, nullptr},
      {"(-1) waits for any", "2", 0x07, {-1}, [](AudioState& a) { start(a.mixer, se_h(31), "x"); }, kWait, nullptr},
      {"never while skipping", "2", 0x07, {}, [](AudioState& a) { start(a.mixer, se_h(0), "x"); }, kCv, nullptr, true},
      // 0x08..0x0c settings by id
      {"set_se_info (id, text, volume, enabled)", "2", 0x08, {1, kTextBtn, 5000, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         ASSERT_EQ(a.se_info.count(1), 1u);
         // The text is "btn" in the prelude, so the name is stored in upper case.
         EXPECT_EQ(a.se_info.at(1).name, "BTN");
         EXPECT_EQ(a.se_info.at(1).volume, 5000u);
         EXPECT_FALSE(a.se_info.at(1).enabled);
       }},
      {"set_se_info with 2 arguments: volume 0, enabled", "2", 0x08, {1, kRegM01},
       [](AudioState& a) { a.se_info[1] = {"OLD", 100, false}; }, kCv,
       [](AudioState& a, const VmState&) {
         // The name comes from string register 3, which the prelude sets to "m01". The old entry
         // is replaced as a whole: the missing volume becomes 0 instead of staying 100, and the
         // missing flag becomes enabled.
         EXPECT_EQ(a.se_info.at(1).name, "M01");
         EXPECT_EQ(a.se_info.at(1).volume, 0u);
         EXPECT_TRUE(a.se_info.at(1).enabled);
       }},
      {"enabled flag without an entry", "2", 0x09, {4}, nullptr, rv(1), nullptr},
      {"enabled flag of a disabled entry", "2", 0x09, {4}, [](AudioState& a) { a.se_info[4].enabled = false; }, rv(0),
       nullptr},
      {"set_se_ex_volume creates the entry", "2", 0x0a, {7, 3000}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(a.se_info.at(7).name, "");
         EXPECT_EQ(a.se_info.at(7).volume, 3000u);
         EXPECT_TRUE(a.se_info.at(7).enabled);
       }},
      {"set_se_ex_volume with one argument stores 0", "2", 0x0a, {7}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.se_info.at(7).volume, 0u); }},
      {"(id, 0) disables every sound of the prefix", "2", 0x0b, {1, 0},
       [](AudioState& a) { a.se_info[1] = {"BTN", 5000, true}; }, kCv,
       [](AudioState& a, const VmState&) {
         // The result is (enabled, volume). "BTN" matches "Btn_Click" as a prefix regardless of
         // case, and disabling keeps the volume of 5000. A name that matches no entry gets (true,
         // 10000).
         EXPECT_EQ(find_sound_info(a.se_info, "Btn_Click"), std::make_pair(false, 5000u));
         EXPECT_EQ(find_sound_info(a.se_info, "se01"), std::make_pair(true, 10000u));
       }},
      {"(id) alone disables", "2", 0x0b, {2}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_FALSE(a.se_info.at(2).enabled);
         // An entry created by this call starts at full volume, unlike set_se_ex_volume with one
         // argument, which stores 0.
         EXPECT_EQ(a.se_info.at(2).volume, 10000u);
       }},
      {"volume without an entry", "2", 0x0c, {9}, nullptr, rv(10000), nullptr},
      {"volume of an entry", "2", 0x0c, {9}, [](AudioState& a) { a.se_info[9].volume = 1234; }, rv(1234), nullptr},
      // 0x0d..0x12
      {"se_set_pan", "2", 0x0d, {3}, nullptr, kCv, nullptr},
      {"sys_05_0e mutes channels 1 and 4", "2", 0x0e, {1, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(a.se_muted);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Se), 0u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::SysSe), 0u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Epeg), 10000u);
       }},
      {"se_set_freq", "3b", 0x0f, {33, 22050, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // Comparing the whole map shows that slot 33 was stored as 1 and that no other slot was
         // touched.
         EXPECT_EQ(a.se_frequencies, (std::map<std::uint16_t, std::int32_t>{{1, 22050}}));
       }},
      {"se_get_ch_freq of a slot never set", "3b", 0x10, {3}, nullptr, rv(44100), nullptr},
      {"se_get_ch_freq", "3b", 0x10, {33}, [](AudioState& a) { a.se_frequencies[1] = 11025; }, rv(11025), nullptr},
      {"se_play_ch_ex: volume x info volume, looping, loaded_se untouched", "3b", 0x11,
       {34, kFileSe01, 1, 0, 0, 5000, 0},
       [](AudioState& a) { a.se_info[1] = {"SE", 8000, true}; }, rv(2),
       [](AudioState& a, const VmState&) {
         // The two volumes multiply on the 10000 scale: 5000 x 8000 / 10000 = 4000. This case runs
         // while skipping and without bit 8, so se_play_ch_ex plays where se_play_ex would not.
         EXPECT_EQ(se_voices(a), (Voices{"2:se01 v=4000 loop"}));
         EXPECT_TRUE(a.loaded_se.empty());
         EXPECT_FALSE(a.se_wait);
       },
       true},
      {"se_play_ch_ex with 5 arguments plays at 0", "3b", 0x11, {2, kFileSe01, 0, 0, 0}, nullptr, rv(2),
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"2:se01 v=0"})); }},
      {"se_play_ch_ex of a disabled name", "3b", 0x11, {2, kFileSe01, 0, 0, 0, 5000, 0},
       [](AudioState& a) { a.se_info[1] = {"SE", 8000, false}; }, rv(2), nothing_plays},
      {"se_set_ch_volume", "3b", 0x12, {34, 3000, 0}, [](AudioState& a) { start(a.mixer, se_h(2), "x"); }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(se_voices(a), (Voices{"2:x v=3000"})); }},
      {"0x13 is not handled", "3b", 0x13, {1}, nullptr, C::continue_with(0), nullptr},
  };
  run_sound_cases(0x05, cases);
}

// A waiting se_play_ex is the same SYSCALL run again each frame until its sound ends.
TEST(SeSyscalls, TheWaitLastsUntilTheSoundEnds) {
  const auto files = sound_game_files();
  Mixer m(kTestRate);
  AudioState a(m);
  SoundRunner run(a, files.get());
  // The script is written out by hand because it needs an instruction after the call: r5 becomes 1
  // only once the wait has let the script past the SYSCALL. The first push, 2, is the file index
  // of se01.
  auto vm = make_vm(std::string(".era 1\n") + std::string(kSoundPrelude) +
                     "\n    push 2\n    push 2\n    push 0\n    syscall 05:02, 3\n    mov r5, 1\n    end\n");
  ASSERT_TRUE(vm);
  EXPECT_EQ(run.frame(*vm), (std::vector<C>{kWait}));
  // Running another frame does not move the sound on; only pulling the mix does, so the call must
  // answer with the wait again.
  EXPECT_EQ(run.frame(*vm), (std::vector<C>{kWait}));
  pull_ms(m, 5);
  EXPECT_EQ(run.frame(*vm), (std::vector<C>{kWait}));
  pull_ms(m, 6);  // the 10 ms sound has ended
  // The finishing run answers void, not the slot number, and the script then runs on to its end
  // within the same frame.
  EXPECT_EQ(run.frame(*vm), (std::vector<C>{kCv}));
  EXPECT_EQ(vm->state().regs[5], 1);
  EXPECT_FALSE(a.se_wait);
  EXPECT_EQ(channel_voices(m, MixerChannel::Se).size(), 0u);
}

// After a restore during a waiting se_play, the restored script's first se_play plays.
TEST(SeSyscalls, ARestoreEndsTheWait) {
  const auto files = sound_game_files();
  Mixer m(kTestRate);
  AudioState a(m);
  SoundRunner run(a, files.get());
  EXPECT_EQ(run.call("1", 0x05, 0x02, {kFileSe01, 2, 0}, false, kSoundPrelude), kWait);
  // Without the cleared se_wait the next call would enter the waiting branch and not start its
  // sound. The voice is freed too: the new sound gets automatic slot 0, which se01 held.
  a.reset();  // the load; the old script and its wait are gone
  EXPECT_EQ(run.call("1", 0x05, 0x02, {kFileBtn, 0, 0}, false, kSoundPrelude), rv(0));
  EXPECT_EQ(channel_voices(m, MixerChannel::Se), (Voices{"0:btn_click v=10000"}));
}

// The arguments after the files are slot, name, looping and fade time. As with the syscalls, -1
// picks a free slot and 35 wraps to 3.
TEST(SeSyscalls, PlaySeForTheEngine) {
  const auto files = sound_game_files();
  Mixer m(kTestRate);
  AudioState a(m);
  // Occupies slot 0, so the automatic choice below has to move on to slot 1.
  start(m, se_h(0), "busy");
  a.play_se(files.get(), -1, "se01", false, 0);   // the first idle voice
  a.play_se(files.get(), 35, "se01", true, 200);  // slot 3, fading in, looping
  a.se_info[1] = {"BTN", 2000, false};
  a.play_se(files.get(), 5, "btn_click", false, 0);  // disabled
  a.play_se(files.get(), 6, "nothing", false, 0);    // no file
  a.play_se(nullptr, 7, "", false, 0);
  // Slots 5, 6 and 7 are absent: a disabled name, a missing file and a null file source each leave
  // the mixer as it was.
  EXPECT_EQ(channel_voices(m, MixerChannel::Se), (Voices{"0:busy v=10000", "1:se01 v=10000", "3:se01 v=0 loop"}));
  // Sounds the engine plays do not enter loaded_se, so they cannot replace what a script has
  // loaded into a slot.
  EXPECT_TRUE(a.loaded_se.empty());
}

}  // namespace
}  // namespace quibrel
