// Fuzz target over Wmv12Decoder::decode_frame. Input: width and height (2 bytes each, little
// endian, taken modulo 353 and 289), 4 bytes of extradata, then objects, each a 3-byte header
// (length low, length high, flags: bit 0 key) and its bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kd_wmv_player/wmv12/wmv12_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quibrel::wmv;
  if (size < 8) return 0;
  const uint32_t w = (uint32_t(data[0]) | uint32_t(data[1]) << 8) % 353;
  const uint32_t h = (uint32_t(data[2]) | uint32_t(data[3]) << 8) % 289;
  auto d = Wmv12Decoder::create(w, h, std::span<const uint8_t>(data + 4, 4));
  if (!d) return 0;
  size_t pos = 8;
  while (pos + 3 <= size) {
    const size_t len = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
    const bool key = data[pos + 2] & 1;
    pos += 3;
    const size_t n = len < size - pos ? len : size - pos;
    auto r = d->decode_frame(std::span<const uint8_t>(data + pos, n), key);
    if (r && *r && (*r)->y.size() != size_t(w) * h) __builtin_trap();
    pos += n;
  }
  return 0;
}
