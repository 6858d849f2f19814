// A decoded sound and its loop points: what the decoder produces and the mixer plays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quibrel {

// Playback start and loop region of a sound. With in_frames false the three values count bytes of
// 16-bit PCM at the sound's source channel count (one frame = 2 x channels bytes).
struct LoopPoints {
  std::uint32_t start = 0;
  std::uint32_t loop_start = 0;
  std::uint32_t loop_end = 0;  // 0 = end of the sound
  bool in_frames = false;

  bool operator==(const LoopPoints&) const = default;
};

// A whole decoded sound file.
struct DecodedAudio {
  std::vector<std::int16_t> samples;  // interleaved stereo: L, R, L, R ...
  std::optional<LoopPoints> loop_points;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;  // channel count of the source, at least 1
};

// A decoded sound shared between the sound cache and the mixer's voices.
using PcmSound = std::shared_ptr<const DecodedAudio>;

}  // namespace quibrel
