// The strict record reader on any bytes: it accepts exactly what a strict reference reader accepts
// (outside the rules it adds: no byte-order mark, no zero byte, nesting up to 127), and what it
// reads writes back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quibrel-core/record_json.h"

namespace {

std::size_t max_depth(std::string_view t) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::record_json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = Document::parse(text);
  const bool comparable = text.find('\0') == std::string_view::npos && !text.starts_with('\xEF') &&
                          max_depth(text) <= kMaxDepth;
  if (comparable && doc.has_value() != nlohmann::json::accept(text)) std::abort();
  if (!doc) {
    if (doc.error().kind() != quibrel::CoreError::Kind::InvalidSave) std::abort();
    return 0;
  }
  const JsonText kept = JsonText::from(doc->root());
  auto again = JsonText::parse(kept.text());
  if (!again || again->text() != kept.text()) std::abort();
  return 0;
}
