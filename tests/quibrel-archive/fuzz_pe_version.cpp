// Any byte string as a Windows executable's version facts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quibrel-archive/exe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quibrel::read_exe_version_info(std::span<const std::uint8_t>(data, size));
  return 0;
}
