// Both LZSS variants: byte 0 picks the variant, bytes 1-3 the output size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quibrel-gfx/lzss.h"

// Aborts when a successful decode is not exactly the requested length; a decode error is an
// accepted outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Little-endian, so 0, 1, 0 asks for 256 bytes; three bytes keep any request below 16 MiB.
  const std::uint64_t out_size = std::uint64_t{data[1]} | std::uint64_t{data[2]} << 8 | std::uint64_t{data[3]} << 16;
  const std::span<const std::uint8_t> src(data + 4, size - 4);
  auto r = (data[0] & 1) ? quibrel::gfx::lzss_modern(src, out_size) : quibrel::gfx::lzss_legacy(src, out_size);
  if (r && r->size() != out_size) std::abort();
  return 0;
}
