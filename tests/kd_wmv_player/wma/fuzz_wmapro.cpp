// Fuzz target: WMA Pro decoder creation from fuzzed extradata and parameters, then the packet
// layer on the remaining bytes.
//
// Layout: [0] channels (1..8) and rate index; [1..2] block align; [3..20] extradata; then
// packets: a length byte (in units of 16 bytes) followed by that many bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kd_wmv_player/wma/audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::wma;
  if (size < 21) return 0;
  static const std::uint32_t kRates[8] = {8000, 16000, 22050, 32000, 44100, 48000, 96000, 0};
  AsfAudioStream s;
  s.format_tag = 0x0162;
  s.channels = static_cast<std::uint16_t>((data[0] & 7) + 1);
  s.sample_rate = kRates[(data[0] >> 3) & 7];
  s.block_align = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  if (s.block_align > 8192) s.block_align = static_cast<std::uint16_t>(s.block_align & 8191);
  s.extradata.assign(data + 3, data + 21);
  auto dec = WmaAudioDecoder::create(s);
  if (!dec) return 0;
  std::size_t pos = 21;
  std::uint32_t pts = 0;
  while (pos < size) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(data[pos]) * 16 + 1, size - pos - 1);
    ++pos;
    auto r = dec->decode_packet(std::span<const std::uint8_t>(data + pos, n), pts);
    (void)r;
    pos += n;
    pts += 20;
  }
  auto tail = dec->decode_packet({}, pts);
  (void)tail;
  return 0;
}
