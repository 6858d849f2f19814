#include "quibrel-video/movie_frame.h"

#include <algorithm>

#include "quibrel-core/rounding.h"

namespace quibrel {
namespace {

std::int16_t to_i16(float v) noexcept {
  // std::clamp keeps a NaN; round_sat turns it into 0.
  const double c = std::clamp(static_cast<double>(v), -1.0, 1.0);
  return round_sat<std::int16_t>(c * 32767.0);
}

}  // namespace

std::vector<std::int16_t> pcm_f32_to_stereo_i16(std::span<const float> samples, std::uint16_t channels) {
  const std::size_t n = channels == 0 ? 1 : channels;
  const std::size_t frames = samples.size() / n;
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    out[2 * i] = to_i16(samples[i * n]);
    out[2 * i + 1] = n == 1 ? out[2 * i] : to_i16(samples[i * n + 1]);
  }
  return out;
}

}  // namespace quibrel
