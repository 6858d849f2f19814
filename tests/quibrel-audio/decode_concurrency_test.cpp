// Decoding from several threads at once gives what one thread gives (run under ThreadSanitizer
// with the mixer's concurrency test).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quibrel-audio/audio_files.h"
#include "quibrel-audio/decode.h"

namespace quibrel {
namespace {

TEST(DecodeConcurrency, ParallelCallsAgreeWithSequentialOnes) {
  struct Input {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> ext;
  };
  std::vector<Input> inputs;
  for (const char* f : {"pcm_s16.wav", "ima_sox.wav", "vorbis.ogg", "mp3_bare.mp3", "mp2.mp2", "theora_only.ogg"}) {
    inputs.push_back({test::audio_fixture(f), std::nullopt});
  }
  inputs.push_back({std::vector<std::uint8_t>(700, 'x'), std::string("wav")});
  inputs.push_back({std::vector<std::uint8_t>(700, 'y'), std::string("mp3")});
  // Folds a result into one comparable string: the error text on failure, or the sample count,
  // rate and a hash on success. Multiplying by 31 before each addition makes the hash depend on
  // sample order, and unsigned arithmetic wraps without undefined behaviour.
  auto describe = [](const Result<DecodedAudio>& r) {
    if (!r) return r.error().fmt();
    std::size_t sum = 0;
    for (std::int16_t v : r->samples) sum = sum * 31 + static_cast<std::uint16_t>(v);
    return std::to_string(r->samples.size()) + "/" + std::to_string(r->sample_rate) + "/" + std::to_string(sum);
  };
  std::vector<std::string> expected;
  for (const auto& in : inputs) {
    expected.push_back(describe(decode_audio_bytes(in.bytes, in.ext ? std::optional<std::string_view>(*in.ext)
                                                                     : std::nullopt)));
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  // Sized before any thread starts, so the outer vector is not reallocated and each thread can
  // append to its own element without a lock.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          // Thread t begins at input t, so different files tend to be decoded side by side instead
          // of the same one in step.
          const auto& in = inputs[(i + static_cast<std::size_t>(t)) % inputs.size()];
          seen[t].push_back(describe(
              decode_audio_bytes(in.bytes, in.ext ? std::optional<std::string_view>(*in.ext) : std::nullopt)));
        }
      }
    });
  }
  // The checks below read `seen` without a lock, which needs all writers to have finished.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), inputs.size() * kRounds);
    for (std::size_t k = 0; k < seen[t].size(); ++k) {
      // Undoes the rotation: with 8 inputs, result k = 9 of thread 3 belongs to input (1 + 3) % 8
      // = 4.
      EXPECT_EQ(seen[t][k], expected[(k % inputs.size() + static_cast<std::size_t>(t)) % inputs.size()]);
    }
  }
}

}  // namespace
}  // namespace quibrel
