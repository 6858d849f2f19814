// The JSON text of a whole engine snapshot: any bytes read to a whole snapshot or fail with
// InvalidSave; a snapshot read once writes a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quibrel-engine/snapshot/blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto s = quibrel::FullEngineSnapshot::from_json(std::span<const std::uint8_t>(data, size));
  if (!s) {
    if (s.error().kind() != quibrel::CoreError::Kind::InvalidSave) std::abort();
    return 0;
  }
  auto text = s->to_json();
  if (!text) std::abort();
  auto again = quibrel::FullEngineSnapshot::from_json(*text);
  if (!again) std::abort();
  auto text2 = again->to_json();
  if (!text2 || *text2 != *text) std::abort();
  return 0;
}
