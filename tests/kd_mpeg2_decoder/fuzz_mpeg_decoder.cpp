// Fuzz target: arbitrary bytes through the demuxer and the video decoder, as a movie player
// would feed them, plus the audio frame header parser on the audio payloads.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "kd_mpeg2_decoder/audio.h"
#include "kd_mpeg2_decoder/convert.h"
#include "kd_mpeg2_decoder/demux.h"
#include "kd_mpeg2_decoder/log.h"
#include "kd_mpeg2_decoder/video/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::mpeg2;
  static const bool quiet = [] {
    set_log_sink([](const LogRecord&) {});
    return true;
  }();
  (void)quiet;
  MpegDemuxer demux;
  MpegVideoDecoder dec;
  std::vector<DemuxPacket> packets;
  std::vector<std::uint8_t> rgba;
  auto show = [&](const std::vector<PicturePtr>& pics) {
    for (const auto& p : pics) {
      // Huge pictures are decoded but not converted, to keep the executions fast.
      if (p->width * p->height > (1u << 18)) continue;
      rgba.resize(static_cast<std::size_t>(p->width * p->height * 4));
      picture_to_rgba(*p, rgba);
    }
  };
  // A first piece of up to 4 KiB decides the kind; the last byte chooses the size of the
  // later pieces, so that framing across pieces is exercised too.
  const std::size_t piece = size > 0 ? 1 + data[size - 1] * 37u : 1;
  for (std::size_t off = 0, n = 4096; off < size; off += n, n = piece) {
    n = std::min(n, size - off);
    packets.clear();
    demux.push(std::span<const std::uint8_t>(data + off, n), std::nullopt, packets);
    for (const auto& pkt : packets) {
      if (pkt.is_audio) {
        for (std::size_t i = 0; i + 4 <= pkt.data.size(); ++i) {
          (void)parse_mpa_header(std::span<const std::uint8_t>(pkt.data.data() + i, 4));
        }
        continue;
      }
      auto pics = dec.decode(pkt.data, pkt.pts);
      if (pics) show(pics.value());
    }
  }
  auto rest = dec.flush();
  if (rest) show(rest.value());
  return 0;
}
