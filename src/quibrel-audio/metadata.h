// The games' sound tables: BGM.CSV (start and loop frames per music piece) and .mix voice lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quibrel-audio/decoded_audio.h"
#include "quibrel-core/result.h"

namespace quibrel {

struct SoundTableEntry {
  std::string name;          // as written, quotes and surrounding blanks removed
  LoopPoints loop_points;    // in frames

  bool operator==(const SoundTableEntry&) const = default;
};

// BGM.CSV, keyed by the sound key of each row's name; a later row with the same key wins.
class SoundTable {
 public:
  // Never fails: rows that do not fit are skipped.
  static SoundTable parse(std::span<const std::uint8_t> bytes);
  static SoundTable parse(std::string_view bytes);

  std::optional<SoundTableEntry> get(std::string_view name) const;
  std::size_t size() const noexcept { return entries_.size(); }
  const std::unordered_map<std::string, SoundTableEntry>& entries() const noexcept { return entries_; }

 private:
  std::unordered_map<std::string, SoundTableEntry> entries_;
};

// normalize_path, the last path component, without one final ".ogg" or ".wav".
std::string normalize_sound_key(std::string_view name);

// The names of a .mix list (at most 8), in file order.
Result<std::vector<std::string>> parse_mix_file(std::span<const std::uint8_t> bytes);

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s) noexcept;

}  // namespace quibrel
