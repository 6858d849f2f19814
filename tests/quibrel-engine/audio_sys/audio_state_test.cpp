// AudioState: initial values, volumes, the current BGM, the voice stop at message advance, the
// reset and the settings lookup; SoundCache: the sound loader and its cache.
#include "quibrel-engine/audio_sys/audio_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "quibrel-engine/audio_sys/sound_harness.h"
#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/vfs.h"
#include "quibrel-test/recording_file_source.h"

namespace quibrel {
namespace {

using namespace test;

// Volumes and factors count 10000 as full, while voice_percent counts 100. The bgm_syscalls tests
// lean on these defaults too: a case without a setup step starts from exactly this state.
TEST(AudioState, StartsWithItsInitialValues) {
  Mixer m(kTestRate);
  AudioState a(m);
  // The tests start sounds through m and let AudioState act through a.mixer, so both must refer to
  // one mixer. With a separate mixer behind a.mixer, the later checks would look at the wrong
  // voices.
  EXPECT_TRUE(a.mixer.same_mixer(m));
  EXPECT_EQ(a.master_volume, 10000u);
  EXPECT_EQ(a.bgm_volume, 10000u);
  EXPECT_EQ(a.se_volume, 10000u);
  EXPECT_EQ(a.voice_volume, 10000u);
  EXPECT_EQ(a.bgv_volume, 10000u);
  EXPECT_EQ(a.bgv_auto_volume, 10000u);
  EXPECT_EQ(a.auto_volume_level, 5000u);
  EXPECT_EQ(a.voice_percent, 100u);
  EXPECT_EQ(a.voice_value, 0);
  EXPECT_EQ(a.host_bgm_factor, 10000u);
  EXPECT_EQ(a.host_se_factor, 10000u);
  EXPECT_EQ(a.host_voice_factor, 10000u);
  EXPECT_EQ(a.current_bgm_slot, 0);
  EXPECT_TRUE(a.voice_enabled);
  EXPECT_TRUE(a.stop_voices_on_advance);
  EXPECT_FALSE(a.master_muted || a.bgm_muted || a.auto_volume_enabled || a.auto_volume_muted || a.se_muted ||
               a.voice_muted || a.voice_autopan || a.bgv_muted);
  EXPECT_EQ(a.channel_mapping_mode, 2);
  EXPECT_FALSE(a.pending_voice_call);
  EXPECT_FALSE(a.se_wait);
  EXPECT_EQ(a.cache_bytes, 0u);
  EXPECT_EQ(a.use_counter, 0u);
  EXPECT_TRUE(a.sound_cache.empty() && a.bgm_names.empty() && a.loaded_se.empty() && a.pending_voices.empty());
  EXPECT_EQ(a.sound_table.size(), 0u);
}

// Each channel is heard at script volume times host factor divided by 10000. In the second case
// the host factor 5000 halves se 8000 to 4000 on channels 1 and 4 and bgv 6000 to 3000 on channel
// 5. Channels 0 and 6 have no script volume here and show the bare host factor, 5000. Voice (2)
// and BGM (3) have their own factors and stay at 10000.
TEST(AudioState, ChannelVolumesCombineScriptAndHostVolumes) {
  struct Case {
    const char* what;
    std::function<void(AudioState&)> set;
    std::array<std::uint32_t, kMixerChannelCount> heard;  // channels 0..6
  };
  const Case cases[] = {
      {"defaults", [](AudioState&) {}, {10000, 10000, 10000, 10000, 10000, 10000, 10000}},
      {"host SE 50, se 8000, bgv 6000",
       [](AudioState& a) {
         a.se_volume = 8000;
         a.bgv_volume = 6000;
         a.host_se_factor = 5000;
       },
       {5000, 4000, 10000, 10000, 4000, 3000, 5000}},
      {"host BGM 50, bgm 60 %", [](AudioState& a) {
         a.bgm_volume = 6000;
         a.host_bgm_factor = 5000;
       }, {10000, 10000, 10000, 3000, 10000, 10000, 10000}},
      {"host voice 40", [](AudioState& a) { a.host_voice_factor = 4000; },
       {10000, 10000, 4000, 10000, 10000, 10000, 10000}},
      {"stored values above 10000 count as 10000", [](AudioState& a) {
         // Both operands are limited before the multiplication. Limiting just the product would
         // not do: 20000 x 2500 / 10000 is 5000, while the voice channel must come out at 2500.
         a.bgm_volume = 70000;
         a.host_bgm_factor = 0xFFFFFFFFu;
         a.voice_volume = 20000;
         a.host_voice_factor = 2500;
       }, {10000, 10000, 2500, 10000, 10000, 10000, 10000}},
      {"truncating: 3333 x 3333 / 10000 = 1110", [](AudioState& a) {
         // The product is 11108889, and dividing by 10000 leaves 1110.8889, so rounding to nearest
         // would fail here with 1111.
         a.voice_volume = 3333;
         a.host_voice_factor = 3333;
       }, {10000, 10000, 1110, 10000, 10000, 10000, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mixer m(kTestRate);
    AudioState a(m);
    c.set(a);
    // The setup steps write plain fields; these calls combine them with the host factors and hand
    // the results to the mixer. All three are needed to cover the seven channels, because BGM, the
    // SE group and voice are applied separately.
    a.apply_bgm_volume();
    a.apply_se_volumes();
    a.apply_voice_volume();
    for (std::size_t ch = 0; ch < kMixerChannelCount; ++ch) {
      EXPECT_EQ(heard_volume(m, static_cast<MixerChannel>(ch)), c.heard[ch]) << "channel " << ch;
    }
  }
}

// The duck level reaches the music when ducking is enabled and not muted. In the other
// combinations BGM stays at 10000 although a level of 3000 is stored.
TEST(AudioState, DuckLevelOnlyWhenEnabledAndNotMuted) {
  struct Case {
    bool enabled, muted;
    std::uint32_t level, heard_bgm;
  };
  // The last row stores a level above full volume: 12000 is limited to 10000, so ducking can lower
  // the music but not raise it.
  const Case cases[] = {{false, false, 3000, 10000}, {true, false, 3000, 3000}, {true, true, 3000, 10000},
                        {true, false, 12000, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << c.muted << c.level);
    Mixer m(kTestRate);
    AudioState a(m);
    a.auto_volume_enabled = c.enabled;
    a.auto_volume_muted = c.muted;
    a.auto_volume_level = c.level;
    a.apply_duck_volume();
    // A silent voice speaks: the music under it is ducked.
    ASSERT_TRUE(m.play_at(voice_h(3), make_constant_sound(64, kTestRate, 0), {}));
    EXPECT_EQ(heard_volume(m, MixerChannel::Bgm), c.heard_bgm);
  }
}

// The name comes from the first source that has one: the playing voice itself, then bgm_names for
// current_bgm_slot, then bgm_names for the other slot. Without a BGM voice that is playing and not
// paused there is no name at all, whatever bgm_names holds.
TEST(AudioState, CurrentBgmOnlyWhileChannel3Plays) {
  Mixer m(kTestRate);
  AudioState a(m);
  EXPECT_EQ(a.current_bgm(), std::nullopt);
  a.bgm_names[1] = "recorded";
  EXPECT_EQ(a.current_bgm(), std::nullopt);  // a name, but nothing plays
  PlayParams p;
  // The voice's own name must win over the recorded one, which still stands under slot 1 at this
  // point.
  p.name = "bgm01";
  m.play_at(bgm_h(0), make_constant_sound(1000, kTestRate, 1), p);
  EXPECT_EQ(a.current_bgm(), "bgm01");
  m.set_voice_paused(bgm_h(0), true);
  EXPECT_EQ(a.current_bgm(), std::nullopt);  // paused: a save records no music
  m.set_voice_paused(bgm_h(0), false);
  // A voice without a name: the recorded name of the current slot, else of the other slot.
  m.stop_channel(MixerChannel::Bgm);
  // bgm_names has no entry for slot 0 yet, so the lookup falls through to slot 1 and finds
  // "recorded".
  m.play_at(bgm_h(0), make_constant_sound(1000, kTestRate, 1), {});
  EXPECT_EQ(a.current_bgm(), "recorded");
  a.bgm_names[0] = "slot0";
  EXPECT_EQ(a.current_bgm(), "slot0");
  // The voice still plays in slot 0. The fallback goes by current_bgm_slot and not by the slot of
  // the playing voice, so the answer changes without any change in the mixer.
  a.current_bgm_slot = 1;
  EXPECT_EQ(a.current_bgm(), "recorded");
}

// With the flag set, the call stops the voice channel and empties pending_voices. With it cleared,
// neither happens: the voice plays on and its entry stays, so the two remain in step.
TEST(AudioState, StopPendingVoicesFollowsTheFlag) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    Mixer m(kTestRate);
    AudioState a(m);
    a.stop_voices_on_advance = stop;
    m.play_at(voice_h(2), make_constant_sound(1000, kTestRate, 1), {});
    a.pending_voices[2] = "v01";
    a.stop_pending_voices();
    EXPECT_EQ(m.channel_is_playing(MixerChannel::Voice), !stop);
    EXPECT_EQ(a.pending_voices.empty(), stop);
  }
}

// The reset ends what is sounding and drops the names and waits tied to it. The cache, the BGM
// table, preloads, info tables, frequencies, switches and volumes stay as they are.
TEST(AudioState, ResetStopsEverythingAndKeepsWhatWasLoaded) {
  Mixer m(kTestRate);
  AudioState a(m);
  MemoryFileSource files;
  files.add("bgm/m01.wav", tone_wav(100));
  files.add("BGM.CSV", "m01,0,10,50\n");
  ASSERT_EQ(a.load_bgm_table(&files), 1u);
  const PcmSound s = a.load_sound(&files, "m01", kBgmFolders);
  ASSERT_TRUE(s);
  // The members are name, sound, volume and looping. All preloads here share the one decoded sound
  // with the cache.
  a.loaded_bgm[1] = {"m01", s, 5000, true};
  a.loaded_se[3] = {"m01", s, 10000, false};
  a.se_info[1] = {"BTN", 5000, true};
  a.voice_info[2] = {"V", 4000, false};
  a.se_frequencies[1] = 22050;
  a.bgv_enabled[4] = false;
  a.bgm_names[0] = "m01";
  a.bgm_file_args[0] = 7;
  a.pending_voices[0] = "v01";
  a.bgv_names[5] = "b01";
  a.se_wait = 3;
  // This value and the flag below differ from the initial 10000 and true; otherwise a reset that
  // restored the defaults would go unnoticed.
  a.bgm_volume = 4000;
  a.stop_voices_on_advance = false;
  // One voice on each of three channels, so that a reset stopping just the music would leave a
  // total above zero.
  m.play_at(bgm_h(0), s, {});
  m.play_at(se_h(4), s, {});
  m.play_at(bgv_h(9), s, {});

  a.reset();
  EXPECT_EQ(m.voice_list(100).total, 0u);
  EXPECT_TRUE(a.bgm_names.empty() && a.bgm_file_args.empty() && a.pending_voices.empty() && a.bgv_names.empty());
  EXPECT_FALSE(a.se_wait);  // a waiting se_play of the old script does not hold up the new one
  EXPECT_EQ(a.sound_cache.size(), 1u);
  EXPECT_EQ(a.sound_table.size(), 1u);
  EXPECT_EQ(a.loaded_bgm.size(), 1u);
  EXPECT_EQ(a.loaded_se.size(), 1u);
  EXPECT_EQ(a.se_info.size(), 1u);
  EXPECT_EQ(a.voice_info.size(), 1u);
  EXPECT_EQ(a.se_frequencies.size(), 1u);
  EXPECT_EQ(a.bgv_enabled.size(), 1u);
  EXPECT_EQ(a.bgm_volume, 4000u);
  EXPECT_FALSE(a.stop_voices_on_advance);
}

// An entry matches when its name is a prefix of the name looked up, ignoring case. The result is
// the entry's flag and volume, or (true, 10000) when nothing matches.
TEST(AudioState, FindSoundInfoByPrefix) {
  SoundInfoMap infos;
  EXPECT_EQ(find_sound_info(infos, "se01"), std::make_pair(true, 10000u));
  infos[5] = {"SE01A", 1000, true};
  infos[9] = {"", 2000, false};  // an empty name never matches
  // "se01" is shorter than "SE01A", so the entry is no prefix of it and the default comes back.
  // The reverse test, whether the entry starts with the name, would wrongly return 1000.
  EXPECT_EQ(find_sound_info(infos, "se01"), std::make_pair(true, 10000u));
  EXPECT_EQ(find_sound_info(infos, "se01a_x"), std::make_pair(true, 1000u));
  infos[7] = {"SE", 3000, false};
  for (const char* name : {"se01", "SEX", "Se"}) {
    EXPECT_EQ(find_sound_info(infos, name), std::make_pair(false, 3000u)) << name;
  }
  EXPECT_EQ(find_sound_info(infos, "s"), std::make_pair(true, 10000u));  // shorter than the entry
  // Several prefixes: the smallest id wins, every time.
  EXPECT_EQ(find_sound_info(infos, "se01a"), std::make_pair(true, 1000u));
  // The id decides, not the length of the match: "S" is the shortest of the three matching
  // prefixes and still wins, because 1 is below 5 and 7.
  infos[1] = {"S", 500, true};
  EXPECT_EQ(find_sound_info(infos, "se01a"), std::make_pair(true, 500u));
}

// ---- the sound loader and its cache ----

TEST(SoundCache, KeyIsTheTrimmedNameInUpperCase) {
  Mixer m(kTestRate);
  AudioState a(m);
  MemoryFileSource inner;
  inner.add("se/se01.wav", tone_wav(10));
  RecordingFileSource files(inner);
  // Spaces, tabs and the full-width space are trimmed from the ends. The file is then looked for
  // under the name as written, and the upper-case form serves as cache key.
  const PcmSound s = a.load_sound(&files, " \t se01\xE3\x80\x80 ", kSeFolders);  // ends in U+3000
  ASSERT_TRUE(s);
  EXPECT_EQ(files.reads(), (std::vector<std::string>{"se/se01.wav"}));
  ASSERT_EQ(a.sound_cache.size(), 1u);
  EXPECT_EQ(a.sound_cache.begin()->first, "SE01");
  EXPECT_EQ(a.cache_bytes, 40u);  // 10 stereo frames of 2 bytes
  // A hit needs no files, under any folder list.
  EXPECT_EQ(a.load_sound(nullptr, "Se01", kVoiceFolders), s);
  // The counter rises with the first load and again with the hit, and a hit also stamps its entry.
  // Eviction orders the entries by this stamp.
  EXPECT_EQ(a.use_counter, 2u);
  EXPECT_EQ(a.sound_cache.begin()->second.last_use, 2u);
  // On a miss a null file source gives a null sound, and so does a blank name even when there are
  // files.
  EXPECT_EQ(a.load_sound(nullptr, "se02", kSeFolders), nullptr);
  EXPECT_EQ(a.load_sound(&files, " \t", kSeFolders), nullptr);
}

TEST(SoundCache, CandidatesAreProbedInOrderAndOnlyTheHitIsRead) {
  struct Case {
    const char* name;
    SoundFolders folders;
    const char* present;  // the one file there is, or nullptr
    std::vector<std::string> probes;
    std::vector<std::string> reads;
  };
  // Each place is tried with the bare name, then .ogg, then .wav, beginning with no folder and
  // going on through the folder list. With bgm/m01.ogg present, the fifth probe hits and the
  // remaining four are not made. A name that already has an extension is tried once per place.
  const std::vector<std::string> m01 = {"m01", "m01.ogg", "m01.wav", "bgm/m01", "bgm/m01.ogg", "bgm/m01.wav",
                                        "wav/m01", "wav/m01.ogg", "wav/m01.wav"};
  const Case cases[] = {
      {"m01", kBgmFolders, nullptr, m01, {"m01"}},
      {"m01", kBgmFolders, "bgm/m01.ogg", {m01.begin(), m01.begin() + 5}, {"bgm/m01.ogg"}},
      {"a.ogg", kSeFolders, nullptr, {"a.ogg", "se/a.ogg", "wav/a.ogg", "sysse/a.ogg"}, {"a.ogg"}},
      {"a.ogg", kSeFolders, "sysse/a.ogg", {"a.ogg", "se/a.ogg", "wav/a.ogg", "sysse/a.ogg"}, {"sysse/a.ogg"}},
      {"v01", kVoiceFolders, "bgv/v01", {"v01", "v01.ogg", "v01.wav", "voice/v01", "voice/v01.ogg", "voice/v01.wav",
                                         "bgv/v01"}, {"bgv/v01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << (c.present ? c.present : "-"));
    Mixer m(kTestRate);
    AudioState a(m);
    MemoryFileSource inner;
    // The content must decode, since the loader would otherwise move on to the next candidate and
    // change the probe list. The file bgv/v01 has no extension and is still read as a WAV.
    if (c.present) inner.add(c.present, std::string(c.present).ends_with(".ogg") ? audio_fixture("vorbis.ogg")
                                                                                  : tone_wav(10));
    RecordingFileSource files(inner);
    EXPECT_EQ(a.load_sound(&files, c.name, c.folders) != nullptr, c.present != nullptr);
    std::vector<std::string> probes;
    for (const std::string& r : files.requests) {
      if (r.rfind("exists ", 0) == 0) probes.push_back(r.substr(7));
    }
    // When no candidate exists, the bare name is read all the same. That failing read is what
    // makes the file system report the name once as missing, instead of once per probe.
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(files.reads(), c.reads);
  }
}

TEST(SoundCache, AFileThatDoesNotDecodeGivesWayToTheNext) {
  Mixer m(kTestRate);
  AudioState a(m);
  MemoryFileSource files;
  files.add("m01.ogg", "not a sound at all");
  files.add("wav/m01", tone_wav(20));
  const PcmSound s = a.load_sound(&files, "m01", kBgmFolders);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->samples.size(), 40u);
  // A failed load leaves no entry behind, so the count below stays at the one sound that decoded.
  files.add("only.wav", "RIFF....WAVEjunk");
  EXPECT_EQ(a.load_sound(&files, "only", kSeFolders), nullptr);
  EXPECT_EQ(a.sound_cache.size(), 1u);
}

TEST(SoundCache, LongSoundsPlayButAreNotKept) {
  // The two lengths lie one stereo frame apart: 2097152 frames are 4,194,304 samples and are kept
  // at 8 MiB, while 2097153 frames give 4,194,306 samples and go past the limit. The caller
  // receives the sound in both cases.
  for (const auto& [frames, cached] : std::vector<std::pair<std::size_t, bool>>{{2097152, true}, {2097153, false}}) {
    SCOPED_TRACE(frames);
    Mixer m(kTestRate);
    AudioState a(m);
    MemoryFileSource files;
    files.add("long.wav", tone_wav(frames));
    const PcmSound s = a.load_sound(&files, "long", kBgmFolders);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->samples.size(), frames * 2);  // 4,194,304 is the largest sound kept
    EXPECT_EQ(a.sound_cache.size(), cached ? 1u : 0u);
    EXPECT_EQ(a.cache_bytes, cached ? frames * 4 : 0u);
  }
}

TEST(SoundCache, EvictsTheLeastRecentlyUsed) {
  Mixer m(kTestRate);
  AudioState a(m);
  MemoryFileSource files;
  for (int i = 0; i < 33; ++i) files.add(fmt::format("s{:02}.wav", i), tone_wav(4));
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(a.load_sound(&files, fmt::format("s{:02}", i), kSeFolders));
  EXPECT_EQ(a.sound_cache.size(), 32u);
  ASSERT_TRUE(a.load_sound(&files, "s00", kSeFolders));  // a hit: s00 is now the newest
  // Holding a second reference shows whether eviction lets go of the sound: the count is 2 while
  // the entry lives and must fall to 1 afterwards.
  const PcmSound kept = a.sound_cache.at("S01").sound;
  // The 33rd name exceeds the limit of 32 entries. Had the hit on s00 not renewed its stamp, S00
  // would be evicted here instead of S01.
  ASSERT_TRUE(a.load_sound(&files, "s32", kSeFolders));
  EXPECT_EQ(a.sound_cache.size(), 32u);
  EXPECT_TRUE(a.sound_cache.count("S00"));
  EXPECT_FALSE(a.sound_cache.count("S01"));  // the oldest went
  EXPECT_TRUE(a.sound_cache.count("S32"));
  EXPECT_EQ(a.cache_bytes, 32u * 16u);
  EXPECT_EQ(kept.use_count(), 1);  // evicted entries drop their reference

  // By bytes: 24 MiB at most.
  AudioState b(m);
  MemoryFileSource big;
  // One sound is 1572864 x 4 = 6,291,456 bytes and, at 3,145,728 samples, still short enough to be
  // kept. Four fill the byte limit exactly; the fifth would make 30 MiB, so B0 goes. Five entries
  // are far below 32, so the entry limit plays no part.
  for (int i = 0; i < 5; ++i) big.add(fmt::format("b{}.wav", i), tone_wav(1572864));  // 6 MiB each
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(b.load_sound(&big, fmt::format("b{}", i), kBgmFolders));
  EXPECT_EQ(b.sound_cache.size(), 4u);  // exactly 24 MiB fits
  ASSERT_TRUE(b.load_sound(&big, "b4", kBgmFolders));
  EXPECT_EQ(b.sound_cache.size(), 4u);
  EXPECT_FALSE(b.sound_cache.count("B0"));
  EXPECT_EQ(b.cache_bytes, 24u << 20);

  const std::uint64_t counter = b.use_counter;
  b.clear_cache();
  EXPECT_TRUE(b.sound_cache.empty());
  EXPECT_EQ(b.cache_bytes, 0u);
  EXPECT_EQ(b.use_counter, counter);
}

TEST(SoundCache, BgmTableFromTheFirstFileFound) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> files;
    std::uint64_t rows;
  };
  // The order is the root, then csv/, then data/, and the first file found supplies the whole
  // table. Rows are not merged: csv/ with one row wins over data/ with two. The first file row
  // also shows that a lower-case file name is found.
  const Case cases[] = {
      {{}, 0},
      {{{"data/bgm.csv", "a,0,1,2\nb,0,1,2\n"}}, 2},
      {{{"csv/BGM.CSV", "a,0,1,2\n"}, {"data/BGM.CSV", "a,0,1,2\nb,0,1,2\n"}}, 1},
      {{{"BGM.CSV", "a,0,1,2\nb,0,1,2\nc,0,1,2\n"}, {"csv/BGM.CSV", "a,0,1,2\n"}}, 3},
  };
  for (const Case& c : cases) {
    Mixer m(kTestRate);
    AudioState a(m);
    MemoryFileSource files;
    for (const auto& [n, t] : c.files) files.add(n, std::string_view(t));
    EXPECT_EQ(a.load_bgm_table(&files), c.rows);
    EXPECT_EQ(a.sound_table.size(), c.rows);
  }
  Mixer m(kTestRate);
  AudioState a(m);
  MemoryFileSource one;
  one.add("BGM.CSV", "a,0,1,2\n");
  ASSERT_EQ(a.load_bgm_table(&one), 1u);
  MemoryFileSource none;
  // A result of 0 reports that nothing was loaded, not that the table is empty; the row from the
  // earlier call is still there.
  EXPECT_EQ(a.load_bgm_table(&none), 0u);
  EXPECT_EQ(a.sound_table.size(), 1u);  // no file: the table stays
  EXPECT_EQ(a.load_bgm_table(nullptr), 0u);
}

// Through the game's file system: what reaches its ring of missing assets, and names that leave
// the game folder.
TEST(SoundCache, MissingAssetsAndNamesOutsideTheGame) {
  TempGameDir dir;
  dir.write("game/bgm/m01.wav", tone_wav(10));
  dir.write("game/voice/v01.wav", tone_wav(10));
  dir.write("x.wav", tone_wav(10));  // beside the game folder
  auto vfs = Vfs::open_game(dir.path() / "game");
  ASSERT_TRUE(vfs);
  Mixer m(kTestRate);
  AudioState a(m);
  EXPECT_TRUE(a.load_sound(vfs->get(), "m01", kBgmFolders));
  EXPECT_EQ(a.play_voice(vfs->get(), 0, "v01", 10000), 0);  // no .mix list for it
  // Both sounds were found after failed probes for other spellings, and the voice has no .mix
  // list. Neither may count as a missing asset.
  EXPECT_TRUE((*vfs)->missing_assets().empty());
  EXPECT_FALSE(a.load_sound(vfs->get(), "nowhere", kSeFolders));
  EXPECT_EQ((*vfs)->missing_assets(), (std::vector<std::string>{"nowhere"}));
  (*vfs)->clear_missing_assets();
  const std::string absolute = (dir.path() / "x.wav").string();
  // x.wav exists and holds a valid sound, so a loader that followed "../x", with .wav added, or
  // the absolute path would return it.
  for (const std::string& outside : {std::string("../x"), std::string("../x.wav"), std::string("/etc/x"), absolute}) {
    EXPECT_FALSE(a.load_sound(vfs->get(), outside, kSeFolders)) << outside;
  }
  // The two entries are m01 and v01: play_voice loads through the same cache, and the refused
  // names added nothing.
  EXPECT_EQ(a.sound_cache.size(), 2u);
}

}  // namespace
}  // namespace quibrel
