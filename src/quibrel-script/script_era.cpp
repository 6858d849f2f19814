#include "quibrel-script/script_era.h"

namespace quibrel {

std::optional<ScriptEra> script_era_from_name(std::string_view name) noexcept {
  for (int i = 0; i < kScriptEraCount; ++i) {
    const auto e = static_cast<ScriptEra>(i);
    if (script_era_name(e) == name) return e;
  }
  return std::nullopt;
}

}  // namespace quibrel
