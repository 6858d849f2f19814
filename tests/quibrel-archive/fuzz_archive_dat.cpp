// Any byte string as archive.dat, and as a zlib-wrapped script file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quibrel-archive/archive_list.h"
#include "quibrel-archive/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)quibrel::parse_archive_list(bytes);
  (void)quibrel::unwrap_script_file("SCRIPT.SRC", std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 1 << 20);
  return 0;
}
