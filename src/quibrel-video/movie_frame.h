// The common form in which the container players hand out a movie: pictures as RGBA frames with a
// time, sound as interleaved stereo 16-bit chunks with a time and a sample rate. Times are
// milliseconds from the start of the movie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quibrel {

// One picture ready for display: width * height * 4 bytes, R, G, B, A, rows top to bottom.
struct VideoFrame {
  std::vector<std::uint8_t> rgba;
  std::uint64_t time_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decoded sound ready for the mixer: interleaved stereo samples (left, right, ...).
struct AudioChunk {
  std::vector<std::int16_t> samples;
  std::uint64_t time_ms = 0;
  std::uint32_t sample_rate = 0;
};

// The result of one decoding step: no frame means the movie has ended.
struct PlayerOutput {
  std::optional<VideoFrame> frame;
  std::vector<AudioChunk> audio;
};

// Sample rates the players hand to the mixer; sound declared outside them is not played (the
// mixer's resampling would make a huge chunk of a 1 Hz one).
inline constexpr std::uint32_t kMinMovieSampleRate = 4000;
inline constexpr std::uint32_t kMaxMovieSampleRate = 192000;
constexpr bool movie_sample_rate_ok(std::uint32_t rate) noexcept {
  return rate >= kMinMovieSampleRate && rate <= kMaxMovieSampleRate;
}

// The most sound (stereo 16-bit samples) a container player hands out in one call: sound stamped
// long before a picture is delivered over several calls rather than in one flood.
inline constexpr std::size_t kMaxMovieCallSamples = std::size_t{1} << 22;

// Interleaved float samples of `channels` channels (0 counts as 1) to interleaved stereo 16-bit:
// whole frames only, each sample clamped to -1..1, times 32767, rounded half away from zero (NaN
// gives 0); mono is written to both sides, further channels are dropped.
std::vector<std::int16_t> pcm_f32_to_stereo_i16(std::span<const float> samples, std::uint16_t channels);

}  // namespace quibrel
