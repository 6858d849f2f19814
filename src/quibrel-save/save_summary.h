// What a file of a save folder holds, told from its bytes alone, for the host's save and load
// screens: a slot file, system.dat or config.dat. The bytes may be anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quibrel {

enum class SaveFileKind : std::uint8_t { Slot = 1, System = 2, Config = 3 };

struct SaveSummary {
  SaveFileKind kind = SaveFileKind::Slot;
  std::string label;    // "Scene #12", "System Save (v0x000f)", "Config (1280x720)", ...
  std::string message;  // the slot title, or the system data counts, or empty
  std::optional<std::vector<std::uint8_t>> thumbnail;  // RGBA, rows top to bottom, not premultiplied
  std::uint32_t thumb_width = 0;   // from the slot header, also when no pixels are given
  std::uint32_t thumb_height = 0;
  std::int32_t slot_index = -1;  // the bytes carry no slot number
  std::uint32_t version = 1;     // the system.dat version for System, else 1
  // The save time in UTC from the slot trailer; all 0 when it has none, for a time without a date
  // and for the other kinds.
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;

  bool operator==(const SaveSummary&) const = default;
};

// None when the bytes are not recognised; nothing else fails. Slot titles are read as cp932
// whatever the game's code page. Allocates nothing from a size the bytes cannot fill.
std::optional<SaveSummary> describe_save_bytes(std::span<const std::uint8_t> bytes);

}  // namespace quibrel
