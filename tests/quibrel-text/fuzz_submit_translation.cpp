// The host's translation replies: any document leaves a consistent state whose request document is
// valid JSON, and a refused document changes nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quibrel-core/record_json.h"
#include "quibrel-text/translation.h"

namespace {

quibrel::text::TranslationState pending_state() {
  quibrel::text::TranslationState s;
  s.enabled = true;
  s.show_translated = true;
  s.generation = 3;
  s.current_text = "\f<r=x>Hello</r>";
  s.index_source_texts({"\f<r=x>Hello</r>", "Next", "<w>", "Later"});
  s.translate_options({"はい", "いいえ"});
  s.translate_or_request(*s.current_text, "ユイ");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  static const quibrel::text::TranslationState start = pending_state();
  quibrel::text::TranslationState s = start;
  auto update = quibrel::text::submit_translation(s, reply);
  if (!update) {
    if (!(s == start)) __builtin_trap();
    return 0;
  }
  if (!s.request_json.empty() && !quibrel::record_json::Document::parse(s.request_json)) __builtin_trap();
  if (s.request_json.empty() != (s.request_serial == 0)) __builtin_trap();
  (void)s.lookup_message(*s.current_text);
  (void)s.lookup_exact(reply);
  (void)s.lookup_message(reply);
  // A mode switch after the reply keeps the document valid too.
  (void)s.set_mode(true, true, 4);
  if (!s.request_json.empty() && !quibrel::record_json::Document::parse(s.request_json)) __builtin_trap();
  return 0;
}
