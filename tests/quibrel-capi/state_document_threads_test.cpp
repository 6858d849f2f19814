// The engine-state document is built on the host's thread while the host's audio thread pulls
// through the runtime's copy of the mixer handle. Meant for ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quibrel-archive/game_dir.h"
#include "quibrel-asm/assembler.h"
#include "quibrel-audio/mixer_helpers.h"
#include "quibrel-audio/sounds.h"
#include "quibrel-capi/runtime.h"

namespace quibrel::capi {
namespace {

TEST(StateDocumentThreads, BuiltWhileTheHostPullsAudio) {
  test::TempGameDir dir;
  auto game = qasm::assemble(".era 2\nloop:\n    add r1, r1, 1\n    jmp loop\n");
  ASSERT_TRUE(game);
  ASSERT_TRUE(qasm::write_game_files(*game, dir.path() / "game"));
  const std::string game_root = (dir.path() / "game").string();
  const std::string save_root = (dir.path() / "save").string();
  RuntimeConfig config;
  config.game_root = game_root.c_str();
  config.save_root = save_root.c_str();
  config.audio_sample_rate = 44100;
  auto rt = EngineRuntime::create(&config, nullptr);
  ASSERT_TRUE(rt);
  ASSERT_EQ(rt->start(), kPluginOk) << rt->last_error();
  Mixer& engine_mixer = rt->engine().mixer;
  ASSERT_TRUE(engine_mixer.play_on_channel(MixerChannel::Bgm, test::make_constant_sound(44100, 44100, 500),
                                           test::named("bgm\\title.ogg", true)));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(engine_mixer.play_on_channel(MixerChannel::Se, test::make_constant_sound(4410, 44100, 100),
                                             test::named("se/s" + std::to_string(i), true)));
  }

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> pulled{0};
  std::thread audio([&] {
    std::vector<std::int16_t> buf(2 * 256);
    // A host's audio thread pulls a buffer at a time, with a pause between; a loop that never
    // lets go of the mixer would starve the document builder under the sanitizer.
    while (!stop.load()) {
      pulled += rt->pull_audio(buf.data(), 256);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::uint64_t last_frames = 0;
  for (int i = 0; i < 100; ++i) {
    const auto doc = nlohmann::json::parse(rt->diagnostics_text());
    const std::uint64_t frames = doc["audio_frames"];
    EXPECT_GE(frames, last_frames);
    last_frames = frames;
    EXPECT_EQ(doc["bgm_name"], "bgm/title.ogg");
    EXPECT_EQ(doc["engineSpecific"]["audio"]["active_channel_count"], 7);
    if (i % 20 == 0) {
      EXPECT_EQ(rt->tick(1.0 / 60), kPluginData);
    }
  }
  stop = true;
  audio.join();
  EXPECT_GT(pulled.load(), 0u);
}

}  // namespace
}  // namespace quibrel::capi
