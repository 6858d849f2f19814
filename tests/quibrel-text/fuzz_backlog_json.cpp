// The backlog JSON of saved games: whatever reads back writes a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quibrel-text/backlog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto backlog = quibrel::text::Backlog::deserialize(text);
  if (!backlog) return 0;
  auto json = backlog->serialize();
  if (!json) __builtin_trap();
  auto again = quibrel::text::Backlog::deserialize(*json);
  if (!again || !(*again == *backlog)) __builtin_trap();
  // Pushing into a ring read from a save keeps within one entry of what it held.
  const std::size_t before = backlog->size();
  backlog->push(quibrel::text::BacklogEntry{}, 1, true);
  if (backlog->size() > before + 1 || backlog->empty()) __builtin_trap();
  return 0;
}
