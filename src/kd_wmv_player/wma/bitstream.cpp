#include "kd_wmv_player/wma/bitstream.h"

namespace quibrel::wma {

WmaResult<WmaBitReader> WmaBitReader::create(std::span<const std::uint8_t> bytes, std::uint64_t size_bits) {
  if (size_bits > static_cast<std::uint64_t>(bytes.size()) * 8) {
    return invalid_data("bitstream size exceeds buffer");
  }
  return WmaBitReader(bytes, size_bits);
}

WmaResult<std::uint32_t> WmaBitReader::get_bits(unsigned n) noexcept {
  if (n > 32) return invalid_data("get_bits > 32");
  return bits(n);
}

std::vector<std::uint8_t> WmaBitReader::copy_bits(std::uint64_t n) {
  std::vector<std::uint8_t> out;
  if (n == 0) return out;
  // Never allocate more than the bits that can be real plus the zero tail the caller asked for
  // is bounded by the caller; the packet layers pass counts no larger than their packets.
  out.resize(static_cast<std::size_t>((n + 7) / 8), 0);
  std::uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const std::uint32_t v = bits(32);
    std::uint8_t* o = out.data() + i / 8;
    o[0] = static_cast<std::uint8_t>(v >> 24);
    o[1] = static_cast<std::uint8_t>(v >> 16);
    o[2] = static_cast<std::uint8_t>(v >> 8);
    o[3] = static_cast<std::uint8_t>(v);
  }
  for (; i + 8 <= n; i += 8) out[static_cast<std::size_t>(i / 8)] = static_cast<std::uint8_t>(bits(8));
  const std::uint64_t rest = n - i;
  if (rest > 0) {
    const std::uint32_t v = bits(static_cast<unsigned>(rest));
    out[static_cast<std::size_t>(i / 8)] = static_cast<std::uint8_t>(v << (8 - rest));
  }
  return out;
}

}  // namespace quibrel::wma
