// The decoded sound of one decoder call.
#pragma once

#include <cstdint>
#include <vector>

namespace quibrel::wma {

struct WmaAudioBlock {
  std::vector<float> samples;  // interleaved: channel 0, channel 1, ... per sample instant
  std::uint32_t pts_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

}  // namespace quibrel::wma
