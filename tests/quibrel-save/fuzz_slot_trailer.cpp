// The trailer's JSON from a slot file: any bytes read to a whole record or fail; a record read once
// writes a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quibrel-save/slot_trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = quibrel::StructuredEngineState::from_json(std::span<const std::uint8_t>(data, size));
  if (!state) {
    if (state.error().kind() != quibrel::CoreError::Kind::InvalidSave) std::abort();
    return 0;
  }
  auto text = state->to_json();
  if (!text) std::abort();
  auto again = quibrel::StructuredEngineState::from_json(*text);
  if (!again) std::abort();
  auto text2 = again->to_json();
  if (!text2 || *text2 != *text) std::abort();
  return 0;
}
