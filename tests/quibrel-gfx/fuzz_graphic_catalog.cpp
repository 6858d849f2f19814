// GraphicCatalog::parse and lookup on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "quibrel-gfx/graphic_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cat = quibrel::gfx::GraphicCatalog::parse({data, size}, 0x5A5A1234u);
  if (cat) {
    (void)cat->lookup("bg01");
    (void)cat->lookup(std::string_view(reinterpret_cast<const char*>(data), size < 32 ? size : 32));
  }
  return 0;
}
