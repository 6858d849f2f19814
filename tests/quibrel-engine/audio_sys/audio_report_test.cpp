// AudioReport: the audio section of the state report, and the short voice names it lists.
#include "quibrel-engine/audio_sys/audio_report.h"

#include <gtest/gtest.h>

#include "quibrel-engine/audio_sys/sound_harness.h"

namespace quibrel {
namespace {

using namespace test;

// Builds the JSON text expected for one channel. Doubled braces are literal braces to fmt. The
// keys stand in alphabetical order because nlohmann::json's default object sorts them, and the
// tests compare whole dumps as text. The label goes in unescaped, so it must hold no quotes or
// backslashes.
std::string row(std::string_view label, bool looping, bool paused, std::string_view pool, int slot, int volume) {
  return fmt::format(R"({{"label":"{}","looping":{},"paused":{},"pool":"{}","slot":{},"volume":{}}})", label, looping,
                     paused, pool, slot, volume);
}

// Without sounds the keys are all still present, holding zeros, empty strings and empty arrays.
TEST(AudioReport, NoSound) {
  Mixer m(kTestRate);
  AudioState a(m);
  const AudioReport r = a.report(32);
  EXPECT_EQ(r.voices_loaded, 0u);
  EXPECT_EQ(r.voices_playing, 0u);
  EXPECT_EQ(r.audio.dump(),
            R"({"active_channel_count":0,"active_voices":[],"bgm_name":"","cached_tracks":0,"channels":[],)"
            R"("mixed_frames":0})");
}

TEST(AudioReport, FortyVoicesListThirtyTwo) {
  Mixer m(kTestRate);
  AudioState a(m);
  // The voice pool starts first, yet the expected rows begin with the se pool, so the report's
  // order does not follow the start order.
  for (std::uint16_t s = 0; s < 8; ++s) start(m, voice_h(s), fmt::format("voice/v{}", s));
  for (std::uint16_t s = 0; s < 32; ++s) start(m, se_h(s), fmt::format("se{:02}", s), s == 5);
  m.set_voice_paused(se_h(7), true);
  m.fade_voice(se_h(9), 2500, 0, false);
  pull_ms(m, 10);
  const AudioReport r = a.report(32);
  EXPECT_EQ(r.voices_playing, 40u);
  std::string rows;
  for (int s = 0; s < 32; ++s) {
    // The paused slot 7 keeps its row and still counts among the 40 playing; slot 9 shows the
    // volume its fade set.
    rows += (s ? "," : "") + row(fmt::format("se{:02}", s), s == 5, s == 7, "se", s, s == 9 ? 2500 : 10000);
  }
  // The limit of 32 cuts the rows only: active_channel_count stays 40. The 10 ms pulled above give
  // 441 mixed frames, which is 44100 a second.
  EXPECT_EQ(r.audio.dump(), R"({"active_channel_count":40,"active_voices":[],"bgm_name":"","cached_tracks":0,)"
                            R"("channels":[)" + rows + R"(],"mixed_frames":441})");
  EXPECT_EQ(a.report(100).audio["channels"].size(), 40u);
  // Rows 0 to 31 are se slots 0 to 31 and rows 32 to 39 are voice slots 0 to 7, so index 39 is
  // voice slot 7.
  EXPECT_EQ(a.report(100).audio["channels"][39], nlohmann::json::parse(row("v7", false, false, "voice", 7, 10000)));
}

TEST(AudioReport, NamesLoseTheirFolders) {
  const auto files = sound_game_files();
  files->add("bgm/title.ogg", audio_fixture("vorbis.ogg"));
  files->add("voice/a/b01.wav", tone_wav(100));
  Mixer m(kTestRate);
  AudioState a(m);
  a.play_bgm(files.get(), 0, "bgm\\title.ogg", true, 0, 10000);
  EXPECT_EQ(a.play_voice(files.get(), 2, "voice/a/b01", 8000), 2);
  // Written straight into the map, these two start nothing in the mixer: active_voices gets three
  // names while channels has two rows. The name ending in a slash shortens to an empty string.
  a.pending_voices[5] = "voice\\a\\c02";
  a.pending_voices[6] = "voice/dir/";
  ASSERT_TRUE(a.load_sound(files.get(), "se01", kSeFolders));
  // This sound is handed over ready made and bypasses load_sound, so it raises voices_loaded but
  // not cached_tracks; m01 below counts in both.
  a.loaded_se[3] = {"se02", make_constant_sound(10, kTestRate, 1), 10000, false};
  a.loaded_bgm[0] = {"m01", a.load_sound(files.get(), "m01", kBgmFolders), 10000, true};
  const AudioReport r = a.report(32);
  EXPECT_EQ(r.voices_loaded, 6u);  // 4 cached (title, b01, se01, m01) + one preloaded BGM + one preloaded SE
  EXPECT_EQ(r.voices_playing, 2u);
  EXPECT_EQ(r.audio.dump(), R"({"active_channel_count":2,"active_voices":["b01","c02",""],"bgm_name":"title.ogg",)"
                            R"("cached_tracks":4,"channels":[)" + row("b01", false, false, "voice", 2, 8000) + "," +
                                row("title.ogg", true, false, "bgm", 0, 10000) + R"(],"mixed_frames":0})");
  // Both separators count, even mixed in one name, and the last one decides.
  EXPECT_EQ(short_sound_name("a\\b/c"), "c");
  EXPECT_EQ(short_sound_name("plain"), "plain");
  EXPECT_EQ(short_sound_name(""), "");
}

TEST(AudioReport, SixteenActiveVoicesAtMost) {
  Mixer m(kTestRate);
  AudioState a(m);
  std::vector<std::string> first16;
  for (std::uint16_t s = 0; s < 20; ++s) {
    // Inserted out of order: the map gives them in slot order.
    const std::uint16_t slot = static_cast<std::uint16_t>((s * 7) % 20);
    // 7 and 20 share no factor, so s * 7 % 20 hits each slot once, in the order 0, 7, 14, 1 and so
    // on.
    a.pending_voices[slot] = fmt::format("voice\\v{:02}", slot);
  }
  for (int s = 0; s < 16; ++s) first16.push_back(fmt::format("v{:02}", s));
  const AudioReport r = a.report(32);
  // The cap of 16 names is separate from the 32 passed to report: slots 16 to 19 drop out.
  EXPECT_EQ(r.audio["active_voices"], nlohmann::json(first16));

  auto names = active_voice_names(a.pending_voices);
  std::vector<std::string> walked;
  while (auto n = names.next()) walked.push_back(*n);
  EXPECT_EQ(walked, first16);
  EXPECT_EQ(names.next(), std::nullopt);  // stays at the end
  SlotNames none;
  EXPECT_EQ(active_voice_names(none).next(), std::nullopt);
}

// The report changes nothing, and the same scenario gives the same report and lookups each time.
TEST(AudioReport, OnlyReadsAndIsTheSameEveryRun) {
  // Each run builds its own files, mixer and state, so nothing carries over and equal results come
  // from equal input alone.
  auto scenario = [] {
    const auto files = sound_game_files();
    Mixer m(kTestRate);
    auto a = std::make_unique<AudioState>(m);
    a->voice_info[30] = {"V", 1000, true};
    a->voice_info[20] = {"V0", 2000, true};
    a->voice_info[10] = {"V01", 3000, true};
    a->play_voice(files.get(), 0, "kana", 10000);
    a->play_voice(files.get(), 4, "v01", 10000);
    const auto info = find_sound_info(a->voice_info, "v01");
    // Taken after the plays and the lookup, so only the two reports lie between this value and the
    // check below.
    const std::uint64_t counter = a->use_counter;
    const auto first = a->report(32);
    const auto second = a->report(32);
    EXPECT_EQ(first.audio, second.audio);
    EXPECT_EQ(a->use_counter, counter);
    EXPECT_EQ(a->pending_voices.size(), 4u);
    return std::make_pair(info, first.audio.dump());
  };
  const auto one = scenario();
  const auto two = scenario();
  EXPECT_EQ(one, two);
  // The lookup for "v01" gives 3000 from id 10, stored as "V01" and inserted last: neither letter
  // case nor insertion order matters.
  EXPECT_EQ(one.first, std::make_pair(true, 3000u));  // the smallest id among the matches
}

}  // namespace
}  // namespace quibrel
