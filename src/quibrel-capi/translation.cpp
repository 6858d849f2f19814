// The translation bridge of slots 20 to 23: the host's mode switch, the request text it copies
// out, the reply documents it submits, and the last message offered for translation.
#include <cstring>
#include <string>

#include "quibrel-capi/guard.h"
#include "quibrel-capi/runtime.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel::capi {
namespace {

// The text and its NUL into the buffer; false (nothing written) without room for both.
bool copy_with_nul(const std::string& text, char* out, std::size_t capacity) noexcept {
  if (out == nullptr || text.size() >= capacity) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// After every change of the translations: the message and the choices shown through them again,
// and the layout export told.
void retranslate(QuibrelEngine& e) {
  e.text_ui.retranslate_choices();
  bump_text_layout_generation(e);
}

}  // namespace

void bump_text_layout_generation(QuibrelEngine& e) noexcept {
  e.text_layout_generation = e.text_layout_generation == UINT64_MAX ? 1 : e.text_layout_generation + 1;
  e.text_ui.bump_change_counter();
}

std::int32_t set_translation_mode(PluginHandle* h, std::int32_t enabled, std::int32_t mode, std::uint64_t token) {
  if (h == nullptr || !h->runtime) return kPluginError;
  QuibrelEngine& e = h->runtime->engine();
  // The token is the host's and opaque: a new one starts the tables afresh.
  text::TranslationUpdate update = e.text_ui.translation.set_mode(enabled != 0, mode != 0, token);
  text::apply_translation_update(e.text_ui, std::move(update));
  retranslate(e);
  notify_translation_request_ready(*h);
  return kPluginOk;
}

std::int32_t copy_translation_text(PluginHandle* h, char* out, std::size_t capacity) {
  if (h == nullptr || !h->runtime) return kPluginError;
  const text::TranslationState& t = h->runtime->engine().text_ui.translation;
  if (!t.enabled || t.request_json.empty()) return kPluginError;
  // The request stays pending: copying does not consume it.
  return copy_with_nul(t.request_json, out, capacity) ? kPluginOk : kPluginBufferTooSmall;
}

std::int32_t EngineRuntime::submit_translation(EngineRuntime* rt, const char* json) noexcept {
  return guard_slot(PanicPolicy::ThreadText, kPluginError, [&] {
    if (rt == nullptr || json == nullptr) return kPluginError;
    const std::string reply = sanitize_utf8(json);
    if (reply.empty()) return kPluginError;
    QuibrelEngine& e = rt->engine();
    // A refused document changes nothing; its reason is not kept.
    Result<text::TranslationUpdate> update = text::submit_translation(e.text_ui.translation, reply);
    if (!update) return kPluginError;
    text::apply_translation_update(e.text_ui, std::move(*update));
    retranslate(e);
    return kPluginOk;
  });
}

std::int32_t submit_translation(PluginHandle* h, const char* json) {
  if (h == nullptr) return kPluginError;
  const std::int32_t result = EngineRuntime::submit_translation(h->runtime.get(), json);
  if (result == kPluginOk) notify_translation_request_ready(*h);
  return result;
}

std::int32_t take_translation_request(PluginHandle* h, std::uint64_t* id, char* out1, std::size_t capacity1,
                                      char* out2, std::size_t capacity2) {
  if (h == nullptr || !h->runtime) return kPluginError;
  // The text window's last message: its number, its speaker and its text.
  const std::optional<LastMessage>& m = h->runtime->engine().text_ui.last_message;
  if (!m) return kPluginError;
  if (id != nullptr) *id = m->number;
  if (out1 != nullptr && capacity1 != 0 && !copy_with_nul(m->speaker, out1, capacity1)) {
    out1[0] = '\0';
    return kPluginBufferTooSmall;
  }
  if (out2 == nullptr || capacity2 == 0) return kPluginBufferTooSmall;
  return copy_with_nul(m->text, out2, capacity2) ? kPluginOk : kPluginBufferTooSmall;
}

}  // namespace quibrel::capi
