// Fuzz target: .mix lists and BGM.CSV.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quibrel-audio/metadata.h"

// Runs the same bytes through both parsers and traps on more than eight mix names, or on a table
// entry that its own name cannot look up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto names = quibrel::parse_mix_file(bytes);
  if (names && names->size() > 8) __builtin_trap();
  const auto table = quibrel::SoundTable::parse(bytes);
  for (const auto& [key, entry] : table.entries()) {
    if (entry.name.empty() || !table.get(entry.name)) __builtin_trap();
    (void)key;
  }
  return 0;
}
