// unfilter_rows: bytes 0-5 give width, height and bpp (24 or 32), the rest is the filtered data.
// The row-at-a-time form must give the same result or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quibrel-gfx/ge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint16_t w = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const std::uint16_t h = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const std::uint16_t bpp = (data[4] & 1) ? 32 : 24;
  auto r = quibrel::gfx::unfilter_rows({data + 5, size - 5}, w, h, bpp);
  if (r && r->size() != std::size_t{w} * h * (bpp / 8)) std::abort();
  auto fused = quibrel::gfx::unfilter_rows_to_rgba({data + 5, size - 5}, w, h, bpp);
  if (bool{r} != bool{fused}) std::abort();
  if (r) {
    auto rgba = quibrel::gfx::bgr_to_rgba(*r, bpp);
    if (rgba.size() != std::size_t{w} * h * 4) std::abort();
    if (rgba != *fused) std::abort();
  } else if (r.error().fmt() != fused.error().fmt()) {
    std::abort();
  }
  return 0;
}
