// Fuzz target: arbitrary bytes as a movie held in memory, played by the MPEG player to its end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kd_mpeg2_decoder/log.h"
#include "quibrel-video/mpeg_player.h"

namespace {

// Whether a sequence header in the bytes declares more than a million pixels. Such pictures cost
// seconds an input to fill and convert (the bounds on them have tests of their own), so they are
// left out to keep the executions fast.
bool declares_huge_pictures(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 7 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB3) continue;
    const unsigned w = (unsigned{data[i + 4]} << 4) | (data[i + 5] >> 4);
    const unsigned h = ((unsigned{data[i + 5]} & 15) << 8) | data[i + 6];
    if (w * h > (1u << 20)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quibrel::mpeg2::set_log_sink([](const quibrel::mpeg2::LogRecord&) {});
    return true;
  }();
  (void)quiet;
  if (declares_huge_pictures(data, size)) return 0;
  quibrel::MpegPlayer player(std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
  for (;;) {
    auto out = player.next_output();
    if (!out || !out->frame) break;
    const quibrel::VideoFrame& f = *out->frame;
    if (f.rgba.size() != std::size_t{f.width} * f.height * 4) __builtin_trap();
  }
  return 0;
}
