// favorites.json: the player's favourite voiced lines, one JSON array of entries in list order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"

namespace quibrel {

struct FavoriteEntry {
  std::int32_t slot_id = 0;  // the number the script gave when it added the line
  std::string voice;         // the line's voice file
  std::string text;
  std::string speaker;
  std::int32_t flags = 0;  // set by the script; 0 when the line is added

  bool operator==(const FavoriteEntry&) const = default;

  // Compact JSON: "[]", or objects with the keys slot_id, voice, text, speaker, flags in that
  // order. Never fails.
  static std::string to_json(std::span<const FavoriteEntry> entries);
  // A JSON array (whitespace around it only) whose elements are objects with each of the five keys
  // exactly once (other keys skipped with their value) or arrays of the five values in order.
  // Any malformed element rejects the whole text (CoreError::InvalidSave).
  static Result<std::vector<FavoriteEntry>> from_json(std::string_view text);
  static Result<std::vector<FavoriteEntry>> from_json(std::span<const std::uint8_t> bytes) {
    return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

}  // namespace quibrel
