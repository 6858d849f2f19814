// Fuzz target: WMA v1/v2 decoder creation from fuzzed stream parameters and extradata, then
// superframe decoding of the remaining bytes cut into packets.
//
// Layout: [0] bit 0 version, bit 1 stereo, bits 2-4 rate index; [1] flags; [2..3] bit rate in
// kbit/s; [4..5] block align; [6] extradata length (0..15), extradata; then packets, each a length
// byte followed by that many bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kd_wmv_player/wma/audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::wma;
  if (size < 7) return 0;
  static const std::uint32_t kRates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 0};
  AsfAudioStream s;
  s.format_tag = (data[0] & 1) ? 0x0161 : 0x0160;
  s.channels = (data[0] & 2) ? 2 : 1;
  s.sample_rate = kRates[(data[0] >> 2) & 7];
  s.bit_rate = static_cast<std::uint32_t>(data[2] | (data[3] << 8)) * 1000u;
  s.block_align = static_cast<std::uint16_t>(data[4] | (data[5] << 8));
  std::size_t pos = 7;
  const std::size_t ex = std::min<std::size_t>(data[6] & 15, size - pos);
  s.extradata.assign(data + pos, data + pos + ex);
  if (s.extradata.size() >= 3 && s.format_tag == 0x0160) s.extradata[2] = data[1];
  if (s.extradata.size() >= 5 && s.format_tag == 0x0161) s.extradata[4] = data[1];
  pos += ex;
  auto dec = WmaAudioDecoder::create(s);
  if (!dec) return 0;
  std::uint32_t pts = 0;
  while (pos < size) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(data[pos]) * 8 + 1, size - pos - 1);
    ++pos;
    auto r = dec->decode_packet(std::span<const std::uint8_t>(data + pos, n), pts);
    (void)r;
    pos += n;
    pts += 40;
  }
  auto tail = dec->decode_packet({}, pts);
  (void)tail;
  return 0;
}
