// The host-fed translation layer: the translation tables and their lookups, the index of the
// game's message texts, the one request document kept ready for the host, the host's mode switch
// and reply documents, and the updates they make to the message box and the fonts.
// The engine has no translator of its own; everything here runs on the engine's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quibrel-core/result.h"

namespace quibrel::text {

struct TextLibrary;

// Tables keyed by text, looked up without copying the key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using TextIndex = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

// The one message that awaits its translation.
struct UnitRequest {
  std::string message;  // as shown: leading form feed and markup included
  std::string source;   // offered to the host: no form feed, markup stripped
  std::vector<std::string> next;        // up to 4 upcoming texts without translation
  std::optional<std::string> speaker;   // markup stripped and trimmed; only with letters
  std::uint64_t serial = 0;
  std::uint64_t generation = 0;
  bool form_feed = false;  // message began with U+000C
  bool operator==(const UnitRequest&) const = default;
};

// The one choice list that awaits translations.
struct OptionsRequest {
  std::vector<std::string> options;  // exactly as shown
  std::uint64_t serial = 0;
  std::uint64_t generation = 0;
  bool operator==(const OptionsRequest&) const = default;
};

// A new text for the message box.
struct MessageUpdate {
  std::string message;  // the untranslated message of the request
  std::string display;  // the dialogue to show
  std::optional<std::string> speaker;
  std::optional<std::string> speaker_display;
  bool operator==(const MessageUpdate&) const = default;
};

struct FontChange {
  enum class Kind : std::uint8_t { Keep, Remove, Load };
  Kind kind = Kind::Keep;
  std::string path;  // Load
  static FontChange remove() { return {Kind::Remove, {}}; }
  static FontChange load(std::string p) { return {Kind::Load, std::move(p)}; }
  bool operator==(const FontChange&) const = default;
};

struct LanguageChange {
  enum class Kind : std::uint8_t { Keep, Clear, Set };
  Kind kind = Kind::Keep;
  std::string language;  // Set
  static LanguageChange clear() { return {Kind::Clear, {}}; }
  static LanguageChange set(std::string l) { return {Kind::Set, std::move(l)}; }
  bool operator==(const LanguageChange&) const = default;
};

struct TranslationUpdate {
  std::optional<MessageUpdate> message_update;
  std::optional<std::string> fonts_folder;  // a folder of translation fonts to add
  FontChange font_change;
  LanguageChange language_change;
  bool refresh_current = false;  // show the current message again through the tables
  bool operator==(const TranslationUpdate&) const = default;
};

struct TranslationState {
  bool enabled = false;          // requests are built and offered only while set
  bool show_translated = false;  // false: the host's display mode "original"
  std::uint64_t generation = 0;  // the host's; 0: none set
  std::uint64_t serial_counter = 0;  // the last request serial handed out
  std::uint64_t request_serial = 0;  // of request_json; 0: none
  std::string request_json;          // the current request document; empty: nothing asked
  std::optional<std::string> target_language;  // trimmed, never empty
  std::optional<UnitRequest> pending_unit;
  std::optional<OptionsRequest> pending_options;
  std::optional<std::string> current_text;     // the dialogue last shown, unchanged
  std::optional<std::string> current_speaker;  // its speaker; none when blank
  TextTable stripped_translations;  // keyed by the form-feed-less, markup-stripped message
  TextTable exact_translations;     // keyed by the text as the lookups receive it
  std::vector<std::string> source_texts;  // markup-stripped message texts in table order
  TextIndex source_index;                 // message text (as is and stripped) to its first index

  // Speaker names and choice texts: the exact text, its trimmed form, and a name in lenticular
  // brackets (the answer keeps the brackets and a trailing line feed).
  std::optional<std::string> lookup_exact(std::string_view text) const;
  // Dialogue, possibly with a leading form feed and markup; the form feed is put back in front of
  // the answer.
  std::optional<std::string> lookup_message(std::string_view text) const;
  // Rebuilds the source texts and their index from the game's message texts in table order.
  void index_source_texts(std::vector<std::string> texts);

  // Asks for a message shown without translation (with up to 4 following texts to translate
  // ahead).
  void translate_or_request(std::string message, std::optional<std::string> speaker);
  // Asks for a choice list with a text that has letters and no translation.
  void translate_options(std::vector<std::string> options);
  // Rebuilds request_json and request_serial from the pending records: a unit before a choice list.
  void refresh_request();
  // The host's mode switch; a new non-zero generation starts afresh with empty tables.
  TranslationUpdate set_mode(bool enable, bool show, std::uint64_t new_generation);

  bool operator==(const TranslationState&) const = default;
};

// True when the text holds a letter outside markup tags.
bool has_letters(std::string_view text);

// The request documents: compact JSON with the keys in ascending order.
std::string unit_request_json(const UnitRequest& unit);
std::string options_request_json(const OptionsRequest& options);

// Reads one host reply document into the state. A document that does not parse is InvalidConfig
// "invalid submit_translation JSON: ..." and changes nothing.
Result<TranslationUpdate> submit_translation(TranslationState& state, std::string_view reply);

// Puts an update on the fonts and the message box of `library`.
void apply_translation_update(TextLibrary& library, TranslationUpdate update);

}  // namespace quibrel::text
