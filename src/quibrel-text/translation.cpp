/*
 * Keeps translated text in two tables, queues requests for what is missing and feeds the replies
 * back to the screen. A message or option list without a translation becomes the pending request,
 * which refresh_request publishes as JSON with its serial. submit_translation matches a reply to
 * it, stores the texts and returns a TranslationUpdate. That update changes nothing visible until
 * apply_translation_update passes it to the fonts, backlog and message box. Lookups, requests and
 * replies must derive their keys alike, by removing a leading form feed and the markup, or stored
 * translations would not be found.
 */
#include "quibrel-text/translation.h"

#include <sys/stat.h>

#include <array>
#include <limits>
#include <utility>

#include "quibrel-core/record_json.h"
#include "quibrel-text/markup.h"
#include "quibrel-text/text_library.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {

namespace rj = record_json;

namespace {

constexpr char kFormFeed = '\x0C';
constexpr std::string_view kOpenBracket = "\xE3\x80\x90";   // U+3010
constexpr std::string_view kCloseBracket = "\xE3\x80\x91";  // U+3011
constexpr std::size_t kMaxNextTexts = 4;

// The pointer leads into the table, so callers copy the text out before the table can change.
const std::string* find(const TextTable& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// exact_translations, then stripped_translations.
const std::string* find_exact_first(const TranslationState& s, std::string_view key) {
  if (const std::string* t = find(s.exact_translations, key)) return t;
  return find(s.stripped_translations, key);
}

// The text without a leading form feed, and whether it had one.
std::pair<std::string_view, bool> without_form_feed(std::string_view text) {
  if (!text.empty() && text.front() == kFormFeed) return {text.substr(1), true};
  return {text, false};
}

// Stops at the maximum instead of wrapping to 0, because a reply with serial 0 matches whatever
// request is pending.
std::uint64_t next_serial(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
  return counter;
}

// Does not ask for `enabled`: translations already stored can still be found while new requests
// are switched off.
bool lookups_open(const TranslationState& s) {
  return s.show_translated && (!s.stripped_translations.empty() || !s.exact_translations.empty());
}

}  // namespace

// ---- Lookups ----

std::optional<std::string> TranslationState::lookup_exact(std::string_view text) const {
  if (!lookups_open(*this)) return std::nullopt;
  if (const std::string* t = find_exact_first(*this, text)) return *t;
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() != text.size()) {
    if (trimmed.empty()) return std::nullopt;
    if (const std::string* t = find_exact_first(*this, trimmed)) return *t;
  }
  // Each bracket takes three bytes in UTF-8. The minimum of six keeps the two from overlapping and
  // the subtraction below from wrapping; a trimmed text of 12 bytes leaves 6 for the inner part.
  if (trimmed.size() >= 6 && trimmed.starts_with(kOpenBracket) && trimmed.ends_with(kCloseBracket)) {
    const std::string_view inner = trim_white_space(trimmed.substr(3, trimmed.size() - 6));
    if (!inner.empty()) {
      if (const std::string* t = find_exact_first(*this, inner)) {
        std::string out;
        out.reserve(t->size() + 7);
        out += kOpenBracket;
        out += *t;
        out += kCloseBracket;
        // Of the white space trimmed above, only a final line break is restored.
        if (text.ends_with('\n')) out += '\n';
        return out;
      }
    }
  }
  return std::nullopt;
}

// Tries stripped_translations with the body, its markup-free form and the trimmed version of each,
// and only then exact_translations, untrimmed. A leading form feed is kept out of the keys and put
// back in front of the result.
std::optional<std::string> TranslationState::lookup_message(std::string_view text) const {
  if (!lookups_open(*this)) return std::nullopt;
  const auto [body, form_feed] = without_form_feed(text);
  const std::string stripped = strip_markup(body);
  const std::string* hit = find(stripped_translations, body);
  if (!hit) hit = find(stripped_translations, stripped);
  if (!hit) {
    const std::string_view t = trim_white_space(body);
    if (t.size() != body.size()) hit = find(stripped_translations, t);
  }
  if (!hit) {
    const std::string_view t = trim_white_space(stripped);
    if (t.size() != stripped.size()) hit = find(stripped_translations, t);
  }
  if (!hit) hit = find(exact_translations, body);
  if (!hit) hit = find(exact_translations, stripped);
  if (!hit) return std::nullopt;
  if (!form_feed) return *hit;
  std::string out;
  out.reserve(hit->size() + 1);
  out += kFormFeed;
  out += *hit;
  return out;
}

// Maps both the raw and the markup-free form of a text to its position. try_emplace keeps the
// first position of a repeated text: with "A", "B", "A", the key "A" leads to 0.
void TranslationState::index_source_texts(std::vector<std::string> texts) {
  source_index.clear();
  std::vector<std::string> stripped_texts;
  stripped_texts.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string s = strip_markup(texts[i]);
    source_index.try_emplace(std::move(texts[i]), i);
    if (!s.empty()) source_index.try_emplace(s, i);
    // Empty texts are stored too, although they get no key, so that positions in source_texts stay
    // equal to those in source_index. The stripped form is made first because the raw text is
    // moved away above.
    stripped_texts.push_back(std::move(s));
  }
  source_texts = std::move(stripped_texts);
}

// Tells whether anything is worth translating. Text between angle brackets does not count, and an
// unclosed tag hides the rest: "<b>12" and "12 <abc" have no letters, "12a" has.
bool has_letters(std::string_view text) {
  bool in_tag = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8_at(text, pos);
    if (c == U'<') {
      in_tag = true;
      continue;
    }
    if (in_tag) {
      if (c == U'>') in_tag = false;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
    // U+00AA is the first alphabetic character beyond ASCII, so lower values need no property
    // lookup.
    if (c >= 0xAA && is_alphabetic(c)) return true;
  }
  return false;
}

// ---- Requests ----

std::string unit_request_json(const UnitRequest& unit) {
  rj::Writer w(96 + unit.source.size());
  w.begin_object();
  w.key("entry_kind");
  w.integer(0);
  w.key("generation");
  w.integer(unit.generation);
  w.key("kind");
  w.string("unit");
  w.key("next");
  w.string_list(unit.next);
  w.key("rule");
  w.integer(0);
  w.key("serial");
  w.integer(unit.serial);
  w.key("source");
  w.string(unit.source);
  w.key("speaker");
  w.optional_string(unit.speaker);
  w.end_object();
  return w.take();
}

// Sends the whole list, including options that already have a translation, because the reply is
// matched by position.
std::string options_request_json(const OptionsRequest& options) {
  rj::Writer w(64);
  w.begin_object();
  w.key("generation");
  w.integer(options.generation);
  w.key("kind");
  w.string("options");
  w.key("options");
  w.string_list(options.options);
  w.key("rule");
  w.integer(0);
  w.key("serial");
  w.integer(options.serial);
  w.end_object();
  return w.take();
}

// Queues a request unless a translation is stored; it never returns the text itself. There is one
// slot, so a new unit replaces an unanswered one, while a message without letters leaves the slot
// as it is.
void TranslationState::translate_or_request(std::string message, std::optional<std::string> speaker) {
  if (!enabled || !show_translated) return;
  if (lookup_message(message)) return;
  const auto [body, form_feed] = without_form_feed(message);
  // `body` is a view into `message`, so the source must be built before the message is moved into
  // the unit.
  std::string source = strip_markup(body);
  if (!has_letters(source)) return;
  std::optional<std::string> name;
  if (speaker) {
    const std::string stripped = strip_markup(*speaker);
    const std::string_view t = trim_white_space(stripped);
    if (!t.empty() && has_letters(t)) name = std::string(t);
  }
  std::vector<std::string> next;
  if (auto it = source_index.find(source); it != source_index.end()) {
    // Gathers upcoming texts from the position after the source. Skipped ones do not use up the
    // limit: for a source at 7, with 8 already translated, the list can hold 9 to 12.
    for (std::size_t i = it->second + 1; i < source_texts.size() && next.size() < kMaxNextTexts; ++i) {
      const std::string& t = source_texts[i];
      if (t == source || !has_letters(t) || stripped_translations.count(t) != 0) continue;
      next.push_back(t);
    }
  }
  UnitRequest unit;
  unit.serial = next_serial(serial_counter);
  unit.generation = generation;
  unit.form_feed = form_feed;
  unit.source = std::move(source);
  unit.next = std::move(next);
  unit.speaker = std::move(name);
  unit.message = std::move(message);
  pending_unit = std::move(unit);
  refresh_request();
}

// The first option that has letters and no translation triggers one request for the full list.
// Moving the list inside the loop works because the function returns before the loop touches it
// again.
void TranslationState::translate_options(std::vector<std::string> options) {
  if (!enabled || !show_translated || options.empty()) return;
  for (const std::string& t : options) {
    if (!has_letters(t) || lookup_exact(t)) continue;
    OptionsRequest r;
    r.serial = next_serial(serial_counter);
    r.generation = generation;
    r.options = std::move(options);
    pending_options = std::move(r);
    refresh_request();
    return;
  }
}

// Must run after each change to the switches or pending requests. A unit goes before options,
// which wait until it is gone. With either switch off, the published request is emptied but the
// pending ones are kept.
void TranslationState::refresh_request() {
  if (enabled && show_translated && pending_unit) {
    request_json = unit_request_json(*pending_unit);
    request_serial = pending_unit->serial;
  } else if (enabled && show_translated && pending_options) {
    request_json = options_request_json(*pending_options);
    request_serial = pending_options->serial;
  } else {
    request_json.clear();
    request_serial = 0;
  }
}

// Applies both switches and, if new_generation is neither 0 nor the current one, drops the stored
// translations. It only reports what needs redrawing and leaves the drawing to
// apply_translation_update.
TranslationUpdate TranslationState::set_mode(bool enable, bool show, std::uint64_t new_generation) {
  TranslationUpdate update;
  const bool was_enabled = enabled;
  const bool was_shown = show_translated;
  const bool generation_is_new = new_generation != 0 && new_generation != generation;
  if (generation_is_new) {
    generation = new_generation;
    stripped_translations.clear();
    exact_translations.clear();
    std::optional<UnitRequest> unit = std::exchange(pending_unit, std::nullopt);
    if (unit && enable && show) {
      // translate_or_request returns at once while either switch is off, so both are set before
      // the waiting message is asked for again. It gets a fresh serial, and a late reply carrying
      // the old one no longer matches.
      enabled = true;
      show_translated = true;
      translate_or_request(std::move(unit->message), std::move(unit->speaker));
    } else if (unit) {
      update.message_update = MessageUpdate{unit->message, unit->message, std::nullopt, std::nullopt};
    }
    pending_options.reset();
  }
  enabled = enable;
  show_translated = show;
  if (enable && show) {
    const bool already_on = was_enabled && was_shown && !generation_is_new;
    // Covers a message that appeared while translation was off: it is requested now, unless a unit
    // is pending or its translation is stored.
    if (!pending_unit && !already_on && current_text && !lookup_message(*current_text)) {
      translate_or_request(*current_text, current_speaker);
    }
    update.refresh_current = current_text.has_value() && !already_on;
  } else {
    if (std::optional<UnitRequest> unit = std::exchange(pending_unit, std::nullopt)) {
      // The waiting message is released with the best text at hand. The lookup already sees the
      // new switches, so it yields the original once translations are hidden.
      std::string display = lookup_message(unit->message).value_or(unit->message);
      update.message_update = MessageUpdate{std::move(unit->message), std::move(display), std::nullopt, std::nullopt};
    }
    pending_options.reset();
    update.refresh_current =
        current_text.has_value() && (show != was_shown || generation_is_new || (enable && !was_enabled));
  }
  refresh_request();
  return update;
}

// ---- Updates ----

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With translation on, the speaker comes from the reply, then a lookup, then the original name,
// then the box. With it off, the newest backlog entry goes first, which brings back the original
// name.
void show_message_update(TextLibrary& lib, MessageUpdate m) {
  TranslationState& tr = lib.translation;
  MessageBox& box = lib.message_box;
  std::string speaker_text;
  bool translated = false;
  if (tr.show_translated && tr.enabled) {
    if (m.speaker_display) speaker_text = *m.speaker_display;
    else if (m.speaker) speaker_text = tr.lookup_exact(*m.speaker).value_or(*m.speaker);
    else speaker_text = box.speaker;
    translated = m.display != m.message || m.speaker_display.has_value();
    if (translated) {
      if (BacklogEntry* newest = lib.backlog.newest()) newest->translated_text = m.display;
    }
  } else if (const BacklogEntry* newest = lib.backlog.newest()) {
    speaker_text = newest->speaker;
  } else if (m.speaker) {
    speaker_text = *m.speaker;
  } else {
    speaker_text = box.speaker;
  }
  box.replace_text(std::move(speaker_text), std::move(m.display), translated, lib.fonts);
}

// Rebuilds the box from the newest backlog entry and does nothing if there is none. The rendered
// text is a second key for when the raw text finds no translation; without a hit the raw text is
// shown.
void show_current_message(TextLibrary& lib) {
  const BacklogEntry* newest = lib.backlog.newest();
  if (!newest) return;
  const TranslationState& tr = lib.translation;
  std::string speaker = newest->speaker;
  std::string dialogue;
  bool translated = false;
  if (tr.show_translated && tr.enabled) {
    if (!speaker.empty()) {
      if (auto t = tr.lookup_exact(speaker)) {
        speaker = std::move(*t);
        translated = true;
      }
    }
    auto d = tr.lookup_message(newest->raw_text);
    if (!d) d = tr.lookup_message(newest->rendered_text);
    if (d) {
      dialogue = std::move(*d);
      translated = true;
    } else {
      dialogue = newest->raw_text;
    }
  } else {
    dialogue = newest->raw_text;
  }
  lib.message_box.replace_text(std::move(speaker), std::move(dialogue), translated, lib.fonts);
}

}  // namespace

// Language and fonts are changed before the text, because replace_text receives the fonts and
// should work with the new ones. A message update takes the place of the general redraw, so the
// box is replaced at most once.
void apply_translation_update(TextLibrary& library, TranslationUpdate update) {
  FontManager& fonts = library.fonts;
  switch (update.language_change.kind) {
    case LanguageChange::Kind::Keep: break;
    case LanguageChange::Kind::Clear: fonts.set_fallback_locale(std::nullopt); break;
    case LanguageChange::Kind::Set: fonts.set_fallback_locale(update.language_change.language); break;
  }
  switch (update.font_change.kind) {
    case FontChange::Kind::Keep: break;
    case FontChange::Kind::Remove: fonts.load_translation_font(std::nullopt); break;
    case FontChange::Kind::Load: fonts.load_translation_font(update.font_change.path); break;
  }
  if (update.fonts_folder && is_directory(*update.fonts_folder)) fonts.add_translation_font_dir(*update.fonts_folder);
  if (update.message_update) {
    show_message_update(library, std::move(*update.message_update));
  } else if (update.language_change.kind != LanguageChange::Kind::Keep ||
             update.font_change.kind != FontChange::Kind::Keep || update.fonts_folder || update.refresh_current) {
    show_current_message(library);
  }
}

// ---- Replies ----

namespace {

// The members of a reply that are read; of a key given twice the later one counts.
enum ReplyKey : std::size_t {
  kGeneration,
  kTargetLanguage,
  kKind,
  kSerial,
  kText,
  kTranslated,
  kTranslatedText,
  kSpeaker,
  kSource,
  kOptions,
  kEnabled,
  kDisplayMode,
  kFontPath,
  kTranslationFontPath,
  kTranslationFontsDir,
  kReplyKeyCount,
};
// Names stand at the positions of their ReplyKey values, so a new key must be added at the same
// place in both.
constexpr std::array<std::string_view, kReplyKeyCount> kReplyKeys{
    "generation", "target_language", "kind", "serial", "text", "translated", "translated_text", "speaker",
    "source", "options", "enabled", "display_mode", "font_path", "translation_font_path", "translation_fonts_dir",
};

struct Reply {
  std::array<std::optional<rj::Value>, kReplyKeyCount> member;

  explicit Reply(std::optional<rj::Value> object) {
    if (!object) return;
    for (rj::Value m : *object) {
      for (std::size_t i = 0; i < kReplyKeyCount; ++i) {
        if (m.key() == kReplyKeys[i]) {
          member[i] = m;
          break;
        }
      }
    }
  }
  bool has(ReplyKey k) const { return member[k].has_value(); }
  // A member of another type is treated as absent, so callers need no type check of their own.
  std::optional<std::string_view> string(ReplyKey k) const {
    if (member[k] && member[k]->kind() == rj::Kind::String) return member[k]->string();
    return std::nullopt;
  }
  // A JSON unsigned integer; fractions, exponents, negative values and values beyond u64 are not.
  std::optional<std::uint64_t> unsigned_int(ReplyKey k) const {
    if (member[k] && member[k]->kind() == rj::Kind::Integer && !member[k]->negative()) return member[k]->uint64();
    return std::nullopt;
  }
  // The first present of "text", "translated" and "translated_text" decides; it counts only as a
  // non-empty string.
  std::optional<std::string> translation() const {
    for (ReplyKey k : {kText, kTranslated, kTranslatedText}) {
      if (!has(k)) continue;
      auto s = string(k);
      if (s && !s->empty()) return std::string(*s);
      return std::nullopt;
    }
    return std::nullopt;
  }
  // "font_path" decides over "translation_font_path": a string that is not blank loads, a blank
  // string or null removes, another type keeps.
  FontChange font_change() const {
    const ReplyKey k = has(kFontPath) ? kFontPath : kTranslationFontPath;
    if (!has(k)) return {};
    if (member[k]->is_null()) return FontChange::remove();
    auto s = string(k);
    if (!s) return {};
    const std::string_view t = trim_white_space(*s);
    return t.empty() ? FontChange::remove() : FontChange::load(std::string(t));
  }
};

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Ends the pending unit. Serial 0 matches any unit; another mismatch returns only the language
// change. A reply without usable text still ends the wait, and the original message is shown.
TranslationUpdate unit_reply(TranslationState& state, const Reply& reply, std::uint64_t serial,
                             LanguageChange language) {
  TranslationUpdate update;
  update.language_change = std::move(language);
  if (!state.pending_unit || (serial != 0 && serial != state.pending_unit->serial)) return update;
  UnitRequest unit = std::move(*state.pending_unit);
  state.pending_unit.reset();
  const std::optional<std::string> text = reply.translation();
  std::optional<std::string> speaker_text;
  if (auto s = reply.string(kSpeaker); s && !s->empty()) speaker_text = std::string(*s);
  // Stored under the markup-free source, a key lookup_message tries, and kept even while
  // translations are hidden.
  if (text) state.stripped_translations.insert_or_assign(unit.source, *text);
  if (unit.speaker && speaker_text) state.exact_translations.insert_or_assign(*unit.speaker, *speaker_text);
  std::string display;
  if (text && state.show_translated) {
    // The form feed was removed before sending, so it is put back unless the translation brings
    // its own.
    display = unit.form_feed && !text->starts_with(kFormFeed) ? kFormFeed + *text : *text;
  } else {
    display = unit.message;
  }
  // With the unit gone, options that were waiting behind it become the published request.
  state.refresh_request();
  update.message_update =
      MessageUpdate{std::move(unit.message), std::move(display), std::move(unit.speaker), std::move(speaker_text)};
  return update;
}

}  // namespace

// Handles a reply in a fixed order: generation, language, then kind. Only unparsable JSON is an
// error. A reply that is no object, or an empty one, ends the pending unit with its original text.
Result<TranslationUpdate> submit_translation(TranslationState& state, std::string_view reply_text) {
  auto doc = rj::Document::parse(reply_text);
  if (!doc) return CoreError::invalid_config("invalid submit_translation JSON: " + doc.error().message());
  const rj::Value root = doc->root();
  if (root.kind() != rj::Kind::Object || root.size() == 0) return unit_reply(state, Reply(std::nullopt), 0, {});
  const Reply reply(root);

  // Checked before anything is stored, so a stale reply has no effect: 4 is dropped while the
  // state is at 5. A missing or zero generation on either side is accepted.
  if (auto g = reply.unsigned_int(kGeneration); g && *g != 0 && state.generation != 0 && *g != state.generation) {
    return TranslationUpdate{};
  }

  LanguageChange language;
  if (auto l = reply.string(kTargetLanguage)) {
    const std::string_view t = trim_white_space(*l);
    if (t.empty()) {
      if (state.target_language) {
        state.target_language.reset();
        language = LanguageChange::clear();
      }
    } else if (state.target_language != t) {
      // Only a real change is reported, since a language change makes apply_translation_update
      // redraw the message.
      state.target_language = std::string(t);
      language = LanguageChange::set(std::string(t));
    }
  }

  const std::optional<std::string_view> kind = reply.string(kKind);
  if (kind == "prefetch") {
    TranslationUpdate update;
    update.language_change = std::move(language);
    if (auto text = reply.translation()) {
      if (auto source = reply.string(kSource)) {
        // Derived like a request's source, so a text translated ahead of time is found once its
        // message appears.
        const std::string key = strip_markup(without_form_feed(*source).first);
        state.stripped_translations.insert_or_assign(key, *text);
        // Stored in both tables because the two lookups ask them in opposite order, and an older
        // entry in one could otherwise win.
        state.exact_translations.insert_or_assign(key, std::move(*text));
      }
    }
    return update;
  }

  if (kind == "config") {
    TranslationUpdate update;
    update.language_change = std::move(language);
    if (reply.has(kEnabled) && reply.member[kEnabled]->kind() == rj::Kind::Bool) {
      state.enabled = reply.member[kEnabled]->boolean();
    }
    if (auto mode = reply.string(kDisplayMode)) {
      const bool was_shown = state.show_translated;
      // Any mode except "original", in whatever letter case, shows translations.
      state.show_translated = !equals_ignore_ascii_case(trim_white_space(*mode), "original");
      update.refresh_current = state.current_text.has_value() && state.show_translated != was_shown;
    }
    update.font_change = reply.font_change();
    if (auto dir = reply.string(kTranslationFontsDir)) {
      const std::string_view t = trim_white_space(*dir);
      if (!t.empty()) update.fonts_folder = std::string(t);
    }
    state.refresh_request();
    return update;
  }

  const std::uint64_t serial = reply.unsigned_int(kSerial).value_or(0);
  // Either the kind or an "options" member marks an options reply, but it must also fit the
  // pending request. Otherwise it goes on to unit_reply, where the serial decides again.
  if ((kind == "options" || reply.has(kOptions)) && state.pending_options &&
      (serial == 0 || serial == state.pending_options->serial)) {
    OptionsRequest request = std::move(*state.pending_options);
    state.pending_options.reset();
    if (reply.has(kOptions) && reply.member[kOptions]->kind() == rj::Kind::Array) {
      std::size_t i = 0;
      // Entries belong to options by position. An empty or non-string entry stores nothing but
      // still advances: "A", "", "C" translates options 0 and 2. Surplus entries are ignored.
      for (rj::Value e : *reply.member[kOptions]) {
        if (i >= request.options.size()) break;
        if (e.kind() == rj::Kind::String && !e.string().empty()) {
          state.exact_translations.insert_or_assign(request.options[i], std::string(e.string()));
        }
        ++i;
      }
    }
    state.refresh_request();
    TranslationUpdate update;
    update.language_change = std::move(language);
    return update;
  }

  return unit_reply(state, reply, serial, std::move(language));
}

}  // namespace quibrel::text
