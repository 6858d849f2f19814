#include "quibrel-video/movie_frame.h"


namespace quibrel {
namespace {

// Clamped to -1..1 (NaN gives 0), times 32767, rounded half away from zero. The product of a
// float and 32767 is exact in double, so adding one half before truncating rounds exactly as
// std::round would; the result lies within -32767..32767.
std::int16_t to_i16(float v) noexcept {
  const double d = static_cast<double>(v);
  const double c = d >= -1.0 ? (d <= 1.0 ? d : 1.0) : (d < -1.0 ? -1.0 : 0.0);
  const double x = c * 32767.0;
  return static_cast<std::int16_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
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
