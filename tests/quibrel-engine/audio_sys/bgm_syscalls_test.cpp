// BGM syscall group 0x04 through scripts: one case table over every number, then what a case
// table cannot hold (fades over time, preloads across a reset, the restore path).
#include <gtest/gtest.h>

#include "quibrel-engine/audio_sys/sound_harness.h"

namespace quibrel {
namespace {

using namespace test;

using Names = SlotNames;
using Args = std::map<std::uint16_t, std::int32_t>;
using Voices = std::vector<std::string>;

// A voice reads as "slot:name v=volume", followed by "paused" and "loop" where they apply. The
// volume is the one at this moment, so it is 0 right after a fade-in starts.
Voices bgm_voices(AudioState& a) { return channel_voices(a.mixer, MixerChannel::Bgm); }

// The voices are put straight into the mixer, so the names and file arguments that a script call
// would have recorded are filled in by hand. The arguments 8 and 9 differ from each other so that
// a case can tell which slot it got back.
void two_playing(AudioState& a) {
  start(a.mixer, bgm_h(0), "m00", true);
  start(a.mixer, bgm_h(1), "old", true);
  a.bgm_names = {{0, "m00"}, {1, "old"}};
  a.bgm_file_args = {{0, 8}, {1, 9}};
}

// A silent voice speaks on channel 2 (the music under it ducks).
void speak(AudioState& a) { a.mixer.play_at(voice_h(0), make_constant_sound(kTestRate, kTestRate, 0), {}); }

// Music left by the case is stopped before the reading. A case about ducking must call speak
// first, because the duck level acts on BGM while a voice sounds.
std::uint32_t heard_bgm(AudioState& a) {
  a.mixer.stop_channel(MixerChannel::Bgm);
  return heard_volume(a.mixer, MixerChannel::Bgm);
}

TEST(BgmSyscalls, CaseTable) {
  // A case gives its title, the script era, the number within the group, the arguments, a setup
  // step or nullptr, the expected result and a check or nullptr. In eras 0 and 1 sound has no slot
  // argument and plays in slot 0; from era 2 on it takes slot, file, flags and fade time.
  const std::vector<SoundCase> cases = {
      // 0x00 sound
      {"-1 stops both slots first, then slot 0; BGM.CSV start", "2", 0x00, {-1, kFileM01, 1, 0}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         // Slot 1 is silent although the new music goes to slot 0, which is the difference from -2
         // in the next case. Flag 1 gives the loop.
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m01 v=10000 loop"}));
         EXPECT_EQ(a.bgm_names, (Names{{0, "m01"}}));
         EXPECT_EQ(a.bgm_file_args, (Args{{0, kFileM01}}));
         EXPECT_EQ(a.mixer.voice_position_ms(bgm_h(0)), 500u);  // the row's start frame
         EXPECT_EQ(a.current_bgm(), "m01");
       }},
      {"-2 stops nothing and uses slot 0", "2", 0x00, {-2, kFileM01, 0, 0}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m01 v=10000", "1:old v=10000 loop"}));
         EXPECT_EQ(a.bgm_names, (Names{{0, "m01"}, {1, "old"}}));
         EXPECT_EQ(a.bgm_file_args, (Args{{0, kFileM01}, {1, 9}}));
       }},
      {"slot 3 is slot 1; flags 4 fades in", "2", 0x00, {3, kFileM01, 5, 2000}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // Flags 5 are 1 (loop) plus 4 (fade in). No audio has been pulled since the start, so the
         // 2000 ms fade still stands at 0. Without a fade time, flag 4 has no effect and the music
         // starts at full volume.
         EXPECT_EQ(bgm_voices(a), (Voices{"1:m01 v=0 loop"}));
         EXPECT_EQ(a.current_bgm_slot, 1);
       }},
      {"flags 4 without a fade argument", "2", 0x00, {0, kFileM01, 4}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(bgm_voices(a), (Voices{"0:m01 v=10000"})); }},
      {"Era0 (file, 1, 2000) fades in and does not loop", "0", 0x00, {kFileM01, 1, 2000}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(bgm_voices(a), (Voices{"0:m01 v=0"})); }},
      {"Era1 (file, 0, 2000, 1): no fade, loops", "1", 0x00, {kFileM01, 0, 2000, 1}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(bgm_voices(a), (Voices{"0:m01 v=10000 loop"})); }},
      {"a file beyond FILE.DAT plays nothing, records the empty name and the raw argument", "2", 0x00,
       {0, 100, 1, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // Nothing plays, yet the slot gets both records. The empty name and the raw 100 replace
         // whatever the slot held before.
         EXPECT_TRUE(bgm_voices(a).empty());
         EXPECT_EQ(a.bgm_names, (Names{{0, ""}}));
         EXPECT_EQ(a.bgm_file_args, (Args{{0, 100}}));
       }},
      {"a name that does not load leaves the slot's music playing", "2", 0x00, {1, kFileNothing, 0, 0}, two_playing,
       kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=10000 loop", "1:old v=10000 loop"}));
         // The recorded name now differs from the music heard in slot 1, which is still "old".
         // bgm_names tells what was last asked for, not what is sounding.
         EXPECT_EQ(a.bgm_names, (Names{{0, "m00"}, {1, "nothing"}}));
       }},
      {"a string register names the file", "3b", 0x00, {0, kRegM01, 0, 0, 0, 0, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m01 v=10000"}));
         // The argument is stored as the script passed it, as a register reference, and not as the
         // name or file number it leads to.
         EXPECT_EQ(a.bgm_file_args, (Args{{0, kRegM01}}));
       }},
      // 0x01 bgm_stop
      {"no argument stops all", "2", 0x01, {}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(bgm_voices(a).empty());
         EXPECT_TRUE(a.bgm_names.empty() && a.bgm_file_args.empty());
       }},
      {"one argument fades all out", "2", 0x01, {500}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         // A fading stop drops the records at once while both voices are still sounding. They
         // leave the mixer when the fade has run out, which the pull of 510 ms covers with 10 ms
         // to spare.
         EXPECT_EQ(bgm_voices(a).size(), 2u);
         EXPECT_TRUE(a.bgm_names.empty() && a.bgm_file_args.empty());
         pull_ms(a.mixer, 510);
         EXPECT_TRUE(bgm_voices(a).empty());
       }},
      {"(-1, 0) stops all", "2", 0x01, {-1, 0}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(bgm_voices(a).empty());
         EXPECT_TRUE(a.bgm_names.empty());
       }},
      {"(1, 0) stops slot 1 only", "2", 0x01, {1, 0}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         // Slot 0 keeps its voice, its name and its file argument; a stop with a slot number must
         // not touch the other slot's records.
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=10000 loop"}));
         EXPECT_EQ(a.bgm_names, (Names{{0, "m00"}}));
         EXPECT_EQ(a.bgm_file_args, (Args{{0, 8}}));
       }},
      {"(3, 300) fades slot 1 out", "2", 0x01, {3, 300}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(a.bgm_names, (Names{{0, "m00"}}));
         pull_ms(a.mixer, 310);
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=10000 loop"}));
       }},
      // 0x02 bgm_set_volume, 0x03 bgm_get_volume
      {"150 % is 10000", "2", 0x02, {150}, [](AudioState& a) { a.bgm_volume = 100; }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.bgm_volume, 10000u); }},
      {"-5 % is 0", "2", 0x02, {-5}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // The script's percentage is limited to 0..100 and stored times 100, so -5 gives 0 and
         // 150 gives 10000. Reading back divides by 100 and truncates: a stored 4099 returns 40.
         EXPECT_EQ(a.bgm_volume, 0u);
         EXPECT_EQ(heard_bgm(a), 0u);
       }},
      {"60 % with a host factor of 5000 is heard at 3000", "2", 0x02, {60},
       [](AudioState& a) { a.host_bgm_factor = 5000; }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(heard_bgm(a), 3000u); }},
      {"get volume", "2", 0x03, {}, [](AudioState& a) { a.bgm_volume = 4099; }, rv(40), nullptr},
      // 0x04 bgm_get_auto_volume
      {"auto volume after construction", "2", 0x04, {}, nullptr, rv(5000), nullptr},
      // 0x05 bgm_set_volume_users
      {"(volume, fade 0) sets slot 0 at once", "2", 0x05, {5000, 0}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         // The number of arguments decides their meaning. Two are volume and fade for slot 0,
         // three are slot, volume and fade, so 5000 is a volume here and not a slot.
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=5000 loop", "1:old v=10000 loop"}));
       }},
      {"(slot, volume, 0)", "2", 0x05, {1, 3000, 0}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=10000 loop", "1:old v=3000 loop"}));
       }},
      {"(-1, volume, 0) sets every slot; -3 is full volume", "2", 0x05, {-1, -3, 0},
       [](AudioState& a) {
         two_playing(a);
         // Slot 0 is first brought down to 100 at once; at the starting 10000 the case would pass
         // even if the call did nothing. A negative volume means full here, unlike in
         // bgm_set_volume, where it gives 0.
         a.mixer.fade_voice(bgm_h(0), 100, 0, false);
       },
       kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=10000 loop", "1:old v=10000 loop"}));
       }},
      {"(volume, fade) fades and keeps playing", "2", 0x05, {0, 200}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         pull_ms(a.mixer, 250);
         // A voice faded to 0 goes on playing silently and can be faded up again. This separates
         // the call from bgm_stop, whose fade ends the voice.
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=0 loop", "1:old v=10000 loop"}));
       }},
      // 0x06 bgm_set_auto_volume, 0x0f mute_bgm_auto_volume
      {"() disables", "2", 0x06, {}, [](AudioState& a) { a.auto_volume_enabled = true; }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_FALSE(a.auto_volume_enabled); }},
      {"(1) enables at the stored level", "2", 0x06, {1}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // A single argument of 1 is a switch and not a level: the stored 5000 stays. Larger
         // values such as 7000 enable ducking and become the level themselves.
         EXPECT_TRUE(a.auto_volume_enabled);
         EXPECT_EQ(a.auto_volume_level, 5000u);
         speak(a);
         EXPECT_EQ(heard_bgm(a), 5000u);
       }},
      {"(7000) enables at 7000", "2", 0x06, {7000}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(a.auto_volume_enabled);
         EXPECT_EQ(a.auto_volume_level, 7000u);
       }},
      {"(0) disables and keeps the level", "2", 0x06, {0}, [](AudioState& a) { a.auto_volume_level = 6000; }, kCv,
       [](AudioState& a, const VmState&) {
         // The level survives being switched off, so a later (1) would duck to 6000 again.
         EXPECT_FALSE(a.auto_volume_enabled);
         EXPECT_EQ(a.auto_volume_level, 6000u);
       }},
      {"(1, -1) enables at 5000", "2", 0x06, {1, -1}, [](AudioState& a) { a.auto_volume_level = 6000; }, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(a.auto_volume_enabled);
         // With two arguments the first is the switch and the second the level. A level of -1
         // selects 5000 and overrides the stored 6000.
         EXPECT_EQ(a.auto_volume_level, 5000u);
       }},
      {"(0, 20000) disables, level 10000", "2", 0x06, {0, 20000}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_FALSE(a.auto_volume_enabled);
         // The level is limited and stored even though the same call disables ducking.
         EXPECT_EQ(a.auto_volume_level, 10000u);
       }},
      {"muted ducking leaves the music whole and keeps the level", "2", 0x0f, {1},
       [](AudioState& a) {
         a.auto_volume_enabled = true;
         a.auto_volume_level = 3000;
         // The duck level is already active in the mixer before the call, so the mute must take it
         // back there. Setting the field alone would leave the music at 3000.
         a.apply_duck_volume();
       },
       kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(a.auto_volume_muted);
         EXPECT_EQ(a.auto_volume_level, 3000u);
         speak(a);
         EXPECT_EQ(heard_bgm(a), 10000u);
       }},
      // 0x07 bgm_pause
      {"() pauses a playing slot 0", "2", 0x07, {}, two_playing, kCv,
       [](AudioState& a, const VmState&) {
         // Without arguments the call toggles slot 0: a playing voice is paused, and the next case
         // starts from a paused one and expects state 1, playing. State 2 is paused.
         EXPECT_EQ(bgm_voices(a), (Voices{"0:m00 v=10000 paused loop", "1:old v=10000 loop"}));
       }},
      {"() resumes a paused slot 0", "2", 0x07, {},
       [](AudioState& a) {
         two_playing(a);
         a.mixer.set_voice_paused(bgm_h(0), true);
       },
       kCv, [](AudioState& a, const VmState&) { EXPECT_EQ(a.mixer.voice_state(bgm_h(0)), 1); }},
      {"(1, 1) pauses slot 1", "2", 0x07, {1, 1}, two_playing, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.mixer.voice_state(bgm_h(1)), 2); }},
      // 0x08 get_bgm_filename
      {"(1, register 3) while slot 1 is idle writes the empty text", "2", 0x08, {1, 3},
       [](AudioState& a) {
         // Slot 1 has a name and a file argument on record but no voice, so the result is 0 and
         // the text is empty. Register 3 holds "m01" before the call, which makes the empty text
         // proof of a write.
         a.bgm_names[1] = "kept";
         a.bgm_file_args[1] = 4;
       },
       rv(0), [](AudioState&, const VmState& vm) { EXPECT_EQ(vm.string_vars.at(3), ""); }},
      {"(0, str(5)) while slot 0 plays", "2", 0x08, {0, 0x10000005}, two_playing, rv(8),
       [](AudioState&, const VmState& vm) { EXPECT_EQ(vm.string_vars.at(5), "m00"); }},
      {"a paused slot is not playing", "2", 0x08, {0, 5},
       [](AudioState& a) {
         // Pausing is enough to lose both the name and the file argument in the answer. The
         // register is given as plain 5 here and as 0x10000005 in the case above, and both reach
         // string register 5.
         two_playing(a);
         a.mixer.set_voice_paused(bgm_h(0), true);
       },
       rv(0), [](AudioState&, const VmState& vm) { EXPECT_EQ(vm.string_vars.at(5), ""); }},
      {"register 256 writes nothing", "2", 0x08, {0, 256}, two_playing, rv(8),
       [](AudioState&, const VmState& vm) { EXPECT_EQ(vm.string_vars.size(), 32u); }},
      {"a negative register writes nothing", "2", 0x08, {1, -2}, two_playing, rv(9),
       [](AudioState&, const VmState& vm) { EXPECT_EQ(vm.string_vars.at(3), "m01"); }},
      // 0x09 bgm_load, 0x0a bgm_play2
      {"load (slot, file, looping, volume)", "2", 0x09, {3, kFileM01, 1, 5000, 0}, nullptr, rv(1),
       [](AudioState& a, const VmState&) {
         // Slot 3 is folded to 1 here just as when playing. Loading fills loaded_bgm and starts no
         // voice; when the call leaves out the volume, 0 is stored and not full volume.
         ASSERT_EQ(a.loaded_bgm.size(), 1u);
         const PreloadedSound& p = a.loaded_bgm.at(1);
         EXPECT_EQ(p.name, "m01");
         EXPECT_EQ(p.volume, 5000u);
         EXPECT_TRUE(p.looping);
         EXPECT_TRUE(bgm_voices(a).empty());
       }},
      {"load with 3 arguments stores volume 0", "2", 0x09, {0, kFileM01, 0}, nullptr, rv(1),
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.loaded_bgm.at(0).volume, 0u); }},
      {"load of a missing file", "2", 0x09, {0, kFileNothing, 0, 100}, nullptr, rv(0),
       [](AudioState& a, const VmState&) { EXPECT_TRUE(a.loaded_bgm.empty()); }},
      {"play2 takes the preload", "2", 0x0a, {1, 0, 0},
       [](AudioState& a) {
         // play2 gets a slot and no file, so it has no new file argument to record. The old 7 must
         // still be there afterwards, although the name changes.
         a.bgm_file_args[1] = 7;
         a.loaded_bgm[1] = {"m01", make_constant_sound(kTestRate, kTestRate, 5), 4000, true};
       },
       rv(1),
       [](AudioState& a, const VmState&) {
         // Volume and loop come from the preload and not from the arguments of play2. Starting it
         // also removes the entry, so a second play2 of this slot would find nothing.
         EXPECT_EQ(bgm_voices(a), (Voices{"1:m01 v=4000 loop"}));
         EXPECT_EQ(a.mixer.voice_position_ms(bgm_h(1)), 500u);  // the BGM.CSV row of its name
         EXPECT_TRUE(a.loaded_bgm.empty());
         EXPECT_EQ(a.bgm_names, (Names{{1, "m01"}}));
         EXPECT_EQ(a.current_bgm_slot, 1);
         EXPECT_EQ(a.bgm_file_args, (Args{{1, 7}}));  // not changed
       }},
      {"play2 of an empty slot", "2", 0x0a, {1, 0, 0}, nullptr, rv(1),
       [](AudioState& a, const VmState&) {
         // The call returns 1 although nothing was started: the result is the slot number and says
         // nothing about success. The current slot stays 0, since an empty preload changes no
         // state.
         EXPECT_TRUE(bgm_voices(a).empty());
         EXPECT_TRUE(a.bgm_names.empty());
         EXPECT_EQ(a.current_bgm_slot, 0);
       }},
      // 0x0b..0x0e master volume and mutes
      {"master volume 50 %", "2", 0x0b, {50}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(a.master_volume, 5000u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Se), 5000u);
       }},
      {"get master volume", "2", 0x0c, {}, [](AudioState& a) { a.master_volume = 7000; }, rv(70), nullptr},
      {"mute master volume", "2", 0x0d, {1}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(a.master_muted);
         EXPECT_TRUE(a.mixer.master_muted());
         // Muting silences the output without pausing the mixer, so positions and fades go on
         // running.
         EXPECT_FALSE(a.mixer.paused());
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Se), 0u);
       }},
      {"unmute master volume", "2", 0x0d, {0}, [](AudioState& a) { a.mixer.set_master_muted(true); }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_FALSE(a.mixer.master_muted()); }},
      {"bgm mute", "2", 0x0e, {7}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // Any nonzero argument such as 7 mutes. SE must stay at full volume, which tells this
         // mute from the master mute.
         EXPECT_TRUE(a.bgm_muted);
         EXPECT_EQ(heard_bgm(a), 0u);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Se), 10000u);
       }},
      // 0x10..0x13 queries
      {"status of a playing slot", "3b", 0x10, {0}, two_playing, rv(1), nullptr},
      {"status of a paused slot", "3b", 0x10, {},
       [](AudioState& a) {
         two_playing(a);
         a.mixer.set_voice_paused(bgm_h(0), true);
       },
       rv(2), nullptr},
      {"status of an idle slot", "3b", 0x10, {1}, nullptr, rv(0), nullptr},
      {"position", "3b", 0x11, {1, 0},
       [](AudioState& a) {
         two_playing(a);
         // The position moves with the audio pulled from the mixer and not with real time, so 250
         // ms pulled gives exactly 250.
         pull_ms(a.mixer, 250);
       },
       rv(250), nullptr},
      {"current slot", "3b", 0x12, {}, [](AudioState& a) { a.current_bgm_slot = 1; }, rv(1), nullptr},
      {"sound_read_reg", "3b", 0x13, {1, 2, 3}, nullptr, rv(0), nullptr},
      // 0x14, 0x1b channel mapping
      {"(3, 2) in mode 2", "3b", 0x14, {3, 2}, nullptr, rv(0x30002), nullptr},
      {"(3, 2) in mode 1", "3b", 0x14, {3, 2}, [](AudioState& a) { a.channel_mapping_mode = 1; }, rv(0x20002), nullptr},
      {"(3, 2) in mode 0", "3b", 0x1b, {3, 2}, [](AudioState& a) { a.channel_mapping_mode = 0; }, rv(0x30002), nullptr},
      {"(9, 70000) in mode 2: channel 6, index cut to 16 bits", "3b", 0x1b, {9, 70000}, nullptr, rv(0x61170), nullptr},
      {"(-4) in mode 2", "3b", 0x14, {-4}, nullptr, rv(0), nullptr},
      // not handled
      {"0x15", "3b", 0x15, {}, nullptr, C::continue_with(0), nullptr},
      {"0x1c", "3b", 0x1c, {}, nullptr, C::continue_with(0), nullptr},
      {"0x40", "2", 0x40, {1}, two_playing, C::continue_with(0),
       [](AudioState& a, const VmState&) { EXPECT_EQ(bgm_voices(a).size(), 2u); }},
  };
  // The numbers 0x15, 0x1c and 0x40 at the end of the table continue with 0 and change nothing;
  // two voices are still playing after 0x40.
  run_sound_cases(0x04, cases);
}

TEST(BgmSyscalls, ChannelMappingTables) {
  struct Case {
    std::uint8_t mode;
    std::vector<std::int32_t> m;  // for c = 0..7
  };
  // Mode 0 counts up from 1 and stays at 3, mode 1 reorders the channels and gives 5 from channel
  // 5 on, and mode 2 passes the number through up to 6. Channel 7 lies past the last mixer channel
  // and tests that upper limit.
  const Case cases[] = {{0, {1, 2, 3, 3, 3, 3, 3, 3}}, {1, {5, 1, 3, 2, 4, 5, 5, 5}}, {2, {0, 1, 2, 3, 4, 5, 6, 6}}};
  for (const Case& c : cases) {
    for (std::int32_t ch = 0; ch < 8; ++ch) {
      const std::int32_t m = c.m[static_cast<std::size_t>(ch)];
      // The result holds the channel in the upper half and the index in the lower 16 bits. Channel
      // 9 with index 70000 in mode 2 becomes 0x61170: 9 is limited to 6, and 70000 - 65536 is
      // 4464, or 0x1170.
      EXPECT_EQ(map_sound_channel(c.mode, ch, 5), m << 16 | 5) << int(c.mode) << " " << ch;
    }
  }
}

// play_bgm, shared with the restore of a save: the BGM.CSV row wins over the file's own loop, the
// name is recorded when nothing loads.
TEST(BgmSyscalls, PlayBgmLoopPointsAndRecordedNames) {
  Mixer m(kTestRate);
  AudioState a(m);
  MemoryFileSource files;
  // A "BGM " header: loop from byte 400 (100 stereo frames) to the end.
  std::vector<std::uint8_t> looped = {'B', 'G', 'M', ' ', 0x90, 0x01, 0, 0, 0, 0, 0, 0};
  // One second of sound follows the 12 header bytes. Both files have the same content, so any
  // difference in their loops comes from the BGM.CSV row.
  const auto wav = tone_wav(kTestRate);
  looped.insert(looped.end(), wav.begin(), wav.end());
  files.add("bgm/own.wav", looped);
  files.add("bgm/row.wav", looped);
  files.add("BGM.CSV", "row,4410,4410,0\n");
  ASSERT_EQ(a.load_bgm_table(&files), 1u);
  // The requested volume 20000 is limited to 10000. The return value is the slot used, which is
  // why slot 5 in the next call gives 1.
  EXPECT_EQ(a.play_bgm(&files, 0, "own", true, 0, 20000), 0);
  EXPECT_EQ(a.play_bgm(&files, 5, "row", true, 0, 6000), 1);
  EXPECT_EQ(a.mixer.voice_position_ms(bgm_h(0)), 0u);
  EXPECT_EQ(a.mixer.voice_position_ms(bgm_h(1)), 100u);  // 4410 frames
  EXPECT_EQ(channel_voices(m, MixerChannel::Bgm), (Voices{"0:own v=10000 loop", "1:row v=6000 loop"}));
  // Past the end, each wraps to its own loop start: the file's 100 frames, the row's 4410.
  pull_ms(m, 1100);
  // 1100 ms run 100 ms past the end of the one-second sound. "own" continues from 100 frames,
  // about 2 ms, and reaches 102. "row" began at 100 ms, so it runs 200 ms over and continues from
  // 100 ms to 300.
  EXPECT_NEAR(static_cast<double>(a.mixer.voice_position_ms(bgm_h(0))), 102, 1);
  EXPECT_NEAR(static_cast<double>(a.mixer.voice_position_ms(bgm_h(1))), 300, 1);
  // Slot -3 counts as slot 0. The load fails, but the name is recorded and current_bgm_slot moves
  // from 1 back to 0, while "own" keeps playing in that slot.
  EXPECT_EQ(a.play_bgm(&files, -3, "gone", false, 0, 10000), 0);
  EXPECT_EQ(a.bgm_names, (Names{{0, "gone"}, {1, "row"}}));
  EXPECT_EQ(a.current_bgm_slot, 0);
  EXPECT_EQ(channel_voices(m, MixerChannel::Bgm).size(), 2u);
}

TEST(BgmSyscalls, APreloadSurvivesAReset) {
  Mixer m(kTestRate);
  AudioState a(m);
  const auto files = sound_game_files();
  SoundRunner run(a, files.get());
  // Both calls work on the same AudioState, with the reset between them standing for a change of
  // script.
  EXPECT_EQ(run.call("2", 0x04, 0x09, {0, kFileM01, 1, 10000, 0}, false, kSoundPrelude), rv(1));
  a.reset();
  // The result 0 is just the slot number and would be the same with the preload gone. The voice
  // check below is what proves that the sound, its volume and its loop flag came through the
  // reset.
  EXPECT_EQ(run.call("2", 0x04, 0x0a, {0, 0, 0}, false, kSoundPrelude), rv(0));
  EXPECT_EQ(channel_voices(m, MixerChannel::Bgm), (Voices{"0:m01 v=10000 loop"}));
}

}  // namespace
}  // namespace quibrel
