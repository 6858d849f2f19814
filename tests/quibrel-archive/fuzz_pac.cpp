// Any byte string as a PAC archive: table size, table readers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quibrel-archive/pac.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)quibrel::pac_table_size(bytes, size, "fuzz.pac");
  (void)quibrel::read_pac_v1_table(bytes, size, "fuzz.pac");
  (void)quibrel::read_pac_v2_table(bytes, size, "fuzz.pac");
  // A table that claims a larger file than the bytes given.
  (void)quibrel::read_pac_table(bytes, std::uint64_t{size} * 2 + 100, "fuzz.pac");
  return 0;
}
