// Pulls on one thread while others drive every control operation, the stream, the flags and
// the queries. Meant for ThreadSanitizer (label tsan), but checks its own invariants too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "quibrel-audio/mixer.h"
#include "quibrel-audio/sounds.h"

namespace quibrel {
namespace {

// Drives one Mixer from four threads and checks that the pulling thread never destroys a sound.
// Each thread uses its own copy of the mixer, and the copies share one state, so the original can
// be queried at the end. The puller sets stop when its run is over and the other three loop until
// then. Tracked sounds log the thread that deletes them; failures seen inside threads go into
// atomic flags that are asserted after the joins.
std::mutex g_destroy_mu;
std::vector<std::thread::id> g_destroyed_on;

// A sound whose destruction records the destroying thread.
PcmSound tracked_sound(std::size_t frames, std::uint32_t rate, std::int16_t amplitude, std::optional<LoopPoints> lp) {
  // The object is deleted by the custom deleter below, which is why it comes from a plain new.
  auto* a = new DecodedAudio;
  const auto base = test::make_sine_sound(frames, rate, 440.0, amplitude);
  a->samples = base->samples;
  a->sample_rate = rate;
  a->channels = 2;
  a->loop_points = lp;
  return PcmSound(a, [](const DecodedAudio* p) {
    {
      // The inner block ends the lock before the delete, so the mutex is held only for the log
      // entry.
      std::lock_guard<std::mutex> lock(g_destroy_mu);
      g_destroyed_on.push_back(std::this_thread::get_id());
    }
    delete p;
  });
}

TEST(MixerConcurrency, PullsAgainstEveryOperation) {
  Mixer mixer(44100);
  // Not a hard cap: pulling goes on past it while the controller is still below kMinOperations.
  constexpr int kMaxPulls = 20000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::atomic<bool> stop{false};
  std::atomic<int> pulls{0};
  std::atomic<int> operations{0};
  constexpr int kMinOperations = 20000;
  std::atomic<bool> bad_delta{false};
  std::atomic<bool> bad_sample{false};
  std::atomic<std::uint64_t> rendered_frames{0};
  // Needs no atomic: the puller writes it, and it is read only after join, which orders the two.
  std::thread::id pull_thread_id;

  std::thread puller([&] {
    pull_thread_id = std::this_thread::get_id();
    Mixer m = mixer;
    // 1024 samples are 512 stereo frames, the count each pull must return.
    std::vector<std::int16_t> buf(1024);
    // Bounded by the deadline; otherwise both sides get their share of the run.
    while ((pulls.load() < kMaxPulls || operations.load() < kMinOperations) &&
           std::chrono::steady_clock::now() < deadline) {
      const std::uint64_t before = m.frames_mixed();
      const std::size_t n = m.mix(buf);
      const std::uint64_t delta = m.frames_mixed() - before;  // only this thread adds to it
      // A halted pull still returns 512 but adds nothing to frames_mixed, so 0 and 512 are the two
      // valid deltas.
      if (n != 512 || (delta != 0 && delta != n)) bad_delta = true;
      // The output is clamped to -1..1 before scaling by 32767: -32768 never appears.
      for (std::int16_t v : buf) {
        if (v < -32767) bad_sample = true;
      }
      rendered_frames += delta;
      pulls.fetch_add(1);
    }
    // The other three loops end only on this flag; without it their joins would never return.
    stop = true;
  });

  std::thread controller([&] {
    Mixer m = mixer;
    // The fixed seed repeats the same random sequence in each run; thread timing and the number of
    // operations still vary.
    std::mt19937 rng(12345);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const auto stream = test::sine_samples(480, 48000, 300, 5000);
    while (!stop.load()) {
      const auto ch = static_cast<MixerChannel>(pick(7));
      // The channel sits in the upper 16 bits and the slot in the lower 16: draws of 3 and 5 give
      // 0x30005. Many draws may name a voice that is not playing, and the calls must cope with
      // that.
      const VoiceHandle h = (pick(8) << 16) | pick(70);
      switch (pick(20)) {
        case 0:
        case 1:
        case 2: {
          PlayParams p;
          p.name = pick(2) ? "name" : "";
          p.looping = pick(2) != 0;
          p.fade_in_ms = pick(3) * 10;
          p.volume = pick(12000);
          if (pick(3) == 0) p.loop_points = LoopPoints{pick(100), pick(2000), pick(3000), pick(2) != 0};
          // The reference is dropped right after the play: the mixer often holds the last one.
          m.play_on_channel(ch, tracked_sound(50 + pick(3000), 11025 * (1 + pick(4)), 3000, std::nullopt), p);
          break;
        }
        case 3: {
          PlayParams p;
          p.name = "at";
          m.play_at(h, tracked_sound(10 + pick(500), 44100, 2000, LoopPoints{0, 4, 0, false}), p);
          break;
        }
        case 4: m.stop_voice(h); break;
        case 5: m.stop_channel(ch); break;
        case 6: if (pick(10) == 0) m.stop_all(); break;
        case 7: m.fade_voice(h, pick(10001), pick(3) * 5, pick(2) != 0); break;
        case 8: m.fade_channel(ch, pick(10001), pick(3) * 5, pick(2) != 0); break;
        case 9: m.set_voice_paused(h, pick(2) != 0); break;
        case 10: (void)m.voice_state(h); break;
        case 11: m.set_channel_muted(ch, pick(4) == 0); break;
        case 12: (void)m.channel_is_playing(ch); break;
        case 13: m.set_volume(ch, pick(12000)); break;
        case 14: m.set_master_volume(5000 + pick(6000)); break;
        case 15: m.set_duck_volume(pick(10001)); break;
        case 16: (void)m.voice_position_ms(h); break;
        case 17: m.push_stream(stream, 48000); break;
        case 18: m.push_stream(stream, 44100); break;
        default: if (pick(5) == 0) m.clear_stream(); break;
      }
      operations.fetch_add(1);
    }
  });

  // A flag is turned on with a chance of one in four, so pulls can meet audible as well as
  // silenced states.
  std::thread flipper([&] {
    Mixer m = mixer;
    std::mt19937 rng(99);
    while (!stop.load()) {
      switch (rng() % 3) {
        case 0: m.set_paused(rng() % 4 == 0); break;
        case 1: m.set_master_muted(rng() % 4 == 0); break;
        default: m.set_halted(rng() % 4 == 0); break;
      }
      std::this_thread::yield();
    }
  });

  std::thread reader([&] {
    Mixer m = mixer;
    while (!stop.load()) {
      const VoiceList list = m.voice_list(8);
      // The list is cut to the 8 asked for, while total may be larger. A failure here is reported
      // through bad_delta as well.
      if (list.voices.size() > 8 || list.voices.size() > list.total) bad_delta = true;
      (void)m.current_bgm_name();
      std::this_thread::yield();
    }
  });

  puller.join();
  controller.join();
  flipper.join();
  reader.join();

  EXPECT_FALSE(bad_delta.load());
  EXPECT_FALSE(bad_sample.load());
  EXPECT_GT(pulls.load(), 0);
  EXPECT_GT(operations.load(), 0);
  EXPECT_EQ(mixer.frames_mixed(), rendered_frames.load());
  EXPECT_FALSE(mixer.poisoned());
  // Must come before the lock below: it may destroy the last sounds on this thread, and their
  // deleter takes the same non-recursive mutex.
  mixer.stop_all();
  std::lock_guard<std::mutex> lock(g_destroy_mu);
  // Without this check the loop below would pass on an empty log.
  EXPECT_GT(g_destroyed_on.size(), 0u);
  for (const auto& id : g_destroyed_on) ASSERT_NE(id, pull_thread_id);
}

}  // namespace
}  // namespace quibrel
