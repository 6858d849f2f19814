// Voice syscall group 0x0d through scripts: one case table over every number, then the mix-list
// lookup of play_voice.
#include <gtest/gtest.h>

#include "quibrel-core/path.h"
#include "quibrel-engine/audio_sys/sound_harness.h"
#include "quibrel-test/recording_file_source.h"

namespace quibrel {
namespace {

using namespace test;

using Names = SlotNames;
using Voices = std::vector<std::string>;

// Checks the voice and BGV syscalls by what they leave behind: the sounds on two mixer channels,
// the names and settings kept in AudioState, and the outcome handed back to the script. A row of
// the case table may seed a state, then makes one call and passes the state to its check. Sounds
// and recorded names are separate state and can disagree on purpose, as after a fade, so many
// checks look at both. The second test skips the syscall layer and calls play_voice with a
// recording file source, to see which mix lists are looked for and in which order.
Voices voices(AudioState& a) { return channel_voices(a.mixer, MixerChannel::Voice); }
// Background voices sit on the ExtraA channel, apart from speech, so a voice call that touched
// them would show up here and not in voices().
Voices bgvs(AudioState& a) { return channel_voices(a.mixer, MixerChannel::ExtraA); }

// Starting a sound reaches only the mixer, so the names are written by hand. The voice_stop rows
// need both, to tell a stopped sound from a forgotten name.
void two_speaking(AudioState& a) {
  start(a.mixer, voice_h(0), "x");
  start(a.mixer, voice_h(1), "y");
  a.pending_voices = {{0, "x"}, {1, "y"}};
}

// The last argument of start() makes the sounds loop, which is why the listings below end in
// "loop". Slot 3 is also the one that the raw id 67 lands on.
void two_bgvs(AudioState& a) {
  start(a.mixer, bgv_h(3), "p", true);
  start(a.mixer, bgv_h(4), "q", true);
  a.bgv_names = {{3, "p"}, {4, "q"}};
}

// The returned check holds its own copy of p, because it runs after this function has returned.
std::function<void(AudioState&, const VmState&)> percent_is(std::uint32_t p) {
  return [p](AudioState& a, const VmState&) { EXPECT_EQ(a.voice_percent, p); };
}

TEST(VoiceSyscalls, CaseTable) {
  // A row reads: label, version string, syscall number, script arguments, setup, expected outcome,
  // check. A nullptr setup starts from the plain state, and a nullptr check compares the outcome
  // alone. The trailing true in one voice_wait row turns skipping on.
  const std::vector<SoundCase> cases = {
      // 0x00 sys_0d_00 / play_voice
      {"a mix list plays its files on consecutive slots", "2", 0x00, {2, kFileKana, 10000, 0}, nullptr, rv(2),
       [](AudioState& a, const VmState&) {
         // Each file takes the base slot plus its place in the list: 2+0, 2+1 and 2+2. The call
         // returns the slot of the first file played.
         EXPECT_EQ(voices(a), (Voices{"2:a v=10000", "3:b v=10000", "4:c v=10000"}));
         EXPECT_EQ(a.pending_voices, (Names{{2, "a"}, {3, "b"}, {4, "c"}}));
       }},
      {"base 6: the third file wraps to slot 0", "2", 0x00, {6, kFileKana, 10000, 0}, nullptr, rv(6),
       [](AudioState& a, const VmState&) {
         // There are eight voice slots, so 6+2 wraps to 0. The listing is in slot order, which
         // puts c first although it is last in the list.
         EXPECT_EQ(voices(a), (Voices{"0:c v=10000", "6:a v=10000", "7:b v=10000"}));
       }},
      {"a disabled second file is skipped but counted", "2", 0x00, {1, kFileKana, 10000, 0},
       [](AudioState& a) { a.voice_info[4] = {"B", 10000, false}; }, rv(1),
       [](AudioState& a, const VmState&) {
         // The skipped file still uses up its slot: a goes to 1+0, b would have had 1+1, and c
         // gets 1+2 = 3. The info entry is found by its name "B" whatever the case; its key 4
         // plays no part. In the next row the base -5 counts as 0, so b lands on slot 1.
         EXPECT_EQ(voices(a), (Voices{"1:a v=10000", "3:c v=10000"}));
         // A file switched off through its info entry leaves no name behind, unlike one that fails
         // to load.
         EXPECT_EQ(a.pending_voices, (Names{{1, "a"}, {3, "c"}}));
       }},
      {"a disabled first file: the result is the second's slot", "2", 0x00, {-5, kFileKana, 10000, 0},
       [](AudioState& a) { a.voice_info[4] = {"A", 10000, false}; }, rv(1),
       [](AudioState& a, const VmState&) { EXPECT_EQ(voices(a), (Voices{"1:b v=10000", "2:c v=10000"})); }},
      {"5000 x an info volume of 8000 plays at 4000", "2", 0x00, {0, kFileV01, 5000, 0},
       [](AudioState& a) { a.voice_info[1] = {"V0", 8000, true}; }, rv(0),
       [](AudioState& a, const VmState&) { EXPECT_EQ(voices(a), (Voices{"0:v01 v=4000"})); }},
      {"two arguments play at full volume", "2", 0x00, {9, kFileV01}, nullptr, rv(1),
       [](AudioState& a, const VmState&) { EXPECT_EQ(voices(a), (Voices{"1:v01 v=10000"})); }},
      {"a voice that does not load is still recorded", "2", 0x00, {3, kFileNothing, -1, 0},
       [](AudioState& a) { start(a.mixer, voice_h(3), "older"); }, rv(3),
       [](AudioState& a, const VmState&) {
         // The failed load does not clear the slot, so the older sound keeps playing there.
         EXPECT_EQ(voices(a), (Voices{"3:older v=10000"}));
         // The name is recorded whether or not a sound came of it, so slot 3 now names one voice
         // while the mixer plays another.
         EXPECT_EQ(a.pending_voices, (Names{{3, "nothing"}}));
       }},
      {"voices disabled", "2", 0x00, {0, kFileV01, 10000, 0}, [](AudioState& a) { a.voice_enabled = false; }, rv(-1),
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(voices(a).empty());
         // The global switch stops the call before anything is recorded, and the result is -1
         // instead of a slot.
         EXPECT_TRUE(a.pending_voices.empty());
       }},
      {"the empty name", "2", 0x00, {0, 100, 10000, 0}, nullptr, rv(-1),
       [](AudioState& a, const VmState&) { EXPECT_TRUE(a.pending_voices.empty()); }},
      // 0x01 voice_stop
      {"() stops every voice and forgets them", "2", 0x01, {}, two_speaking, kCv,
       [](AudioState& a, const VmState&) {
         // With no arguments both the sounds and their names go at once.
         EXPECT_TRUE(voices(a).empty());
         EXPECT_TRUE(a.pending_voices.empty());
       }},
      {"(500) fades every voice out and keeps the names", "2", 0x01, {500}, two_speaking, kCv,
       [](AudioState& a, const VmState&) {
         // The fade needs mixer time to pass, so straight after the call both sounds are still
         // there.
         EXPECT_EQ(voices(a).size(), 2u);
         EXPECT_EQ(a.pending_voices.size(), 2u);
         // 510 ms is just past the 500 ms fade, so both voices have ended by then.
         pull_ms(a.mixer, 510);
         EXPECT_TRUE(voices(a).empty());
       }},
      {"(0) stops at once and forgets", "2", 0x01, {0}, two_speaking, kCv,
       [](AudioState& a, const VmState&) {
         // A lone argument is the fade time, not a slot: 0 means no fade, and it acts like the
         // call without arguments.
         EXPECT_TRUE(voices(a).empty());
         EXPECT_TRUE(a.pending_voices.empty());
       }},
      {"(-1, 0) stops every voice and keeps the names", "2", 0x01, {-1, 0}, two_speaking, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(voices(a).empty());
         // With two arguments the first is the slot, -1 meaning all of them. This form keeps the
         // names even without a fade, where (0) drops them.
         EXPECT_EQ(a.pending_voices.size(), 2u);
       }},
      {"(9, 0) stops slot 1", "2", 0x01, {9, 0}, two_speaking, kCv,
       [](AudioState& a, const VmState&) {
         // 9 wraps to slot 1 (9 - 8), so only y stops.
         EXPECT_EQ(voices(a), (Voices{"0:x v=10000"}));
         // The stopped voice's name stays as well, so pending_voices cannot be read as a list of
         // what is sounding.
         EXPECT_EQ(a.pending_voices.size(), 2u);
       }},
      {"(1, 100) fades slot 1", "2", 0x01, {1, 100}, two_speaking, kCv,
       [](AudioState& a, const VmState&) {
         pull_ms(a.mixer, 110);
         EXPECT_EQ(voices(a), (Voices{"0:x v=10000"}));
       }},
      // 0x02, 0x03 volume
      {"40 % with a host factor of 5000", "2", 0x02, {40}, [](AudioState& a) { a.host_voice_factor = 5000; }, kCv,
       [](AudioState& a, const VmState&) {
         // The script's percentage is stored out of 10000, without the host factor: 40 * 100 =
         // 4000.
         EXPECT_EQ(a.voice_volume, 4000u);
         // The host factor comes in only on the way to the mixer: 4000 * 5000 / 10000 = 2000.
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Voice), 2000u);
       }},
      {"voice_get_volume", "2", 0x03, {}, [](AudioState& a) { a.voice_volume = 3000; }, rv(30), nullptr},
      // 0x04..0x07, 0x0b, 0x0c settings
      {"set_voice_info", "2", 0x04, {1, kTextB, 5000, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(a.voice_info.at(1).name, "B");
         EXPECT_EQ(a.voice_info.at(1).volume, 5000u);
         // The fourth argument is the enabled flag, and 0 switches the entry off.
         EXPECT_FALSE(a.voice_info.at(1).enabled);
       }},
      {"set_voice_info with 2 arguments", "2", 0x04, {1, kTextB}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // A missing volume is stored as 0, not as full volume, while a missing enabled flag
         // counts as on. play_voice differs: its missing volume means 10000.
         EXPECT_EQ(a.voice_info.at(1).volume, 0u);
         EXPECT_TRUE(a.voice_info.at(1).enabled);
       }},
      {"voice_enable (id, 0)", "2", 0x05, {6, 0, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_FALSE(a.voice_info.at(6).enabled);
         // The call had to create the entry, and a new entry starts at full volume. Switching a
         // voice off therefore does not leave it silent once it is enabled again.
         EXPECT_EQ(a.voice_info.at(6).volume, 10000u);
       }},
      {"voice_enable (id)", "2", 0x05, {6}, [](AudioState& a) { a.voice_info[6].enabled = true; }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_FALSE(a.voice_info.at(6).enabled); }},
      {"is_voice_enable without an entry", "2", 0x06, {6}, nullptr, rv(1), nullptr},
      {"is_voice_enable of a disabled entry", "2", 0x06, {6}, [](AudioState& a) { a.voice_info[6].enabled = false; },
       rv(0), nullptr},
      {"sys_0d_07", "2", 0x07, {42}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.voice_value, 42); }},
      {"get_voice_ex_volume without an entry", "2", 0x0b, {2}, nullptr, rv(10000), nullptr},
      {"set_voice_ex_volume then get", "2", 0x0c, {2, 20000, 0}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         // 20000 is capped at 10000.
         EXPECT_EQ(a.voice_info.at(2).volume, 10000u);
         // The trailing 0 is not taken as an enabled flag, so the entry stays on.
         EXPECT_TRUE(a.voice_info.at(2).enabled);
       }},
      {"set_voice_ex_volume with one argument stores 0", "2", 0x0c, {2}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.voice_info.at(2).volume, 0u); }},
      // 0x08 bgv_play
      {"(slot, file) loops", "2", 0x08, {3, kFileV01}, nullptr, rv(3),
       [](AudioState& a, const VmState&) {
         // Without a third argument the sound loops; the next row passes 0 there and gets a single
         // play that starts at volume 0 because of its 300 ms fade-in.
         EXPECT_EQ(bgvs(a), (Voices{"3:v01 v=10000 loop"}));
         EXPECT_EQ(a.bgv_names, (Names{{3, "v01"}}));
       }},
      {"(67, file, 0, 300): slot 3, once, fading in", "2", 0x08, {67, kFileV01, 0, 300}, nullptr, rv(3),
       [](AudioState& a, const VmState&) { EXPECT_EQ(bgvs(a), (Voices{"3:v01 v=0"})); }},
      {"disabled for the raw id: nothing plays, the slot returns", "2", 0x08, {67, kFileV01, 1, 0},
       [](AudioState& a) { a.bgv_enabled[67] = false; }, rv(3),
       [](AudioState& a, const VmState&) {
         // The enabled flag is looked up under 67 as passed, while the returned slot is the
         // wrapped 3.
         EXPECT_TRUE(bgvs(a).empty());
         EXPECT_TRUE(a.bgv_names.empty());
       }},
      {"disabled for another id", "2", 0x08, {67, kFileV01, 1, 0},
       [](AudioState& a) {
         // None of these three settings may hold a BGV back: a flag under the wrapped slot 3
         // instead of the raw 67, the speech switch, and a voice info entry whose name "V" begins
         // the file name v01, as "V0" does in the volume row above.
         a.bgv_enabled[3] = false;
         a.voice_enabled = false;
         a.voice_info[1] = {"V", 0, false};
       },
       rv(3), [](AudioState& a, const VmState&) { EXPECT_EQ(bgvs(a), (Voices{"3:v01 v=10000 loop"})); }},
      {"a missing file is not recorded", "2", 0x08, {5, kFileNothing, 1, 0}, nullptr, rv(5),
       [](AudioState& a, const VmState&) { EXPECT_TRUE(a.bgv_names.empty()); }},
      // 0x09 bgv_stop
      {"() stops all", "2", 0x09, {}, two_bgvs, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(bgvs(a).empty());
         EXPECT_TRUE(a.bgv_names.empty());
       }},
      {"(200) fades all", "2", 0x09, {200}, two_bgvs, kCv,
       [](AudioState& a, const VmState&) {
         // The names go as soon as the fade starts, while the sounds are still in the mixer.
         // voice_stop with a fade keeps its names instead.
         EXPECT_TRUE(a.bgv_names.empty());
         EXPECT_EQ(bgvs(a).size(), 2u);
         pull_ms(a.mixer, 210);
         EXPECT_TRUE(bgvs(a).empty());
       }},
      {"(-1, 0) stops all", "2", 0x09, {-1, 0}, two_bgvs, kCv,
       [](AudioState& a, const VmState&) { EXPECT_TRUE(bgvs(a).empty()); }},
      {"(67, 0) stops slot 3", "2", 0x09, {67, 0}, two_bgvs, kCv,
       [](AudioState& a, const VmState&) {
         // 67 wraps to slot 3, so only p stops and its name goes with it.
         EXPECT_EQ(bgvs(a), (Voices{"4:q v=10000 loop"}));
         EXPECT_EQ(a.bgv_names, (Names{{4, "q"}}));
       }},
      {"(4, 100) fades slot 4", "2", 0x09, {4, 100}, two_bgvs, kCv,
       [](AudioState& a, const VmState&) {
         // Slot 4 is forgotten at once, though its sound lasts until the 100 ms fade has run.
         EXPECT_EQ(a.bgv_names, (Names{{3, "p"}}));
         pull_ms(a.mixer, 110);
         EXPECT_EQ(bgvs(a), (Voices{"3:p v=10000 loop"}));
       }},
      // 0x0a bgv_enable, 0x0d voice_check_enable, autopan
      {"bgv_enable (id, 1)", "2", 0x0a, {5, 1}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.bgv_enabled, (std::map<std::int32_t, bool>{{5, true}})); }},
      {"bgv_enable (id)", "2", 0x0a, {5}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.bgv_enabled, (std::map<std::int32_t, bool>{{5, false}})); }},
      {"voice_check_enable ()", "2", 0x0d, {}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_FALSE(a.voice_enabled); }},
      {"voice_check_enable (1)", "2", 0x0d, {1}, [](AudioState& a) { a.voice_enabled = false; }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_TRUE(a.voice_enabled); }},
      {"voice_autopan_initialize", "2", 0x0e, {1}, nullptr, kCv, nullptr},
      {"voice_autopan_enable", "2", 0x0f, {1}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_TRUE(a.voice_autopan); }},
      {"set_voice_autopan", "2", 0x10, {1, 2, 3, 4}, nullptr, kCv, nullptr},
      {"is_voice_autopan_enable", "2", 0x11, {}, [](AudioState& a) { a.voice_autopan = true; }, rv(1), nullptr},
      // 0x12 voice_wait
      {"() waits for slot 0", "2", 0x12, {}, two_speaking, kWait, nullptr},
      {"(9) waits for slot 1", "2", 0x12, {9}, two_speaking, kWait, nullptr},
      {"(2) does not wait for other slots", "2", 0x12, {2}, two_speaking, kCv, nullptr},
      {"(-1) waits for any voice", "2", 0x12, {-1}, [](AudioState& a) { start(a.mixer, voice_h(7), "z"); }, kWait,
       nullptr},
      {"a paused voice does not count", "2", 0x12, {-1},
       [](AudioState& a) {
         start(a.mixer, voice_h(7), "z");
         // The sound still holds its slot but cannot end while paused, so a wait for any voice
         // must pass over it.
         a.mixer.set_voice_paused(voice_h(7), true);
       },
       kCv, nullptr},
      {"never while skipping", "2", 0x12, {}, two_speaking, kCv, nullptr, true},
      // 0x13..0x18 BGV pause, mute, volume; voice mute
      {"bgv_pause (67, 1)", "2", 0x13, {67, 1, 0}, two_bgvs, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.mixer.voice_state(bgv_h(3)), 2); }},
      {"bgv_pause () resumes slot 0", "2", 0x13, {},
       [](AudioState& a) {
         start(a.mixer, bgv_h(0), "p");
         // The sound is paused beforehand so that the call without arguments has something to
         // resume; state 1 afterwards stands against the 2 of the paused row above.
         a.mixer.set_voice_paused(bgv_h(0), true);
       },
       kCv, [](AudioState& a, const VmState&) { EXPECT_EQ(a.mixer.voice_state(bgv_h(0)), 1); }},
      {"bgv_mute", "2", 0x14, {1}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(a.bgv_muted);
         // Muting shows as a heard volume of 0 on the BGV channel, beside the flag kept in the
         // state.
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::ExtraA), 0u);
       }},
      {"set_bgv_volume follows the host SE factor", "2", 0x15, {50}, [](AudioState& a) { a.host_se_factor = 5000; },
       kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_EQ(a.bgv_volume, 5000u);
         // BGV has no host factor of its own and takes that of the sound effects: 5000 * 5000 /
         // 10000 = 2500.
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::ExtraA), 2500u);
         // The SE channel shows the host factor alone, so the BGV volume has not leaked into it.
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Se), 5000u);
       }},
      {"get_bgv_volume", "2", 0x16, {}, [](AudioState& a) { a.bgv_volume = 800; }, rv(8), nullptr},
      {"set_bgv_auto_volume (x, volume)", "2", 0x17, {1, 3000}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.bgv_auto_volume, 3000u); }},
      {"set_bgv_auto_volume (volume)", "2", 0x17, {4000}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.bgv_auto_volume, 4000u); }},
      {"set_bgv_auto_volume ()", "2", 0x17, {}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.bgv_auto_volume, 0u); }},
      {"set_bgv_auto_volume (x, -1)", "2", 0x17, {1, -1}, [](AudioState& a) { a.bgv_auto_volume = 5; }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.bgv_auto_volume, 10000u); }},
      {"voice_mute", "2", 0x18, {1}, nullptr, kCv,
       [](AudioState& a, const VmState&) {
         EXPECT_TRUE(a.voice_muted);
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::Voice), 0u);
         // Muting speech leaves the background voices at full volume.
         EXPECT_EQ(heard_volume(a.mixer, MixerChannel::ExtraA), 10000u);
       }},
      // 0x19..0x1e stored values
      {"voice_call", "2", 0x19, {7, 1, 2, 3}, nullptr, kCv,
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.pending_voice_call, std::optional<std::int32_t>(7)); }},
      {"voice_call_clear", "2", 0x1a, {0}, [](AudioState& a) { a.pending_voice_call = 3; }, kCv,
       [](AudioState& a, const VmState&) { EXPECT_FALSE(a.pending_voice_call); }},
      {"sys_0d_1b 10", "3b", 0x1b, {10}, nullptr, kCv, percent_is(50)},
      {"sys_0d_1b 49", "3b", 0x1b, {49}, nullptr, kCv, percent_is(50)},
      {"sys_0d_1b 50", "3b", 0x1b, {50}, nullptr, kCv, percent_is(50)},
      {"sys_0d_1b 120", "3b", 0x1b, {120}, nullptr, kCv, percent_is(120)},
      {"sys_0d_1b 500", "3b", 0x1b, {500}, nullptr, kCv, percent_is(200)},
      {"sys_0d_1b ()", "3b", 0x1b, {}, [](AudioState& a) { a.voice_percent = 150; }, kCv, percent_is(50)},
      {"sys_0d_1c", "3b", 0x1c, {}, [](AudioState& a) { a.voice_percent = 130; }, rv(130), nullptr},
      {"sys_0d_1d while a voice speaks", "3b", 0x1d, {}, two_speaking, rv(1), nullptr},
      {"sys_0d_1d while the voices are paused", "3b", 0x1d, {},
       [](AudioState& a) {
         start(a.mixer, voice_h(2), "z");
         // Paused voices do not count as speaking, the same rule that voice_wait follows.
         a.mixer.set_voice_paused(voice_h(2), true);
       },
       rv(0), nullptr},
      {"sys_0d_1e", "3b", 0x1e, {}, [](AudioState& a) { a.voice_value = -9; }, rv(-9), nullptr},
      {"0x1f is not handled", "3b", 0x1f, {}, two_speaking, C::continue_with(0),
       [](AudioState& a, const VmState&) { EXPECT_EQ(a.pending_voices.size(), 2u); }},
  };
  run_sound_cases(0x0d, cases);
}

// Calls play_voice directly and pins down the search: name.mix, then data/name.mix, then the bare
// name as a single voice.
TEST(VoiceSyscalls, MixListLookup) {
  struct Case {
    const char* what;
    const char* name;
    // Files added on top of the stock ones, for this case only.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extra;
    std::vector<std::string> probes;  // the .mix candidates asked for with exists()
    Names pending;
  };
  // These 32 zero bytes parse as a list without names, which sends the search on to the next
  // candidate. The 33 bytes in the last row do not parse at all.
  const std::vector<std::uint8_t> empty_list(32, 0);
  const Case cases[] = {
      {"name.mix", "kana", {}, {"kana.mix"}, {{0, "a"}, {1, "b"}, {2, "c"}}},
      {"data/name.mix", "tada", {{"data/tada.mix", mix_list({"v01", "c"})}}, {"tada.mix", "data/tada.mix"},
       {{0, "v01"}, {1, "c"}}},
      {"a name ending in .mix is the list itself", " kana.MIX ", {}, {"kana.MIX"}, {{0, "a"}, {1, "b"}, {2, "c"}}},
      {"no list: the name alone", "v01", {}, {"v01.mix", "data/v01.mix"}, {{0, "v01"}}},
      {"a list of no names gives way to the next one", "void",
       {{"void.mix", empty_list}, {"data/void.mix", mix_list({"a"})}},
       {"void.mix", "data/void.mix"}, {{0, "a"}}},
      {"a list that does not parse falls back", "odd", {{"odd.mix", std::vector<std::uint8_t>(33, 'x')}},
       {"odd.mix", "data/odd.mix"}, {{0, "odd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set of files for each case keeps one case's lists from being found by the next.
    auto inner = sound_game_files();
    for (const auto& [n, b] : c.extra) inner->add(n, b);
    // The wrapper notes each request before the inner source is asked, so inner has to outlive it.
    RecordingFileSource files(*inner);
    Mixer m(kTestRate);
    AudioState a(m);
    EXPECT_EQ(a.play_voice(&files, 0, c.name, 10000), 0);
    std::vector<std::string> probes;
    for (const std::string& r : files.requests) {
      // Lookups for the sound files themselves are dropped. The ending is compared in lower case
      // because "kana.MIX" is asked for as the script spelled it.
      if (r.rfind("exists ", 0) == 0 && ascii_lowercase(r).ends_with(".mix")) {
        // "exists " is seven characters long, so "exists kana.mix" leaves "kana.mix".
        probes.push_back(r.substr(7));
      }
    }
    // Comparing whole vectors also fixes the order and shows that the search ends at the first
    // usable list.
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(a.pending_voices, c.pending);
  }
  // Without files: the name alone, recorded.
  Mixer m(kTestRate);
  AudioState a(m);
  // kana is a mix list in the stock files, but with no source it cannot be opened, so the name is
  // kept whole on slot 5.
  EXPECT_EQ(a.play_voice(nullptr, 5, "kana", 10000), 5);
  EXPECT_EQ(a.pending_voices, (Names{{5, "kana"}}));
}

}  // namespace
}  // namespace quibrel
