// Slot files from the save folder (or handed over by the host): any bytes parse to a whole record
// or fail; a parsed record writes and parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quibrel-save/slot_dat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (quibrel::TextEncoding enc : {quibrel::TextEncoding::ShiftJis, quibrel::TextEncoding::Utf8}) {
    auto slot = quibrel::parse_slot_file(bytes, enc);
    if (!slot) {
      if (slot.error().kind() != quibrel::CoreError::Kind::InvalidSave) std::abort();
      continue;
    }
    if (slot->local_vars.size() != quibrel::kSlotValueCount) std::abort();
    if (slot->thumbnail.size() != std::uint64_t{slot->thumb_width} * slot->thumb_height * 4) std::abort();
    auto written = quibrel::write_slot_file(*slot, enc);
    if (!written) std::abort();
    auto again = quibrel::parse_slot_file(*written, enc);
    if (!again || again->engine_state != slot->engine_state || again->snapshot != slot->snapshot ||
        again->local_vars != slot->local_vars || again->thumbnail != slot->thumbnail) {
      std::abort();
    }
  }
  return 0;
}
