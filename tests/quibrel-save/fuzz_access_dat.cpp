// access.dat from the save folder: any bytes give one entry per 33-byte record or fail with
// InvalidSave; the entries write and read back with the same count and flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quibrel-save/access_dat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (quibrel::TextEncoding enc : {quibrel::TextEncoding::ShiftJis, quibrel::TextEncoding::Utf8}) {
    const auto entries = quibrel::parse_access_dat(bytes, enc);
    if (!entries) {
      if (entries.error().kind() != quibrel::CoreError::Kind::InvalidSave || size % 33 == 0) std::abort();
      continue;
    }
    if (entries->size() != size / 33) std::abort();
    const auto again = quibrel::parse_access_dat(quibrel::write_access_dat(*entries, enc), enc);
    if (!again || again->size() != entries->size()) std::abort();
    for (std::size_t i = 0; i < entries->size(); ++i) {
      if ((*again)[i].flags != (*entries)[i].flags) std::abort();
    }
  }
  return 0;
}
