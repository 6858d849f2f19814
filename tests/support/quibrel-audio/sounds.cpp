/*
 * Fills DecodedAudio objects with generated or given samples and returns them as shared PcmSound
 * handles. The generators write two interleaved samples per frame, whatever channel count is
 * recorded with them.
 */
#include "quibrel-audio/sounds.h"

#include <cmath>
#include <numbers>

namespace quibrel::test {

PcmSound make_sound(std::size_t frames, std::uint32_t rate, const std::function<std::int16_t(std::size_t)>& left,
                    const std::function<std::int16_t(std::size_t)>& right, std::uint16_t channels,
                    std::optional<LoopPoints> loop) {
  auto a = std::make_shared<DecodedAudio>();
  // The size does not depend on `channels`, which is only stored: a sound marked as having 1
  // channel still holds left and right samples.
  a->samples.resize(frames * 2);
  for (std::size_t k = 0; k < frames; ++k) {
    a->samples[2 * k] = left(k);
    a->samples[2 * k + 1] = right(k);
  }
  a->sample_rate = rate;
  a->channels = channels;
  a->loop_points = loop;
  return a;
}

PcmSound make_constant_sound(std::size_t frames, std::uint32_t rate, std::int16_t value, std::uint16_t channels,
                             std::optional<LoopPoints> loop) {
  auto f = [value](std::size_t) { return value; };
  return make_sound(frames, rate, f, f, channels, loop);
}

std::vector<std::int16_t> sine_samples(std::size_t frames, std::uint32_t rate, double hz, double amplitude) {
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t k = 0; k < frames; ++k) {
    // The phase starts at zero: at rate 48000 and 1000 Hz, frame 12 is a quarter period and
    // reaches the full amplitude. The amplitude must fit in 16 bits.
    const double v = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(k) / rate) * amplitude;
    out[2 * k] = static_cast<std::int16_t>(std::lround(v));
    // The right side carries half the level, which lets the two sides be told apart.
    out[2 * k + 1] = static_cast<std::int16_t>(std::lround(v * 0.5));
  }
  return out;
}

PcmSound make_sine_sound(std::size_t frames, std::uint32_t rate, double hz, double amplitude) {
  auto a = std::make_shared<DecodedAudio>();
  a->samples = sine_samples(frames, rate, hz, amplitude);
  // Replaces the half-level right side from sine_samples with a copy of the left.
  for (std::size_t k = 0; k < frames; ++k) a->samples[2 * k + 1] = a->samples[2 * k];
  a->sample_rate = rate;
  a->channels = 2;
  return a;
}

PcmSound make_raw_sound(std::vector<std::int16_t> samples, std::uint32_t rate, std::uint16_t channels) {
  auto a = std::make_shared<DecodedAudio>();
  // The samples are taken as given, and their number is not checked against the channel count.
  a->samples = std::move(samples);
  a->sample_rate = rate;
  a->channels = channels;
  return a;
}

}  // namespace quibrel::test
