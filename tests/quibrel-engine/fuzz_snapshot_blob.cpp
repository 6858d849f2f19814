// A slot file's snapshot blob: any bytes give a whole snapshot or nothing; a snapshot given writes
// a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quibrel-engine/snapshot/blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quibrel::SlotSave slot;
  slot.snapshot.assign(data, data + size);
  auto s = quibrel::decode_snapshot_blob(slot);
  if (!s) return 0;
  auto text = s->to_json();
  if (!text) std::abort();
  auto again = quibrel::FullEngineSnapshot::from_json(*text);
  if (!again) std::abort();
  auto text2 = again->to_json();
  if (!text2 || *text2 != *text) std::abort();
  return 0;
}
