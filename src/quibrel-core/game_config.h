/*
 * A plain set of values describing one game, where the member initialisers are the defaults, so
 * default_config and GameConfig{} give the same result.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quibrel-core/text_encoding.h"

namespace quibrel {

struct GameConfig {
  std::string name = "QuibREL";
  std::string script_file = "SCRIPT.SRC";
  std::string text_file = "TEXT.DAT";
  std::optional<std::string> extra;  // carried, read by nothing
  std::int32_t width = 800;
  std::int32_t height = 600;
  std::int32_t fps = 60;
  TextEncoding encoding = TextEncoding::ShiftJis;

  static GameConfig default_config() { return GameConfig{}; }
};

}  // namespace quibrel
