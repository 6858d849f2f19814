// Any byte string as an INI file, in both decoding orders.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quibrel-archive/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)quibrel::IniFile::parse(bytes, false).get("graphics", "def_cg_width");
  (void)quibrel::IniFile::parse(bytes, true).get("", "");
  return 0;
}
