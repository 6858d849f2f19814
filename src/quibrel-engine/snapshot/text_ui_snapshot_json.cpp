// The JSON form of the text-UI snapshot.
#include "quibrel-engine/text_ui_sys/snapshot.h"

namespace quibrel {

namespace rj = record_json;

namespace {

using rj::Field;
using rj::Presence;

// read_color takes the components by their place here, so r, g, b, a must keep this order.
constexpr Field kColorFields[] = {{"r"}, {"g"}, {"b"}, {"a"}};
constexpr rj::RecordForm kColorForm{"struct ColorRgba", "struct ColorRgba with 4 elements", kColorFields};

constexpr Field kPointFields[] = {{"x"}, {"y"}};
constexpr rj::RecordForm kPointForm{"struct Point", "struct Point with 2 elements", kPointFields};

// fg and bk are each a nested colour object with its own form, kColorForm.
constexpr Field kSlotFields[] = {{"fg"}, {"bk"}, {"flags"}};
constexpr rj::RecordForm kSlotForm{"struct TextColorSlot", "struct TextColorSlot with 3 elements", kSlotFields};

constexpr Field kTipsFields[] = {{"initialized"}, {"paused"}, {"highlight_fg"},
                                 {"highlight_bk"}, {"entries"}, {"last_matched_id"}};
constexpr rj::RecordForm kTipsForm{"struct TipsState", "struct TipsState with 6 elements", kTipsFields};

// The places 0 to 17 are the indexes used in TextUiSnapshot::from_json. Only base_frame_stem, at
// 14, is marked Optional; the others are read without a test for absence.
constexpr Field kTextUiFields[] = {
    {"speaker"},        {"dialogue_raw"},   {"text_hidden"},
    {"window_alpha"},   {"display_mode"},   {"text_speed"},
    {"voice_cut"},      {"current_text_id"}, {"current_line_already_read"},
    {"font_size"},      {"ruby_size"},      {"font_type_id"},
    {"font_effect_id"}, {"color_slots"},    {"base_frame_stem", Presence::Optional},
    {"base_frame_pos"}, {"backlog_json"},   {"tips"},
};
constexpr rj::RecordForm kTextUiForm{"struct TextUiSnapshot", "struct TextUiSnapshot with 18 elements",
                                     kTextUiFields};

// The order carries meaning: from_json casts the index of the name found to DisplayMode, and
// to_json picks index 1 for VisualNovel. A new mode must have the same place here as its value in
// the enum.
constexpr std::string_view kModeNames[] = {"Adv", "VisualNovel"};

void write_color(rj::Writer& w, const ColorRgba& c) {
  w.begin_object();
  w.key("r"); w.integer(c.r);
  w.key("g"); w.integer(c.g);
  w.key("b"); w.integer(c.b);
  w.key("a"); w.integer(c.a);
  w.end_object();
}

void write_slot(rj::Writer& w, const TextColorSlot& s) {
  w.begin_object();
  w.key("fg"); write_color(w, s.fg);
  w.key("bk"); write_color(w, s.bk);
  w.key("flags"); w.integer(s.flags);
  w.end_object();
}

// A tip is a bare array, [term, text, flag], unlike the other records here, which are objects with
// keys. Nothing but the order tells the two strings apart, so read_tip must take them in the same
// sequence.
void write_tip(rj::Writer& w, const TipEntry& t) {
  w.begin_array();
  w.string(t.term);
  w.string(t.text);
  w.boolean(t.flag);
  w.end_array();
}

// The entries form a map keyed by id, and write_tip gives the form of each value in it. read_tips
// reverses this with read_id_map and read_tip.
void write_tips(rj::Writer& w, const TipsState& t) {
  w.begin_object();
  w.key("initialized"); w.boolean(t.initialized);
  w.key("paused"); w.boolean(t.paused);
  w.key("highlight_fg"); write_color(w, t.highlight_fg);
  w.key("highlight_bk"); write_color(w, t.highlight_bk);
  w.key("entries"); w.id_map(t.entries, write_tip);
  w.key("last_matched_id"); w.integer(t.last_matched_id);
  w.end_object();
}

// Each component is read as an 8-bit value, so its range is 0 to 255.
Result<ColorRgba> read_color(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kColorForm));
  ColorRgba c;
  QBR_ASSIGN(c.r, rj::read_int<std::uint8_t>(f.at(0)));
  QBR_ASSIGN(c.g, rj::read_int<std::uint8_t>(f.at(1)));
  QBR_ASSIGN(c.b, rj::read_int<std::uint8_t>(f.at(2)));
  QBR_ASSIGN(c.a, rj::read_int<std::uint8_t>(f.at(3)));
  return c;
}

// Both coordinates are signed, so a negative position survives a save and load.
Result<Point> read_point(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kPointForm));
  Point p;
  QBR_ASSIGN(p.x, rj::read_int<std::int32_t>(f.at(0)));
  QBR_ASSIGN(p.y, rj::read_int<std::int32_t>(f.at(1)));
  return p;
}

Result<TextColorSlot> read_slot(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kSlotForm));
  TextColorSlot s;
  QBR_ASSIGN(s.fg, read_color(f.at(0)));
  QBR_ASSIGN(s.bk, read_color(f.at(1)));
  QBR_ASSIGN(s.flags, rj::read_int<std::int32_t>(f.at(2)));
  return s;
}

// The length check has to come first: the iterator is then advanced twice and read three times
// with no test for the end.
Result<TipEntry> read_tip(rj::Value v) {
  QBR_ASSIGN(rj::Value a, rj::expect_tuple(v, 3, "a tuple of size 3"));
  auto it = a.begin();
  TipEntry t;
  QBR_ASSIGN(t.term, rj::read_string(*it++));
  QBR_ASSIGN(t.text, rj::read_string(*it++));
  QBR_ASSIGN(t.flag, rj::read_bool(*it));
  return t;
}

Result<TipsState> read_tips(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kTipsForm));
  TipsState t;
  QBR_ASSIGN(t.initialized, rj::read_bool(f.at(0)));
  QBR_ASSIGN(t.paused, rj::read_bool(f.at(1)));
  QBR_ASSIGN(t.highlight_fg, read_color(f.at(2)));
  QBR_ASSIGN(t.highlight_bk, read_color(f.at(3)));
  QBR_ASSIGN(t.entries, rj::read_id_map<TipEntry>(f.at(4), read_tip));
  QBR_ASSIGN(t.last_matched_id, rj::read_int<std::int32_t>(f.at(5)));
  return t;
}

}  // namespace

// The keys follow kTextUiFields in name and order. Anything added here also needs an entry in that
// table, the count in kTextUiForm and a read at the matching index in from_json.
void TextUiSnapshot::to_json(rj::Writer& w) const {
  w.begin_object();
  w.key("speaker"); w.string(speaker);
  w.key("dialogue_raw"); w.string(dialogue_raw);
  w.key("text_hidden"); w.boolean(text_hidden);
  w.key("window_alpha"); w.integer(window_alpha);
  // Every mode other than VisualNovel is written as "Adv".
  w.key("display_mode"); w.variant(kModeNames[display_mode == DisplayMode::VisualNovel ? 1 : 0]);
  w.key("text_speed"); w.integer(text_speed);
  w.key("voice_cut"); w.boolean(voice_cut);
  w.key("current_text_id"); w.integer(current_text_id);
  w.key("current_line_already_read"); w.boolean(current_line_already_read);
  w.key("font_size"); w.integer(font_size);
  w.key("ruby_size"); w.integer(ruby_size);
  w.key("font_type_id"); w.integer(font_type_id);
  w.key("font_effect_id"); w.integer(font_effect_id);
  w.key("color_slots"); w.id_map(color_slots, write_slot);
  w.key("base_frame_stem"); w.optional_string(base_frame_stem);
  // The position is written in place, with the keys that read_point expects through kPointFields.
  w.key("base_frame_pos");
  w.begin_object();
  w.key("x"); w.integer(base_frame_pos.x);
  w.key("y"); w.integer(base_frame_pos.y);
  w.end_object();
  // The backlog is already JSON text, but it is stored as a string value and not as nested JSON.
  // from_json therefore gives the text back as it was and does not look inside it.
  w.key("backlog_json"); w.string(backlog_json);
  w.key("tips"); write_tips(w, tips);
  w.end_object();
}

// As with the graphics part, null means that no text-UI state was saved and gives an empty
// optional without an error. Any other value must open as a kTextUiForm record.
Result<std::optional<TextUiSnapshot>> TextUiSnapshot::from_json(rj::Value v) {
  if (v.is_null()) return std::optional<TextUiSnapshot>{};
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kTextUiForm));
  TextUiSnapshot s;
  QBR_ASSIGN(s.speaker, rj::read_string(f.at(0)));
  QBR_ASSIGN(s.dialogue_raw, rj::read_string(f.at(1)));
  QBR_ASSIGN(s.text_hidden, rj::read_bool(f.at(2)));
  QBR_ASSIGN(s.window_alpha, rj::read_int<std::uint8_t>(f.at(3)));
  // read_variant gives the index of the name in kModeNames, so "VisualNovel" yields 1 and "Adv"
  // yields 0. The cast below is right only while the enum uses the same numbers.
  QBR_ASSIGN(std::size_t mode, rj::read_variant(f.at(4), kModeNames));
  s.display_mode = static_cast<DisplayMode>(mode);
  QBR_ASSIGN(s.text_speed, rj::read_int<std::int32_t>(f.at(5)));
  QBR_ASSIGN(s.voice_cut, rj::read_bool(f.at(6)));
  QBR_ASSIGN(s.current_text_id, rj::read_int<std::int32_t>(f.at(7)));
  QBR_ASSIGN(s.current_line_already_read, rj::read_bool(f.at(8)));
  QBR_ASSIGN(s.font_size, rj::read_int<std::uint32_t>(f.at(9)));
  QBR_ASSIGN(s.ruby_size, rj::read_int<std::uint32_t>(f.at(10)));
  QBR_ASSIGN(s.font_type_id, rj::read_int<std::int32_t>(f.at(11)));
  QBR_ASSIGN(s.font_effect_id, rj::read_int<std::int32_t>(f.at(12)));
  QBR_ASSIGN(s.color_slots, rj::read_id_map<TextColorSlot>(f.at(13), read_slot));
  // When the stem is absent, the member keeps its unset state, which optional_string writes on the
  // next save.
  if (auto x = f.get(14)) { QBR_ASSIGN(s.base_frame_stem, rj::read_string(*x)); }
  QBR_ASSIGN(s.base_frame_pos, read_point(f.at(15)));
  QBR_ASSIGN(s.backlog_json, rj::read_string(f.at(16)));
  QBR_ASSIGN(s.tips, read_tips(f.at(17)));
  return std::optional<TextUiSnapshot>(std::move(s));
}

}  // namespace quibrel
