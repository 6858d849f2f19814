// system.dat from the save folder (copied between devices, edited): any bytes parse to a whole
// record, which writes back to exactly those bytes, or fail with InvalidSave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <span>
#include <vector>

#include "quibrel-save/system_dat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto parsed = quibrel::parse_system_dat(bytes);
  if (!parsed) {
    if (parsed.error().kind() != quibrel::CoreError::Kind::InvalidSave) std::abort();
    return 0;
  }
  const std::vector<std::uint8_t> written = quibrel::write_system_dat(*parsed);
  if (!std::equal(written.begin(), written.end(), bytes.begin(), bytes.end())) std::abort();
  return 0;
}
