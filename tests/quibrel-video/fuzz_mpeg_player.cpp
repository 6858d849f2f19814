// Fuzz target: arbitrary bytes as a movie held in memory, played by the MPEG player to its end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kd_mpeg2_decoder/log.h"
#include "quibrel-video/mpeg_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quibrel::mpeg2::set_log_sink([](const quibrel::mpeg2::LogRecord&) {});
    return true;
  }();
  (void)quiet;
  quibrel::MpegPlayer player(std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
  for (;;) {
    auto out = player.next_output();
    if (!out || !out->frame) break;
    const quibrel::VideoFrame& f = *out->frame;
    if (f.rgba.size() != std::size_t{f.width} * f.height * 4) __builtin_trap();
  }
  return 0;
}
