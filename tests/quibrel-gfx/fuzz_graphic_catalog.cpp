// GraphicCatalog::parse and lookup on arbitrary bytes. Each byte of the record area is read at most
// once, so the catalogue never holds more entries than whole records fit in the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quibrel-gfx/graphic_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cat = quibrel::gfx::GraphicCatalog::parse({data, size}, 0x5A5A1234u);
  if (cat) {
    if (cat->size() > (size - quibrel::gfx::GraphicCatalog::kRecordBase) / quibrel::gfx::GraphicCatalog::kRecordSize) {
      std::abort();
    }
    (void)cat->lookup("bg01");
    (void)cat->lookup(std::string_view(reinterpret_cast<const char*>(data), size < 32 ? size : 32));
  }
  return 0;
}
