// decode_image on arbitrary bytes. The loader serves the input itself from an offset for a base
// named "@<offset>" (so one input can hold a whole delta chain, loops included) and one fixed base
// picture for every other name.
#include <cstddef>
#include <cstdint>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "quibrel-gfx/image.h"

namespace {
const std::vector<std::uint8_t>& base_picture() {
  // A 4 x 4 raw GE picture.
  static const std::vector<std::uint8_t> base = [] {
    std::vector<std::uint8_t> b(40 + 64, 0x7F);
    const std::uint8_t hdr[] = {'G', 'E', 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0};
    for (std::size_t i = 0; i < sizeof hdr; ++i) b[i] = hdr[i];
    for (std::size_t i = 20; i < 40; ++i) b[i] = 0;
    return b;
  }();
  return base;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quibrel::gfx::BaseImageLoader loader = [&](std::string_view name) -> quibrel::Result<std::vector<std::uint8_t>> {
    std::size_t at = 0;
    if (name.size() > 1 && name[0] == '@') {
      const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), at);
      if (ec == std::errc() && end == name.data() + name.size() && at < size) {
        return std::vector<std::uint8_t>(data + at, data + size);
      }
    }
    return base_picture();
  };
  auto r = quibrel::gfx::decode_image({data, size}, &loader, 0);
  if (r) {
    const auto& s = r->surface;
    if (s.pixels.size() != std::size_t{s.width} * s.height * 4) std::abort();
  }
  return 0;
}
