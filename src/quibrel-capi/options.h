// The launch options JSON and the three option value readers (shared with settings by key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quibrel::capi {

std::optional<std::uint8_t> option_volume(const nlohmann::json& v);
std::optional<bool> option_bool(const nlohmann::json& v);
std::optional<std::int64_t> option_i64(const nlohmann::json& v);

// Encoding choice by name: 0 automatic, 1..6 = TextEncoding + 1. Trimmed and lower-cased first;
// an empty or unknown name is automatic.
std::int32_t encoding_choice_from_name(std::string_view name);

// The largest frame side an option may ask for; larger values are ignored.
inline constexpr std::int64_t kMaxOptionFrameSide = 16384;

struct LaunchOptions {
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::int32_t encoding_choice = 0;
  bool skip_unread = false;
  std::uint64_t seed = 0;
  std::optional<std::int32_t> mouse_mode;  // command 21 value (+1 / -1)
  std::optional<std::uint8_t> bgm_volume;
  std::optional<std::uint8_t> se_volume;
  std::optional<std::uint8_t> voice_volume;
  std::optional<std::string> translation_font_path;
  std::optional<std::string> translation_fonts_dir;
  std::optional<std::string> custom_font_path;
  std::optional<std::string> custom_font_policy;
  std::vector<std::string> system_fallback_fonts;
};

// A JSON object followed only by blanks, tabs, CR or LF; anything else gives every default.
LaunchOptions parse_launch_options(std::string_view text);

}  // namespace quibrel::capi
