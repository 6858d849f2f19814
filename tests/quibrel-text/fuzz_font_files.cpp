/*
 * Feeds arbitrary bytes to the font file parsers and renders three characters if a face loads. No
 * result is compared, so a failure shows as a crash or sanitizer report.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quibrel-text/font_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)quibrel::text::parse_ttc_faces(bytes);
  const std::uint32_t index = quibrel::text::choose_collection_face(bytes, size % 2 == 0);
  (void)quibrel::text::sample_hash(bytes);
  // Copied because the loader takes a shared vector, not a view.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  if (auto face = quibrel::text::load_rasterizer_face(shared, index, "fuzz")) {
    const auto& f = **face;
    for (char32_t c : {U'A', U'\u3042', U'\u0627'}) {
      const std::uint16_t g = f.glyph_index(c);
      (void)f.render(g, 16.0f);
    }
  }
  return 0;
}
