// Sounds made in memory for the audio tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quibrel-audio/decoded_audio.h"

namespace quibrel::test {

// A stereo sound of `frames` frames whose frame k is (left(k), right(k)).
PcmSound make_sound(std::size_t frames, std::uint32_t rate, const std::function<std::int16_t(std::size_t)>& left,
                    const std::function<std::int16_t(std::size_t)>& right, std::uint16_t channels = 2,
                    std::optional<LoopPoints> loop = std::nullopt);

// Constant value on both sides.
PcmSound make_constant_sound(std::size_t frames, std::uint32_t rate, std::int16_t value, std::uint16_t channels = 2,
                             std::optional<LoopPoints> loop = std::nullopt);

// A sine of `hz` at `amplitude` (both sides equal).
PcmSound make_sine_sound(std::size_t frames, std::uint32_t rate, double hz, double amplitude);

// A sound with exactly these samples (may be odd or empty).
PcmSound make_raw_sound(std::vector<std::int16_t> samples, std::uint32_t rate, std::uint16_t channels = 2);

// Interleaved sine samples for stream pushes.
std::vector<std::int16_t> sine_samples(std::size_t frames, std::uint32_t rate, double hz, double amplitude);

}  // namespace quibrel::test
