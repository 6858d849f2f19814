// The WMV movie player on arbitrary bytes: the open, then every output until the end or an error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quibrel-video/wmv_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel;
  auto player = WmvPlayer::open(std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
  if (!player) return 0;
  for (int i = 0; i < 100000; ++i) {
    auto out = (*player)->next_output();
    if (!out || !out->frame) break;
    std::size_t samples = 0;
    for (const AudioChunk& c : out->audio) samples += c.samples.size();
    const VideoFrame& f = *out->frame;
    if (samples > kMaxMovieCallSamples || f.rgba.size() != std::size_t{f.width} * f.height * 4) __builtin_trap();
  }
  return 0;
}
