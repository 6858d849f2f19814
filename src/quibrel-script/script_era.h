// ScriptEra: the bytecode generation a game's SCRIPT.SRC was made for. Not to be confused with
// the engine variant a game folder is detected as.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quibrel {

enum class ScriptEra : std::uint8_t { Era0 = 0, Era1 = 1, Era2 = 2, Era3a = 3, Era3b = 4 };

inline constexpr int kScriptEraCount = 5;

// "Era0", "Era1", "Era2", "Era3a", "Era3b".
constexpr std::string_view script_era_name(ScriptEra e) noexcept {
  switch (e) {
    case ScriptEra::Era0: return "Era0";
    case ScriptEra::Era1: return "Era1";
    case ScriptEra::Era2: return "Era2";
    case ScriptEra::Era3a: return "Era3a";
    case ScriptEra::Era3b: return "Era3b";
  }
  return "Era0";
}

constexpr std::optional<ScriptEra> script_era_from_index(std::uint32_t index) noexcept {
  if (index >= static_cast<std::uint32_t>(kScriptEraCount)) return std::nullopt;
  return static_cast<ScriptEra>(index);
}

std::optional<ScriptEra> script_era_from_name(std::string_view name) noexcept;

// Eras 0 and 1 are the early eras.
constexpr bool is_early_era(ScriptEra e) noexcept { return e == ScriptEra::Era0 || e == ScriptEra::Era1; }

}  // namespace quibrel
