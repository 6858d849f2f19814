// What the text window needs to put the current message back on screen after a load or a save
// point: the speaker and raw dialogue, the window's visibility and settings, the fonts, the colour
// slots, the base frame, the whole backlog (as its own JSON text) and the tips. The text window
// captures and restores it; its JSON form (snapshot/text_ui_snapshot_json.cpp) travels in the
// snapshot blob as "text_ui".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "quibrel-core/record_json.h"
#include "quibrel-core/result.h"
#include "quibrel-text/text_types.h"

namespace quibrel {

using text::ColorRgba;

// The presentation mode: which of the two layout records the message box uses.
enum class DisplayMode : std::uint8_t { Adv = 0, VisualNovel = 1 };

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A colour slot of the text calls.
struct TextColorSlot {
  ColorRgba fg;
  ColorRgba bk;
  std::int32_t flags = 0;
  bool operator==(const TextColorSlot&) const = default;
};

// One entry of the tips table; written as the array [term, text, flag].
struct TipEntry {
  std::string term;  // what tips_search looks for
  std::string text;
  bool flag = false;  // what tips_get_param returns
  bool operator==(const TipEntry&) const = default;
};

struct TipsState {
  bool initialized = false;
  bool paused = false;
  ColorRgba highlight_fg;
  ColorRgba highlight_bk;
  std::map<std::int32_t, TipEntry> entries;
  std::int32_t last_matched_id = 0;
  bool operator==(const TipsState&) const = default;
};

struct TextUiSnapshot {
  std::string speaker;       // as the script gave it (untranslated)
  std::string dialogue_raw;  // with its markup, untranslated
  bool text_hidden = false;
  std::uint8_t window_alpha = 255;
  DisplayMode display_mode = DisplayMode::Adv;
  std::int32_t text_speed = 50;
  bool voice_cut = false;
  std::int32_t current_text_id = -1;
  bool current_line_already_read = false;
  std::uint32_t font_size = 0;
  std::uint32_t ruby_size = 0;
  std::int32_t font_type_id = 0;
  std::int32_t font_effect_id = 0;
  std::map<std::int32_t, TextColorSlot> color_slots;
  std::optional<std::string> base_frame_stem;
  Point base_frame_pos;
  std::string backlog_json;  // the backlog's own JSON text; empty when writing it failed
  TipsState tips;
  bool operator==(const TextUiSnapshot&) const = default;

  // 18 keys in field order; the id-keyed maps in ascending id order.
  void to_json(record_json::Writer& w) const;
  // null gives no snapshot; otherwise an object, or an array of exactly 18 elements.
  static Result<std::optional<TextUiSnapshot>> from_json(record_json::Value v);
};

}  // namespace quibrel
