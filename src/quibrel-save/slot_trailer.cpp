/*
 * Converts the saved engine state to compact JSON and back. Field tables name the keys and mark
 * the optional ones; the readers then fetch values by their position in those tables, while the
 * writers spell out the keys in the same order. Table, reader and writer of a record therefore
 * have to change together. from_json hands the text to read_document with read_state as its
 * callback, and read_state passes read_sprite and read_history on for the nested lists.
 */
#include "quibrel-save/slot_trailer.h"

namespace quibrel {

namespace rj = record_json;

namespace {

using rj::Field;
using rj::Presence;

// An entry's position is the index read_sprite uses: "color_argb" is the tenth, so it is read with
// at(9). A field inserted in the middle shifts every index after it.
constexpr Field kSpriteFields[] = {
    {"slot"},     {"layer"},    {"asset_name"}, {"x"},          {"y"},
    {"z"},        {"scale_x"},  {"scale_y"},    {"rotate_z"},   {"color_argb"},
    {"priority"}, {"visible"},  {"blend_mode"}, {"filter_option"},
};
// The count in the text is written by hand and has to follow the table: 14 entries here, 4 for a
// history line and 11 for the state.
constexpr rj::RecordForm kSpriteForm{"struct SavedSpriteState", "struct SavedSpriteState with 14 elements",
                                     kSpriteFields};

constexpr Field kHistoryFields[] = {{"speaker"}, {"text"}, {"voice", Presence::Optional}, {"text_id"}};
constexpr rj::RecordForm kHistoryForm{"struct SavedHistoryLine", "struct SavedHistoryLine with 4 elements",
                                      kHistoryFields};

constexpr Field kStateFields[] = {
    {"pc"},
    {"call_stack"},
    {"eval_stack"},
    {"local_vars"},
    {"string_regs"},
    {"bgm_name", Presence::Optional},
    {"bgm_loop"},
    {"active_sprites"},
    {"history_lines"},
    {"saved_at_unix", Presence::Optional},
    {"extra_json", Presence::Optional},
};
constexpr rj::RecordForm kStateForm{"struct StructuredEngineState", "struct StructuredEngineState with 11 elements",
                                    kStateFields};

// Writes the keys in the order of kSpriteFields, with every field present, as the table marks none
// of them optional.
void write_sprite(rj::Writer& w, const SavedSpriteState& s) {
  w.begin_object();
  w.key("slot"); w.integer(s.slot);
  w.key("layer"); w.integer(s.layer);
  w.key("asset_name"); w.string(s.asset_name);
  w.key("x"); w.f32(s.x);
  w.key("y"); w.f32(s.y);
  w.key("z"); w.f32(s.z);
  w.key("scale_x"); w.f32(s.scale_x);
  w.key("scale_y"); w.f32(s.scale_y);
  w.key("rotate_z"); w.integer(s.rotate_z);
  w.key("color_argb"); w.integer(s.color_argb);
  w.key("priority"); w.integer(s.priority);
  w.key("visible"); w.boolean(s.visible);
  w.key("blend_mode"); w.integer(s.blend_mode);
  w.key("filter_option"); w.integer(s.filter_option);
  w.end_object();
}

void write_history(rj::Writer& w, const SavedHistoryLine& h) {
  w.begin_object();
  w.key("speaker"); w.string(h.speaker);
  w.key("text"); w.string(h.text);
  w.key("voice"); w.optional_string(h.voice);
  w.key("text_id"); w.integer(h.text_id);
  w.end_object();
}

Result<SavedSpriteState> read_sprite(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kSpriteForm));
  SavedSpriteState s;
  QBR_ASSIGN(s.slot, rj::read_int<std::int32_t>(f.at(0)));
  QBR_ASSIGN(s.layer, rj::read_int<std::int32_t>(f.at(1)));
  QBR_ASSIGN(s.asset_name, rj::read_string(f.at(2)));
  QBR_ASSIGN(s.x, rj::read_f32(f.at(3)));
  QBR_ASSIGN(s.y, rj::read_f32(f.at(4)));
  QBR_ASSIGN(s.z, rj::read_f32(f.at(5)));
  QBR_ASSIGN(s.scale_x, rj::read_f32(f.at(6)));
  QBR_ASSIGN(s.scale_y, rj::read_f32(f.at(7)));
  QBR_ASSIGN(s.rotate_z, rj::read_int<std::int32_t>(f.at(8)));
  // Read as unsigned because a colour can exceed the signed range: opaque black, 0xFF000000, is
  // written as 4278190080.
  QBR_ASSIGN(s.color_argb, rj::read_int<std::uint32_t>(f.at(9)));
  QBR_ASSIGN(s.priority, rj::read_int<std::int32_t>(f.at(10)));
  QBR_ASSIGN(s.visible, rj::read_bool(f.at(11)));
  QBR_ASSIGN(s.blend_mode, rj::read_int<std::int32_t>(f.at(12)));
  QBR_ASSIGN(s.filter_option, rj::read_int<std::uint32_t>(f.at(13)));
  return s;
}

Result<SavedHistoryLine> read_history(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kHistoryForm));
  SavedHistoryLine h;
  QBR_ASSIGN(h.speaker, rj::read_string(f.at(0)));
  QBR_ASSIGN(h.text, rj::read_string(f.at(1)));
  // voice is optional, so it is fetched with get; when that yields nothing, the member stays an
  // empty optional.
  if (auto x = f.get(2)) { QBR_ASSIGN(h.voice, rj::read_string(*x)); }
  QBR_ASSIGN(h.text_id, rj::read_int<std::int32_t>(f.at(3)));
  return h;
}

// Fills a local state and leaves at the first field that fails, so a half-read state never reaches
// the caller.
Result<StructuredEngineState> read_state(rj::Value v) {
  QBR_ASSIGN(rj::Fields f, rj::Fields::open(v, kStateForm));
  StructuredEngineState s;
  QBR_ASSIGN(s.pc, rj::read_int<std::uint32_t>(f.at(0)));
  QBR_ASSIGN(s.call_stack, rj::read_int_list<std::uint32_t>(f.at(1)));
  QBR_ASSIGN(s.eval_stack, rj::read_int_list<std::int32_t>(f.at(2)));
  QBR_ASSIGN(s.local_vars, rj::read_int_list<std::int32_t>(f.at(3)));
  QBR_ASSIGN(s.string_regs, rj::read_string_list(f.at(4)));
  if (auto x = f.get(5)) { QBR_ASSIGN(s.bgm_name, rj::read_string(*x)); }
  QBR_ASSIGN(s.bgm_loop, rj::read_bool(f.at(6)));
  QBR_ASSIGN(s.active_sprites, rj::read_list<SavedSpriteState>(f.at(7), read_sprite));
  QBR_ASSIGN(s.history_lines, rj::read_list<SavedHistoryLine>(f.at(8), read_history));
  // Stays empty when the text has no time, which is the condition on which stamp_save_time fills
  // it in.
  if (auto x = f.get(9)) { QBR_ASSIGN(s.saved_at_unix, rj::read_int<std::uint64_t>(*x)); }
  // Kept as JSON text without being interpreted; to_json puts the same text back with raw.
  if (auto x = f.get(10)) s.extra_json = rj::JsonText::from(*x);
  return s;
}

}  // namespace

Result<std::string> StructuredEngineState::to_json() const {
  // Twelve bytes an integer cover the longest i32, "-2147483648", and its comma. With 1024 local
  // variables and empty stacks this comes to 256 + 12288 = 12544; strings, sprites and history
  // lines are not counted.
  rj::Writer w(256 + 12 * (call_stack.size() + eval_stack.size() + local_vars.size()));
  w.begin_object();
  w.key("pc"); w.integer(pc);
  w.key("call_stack"); w.int_list(call_stack);
  w.key("eval_stack"); w.int_list(eval_stack);
  w.key("local_vars"); w.int_list(local_vars);
  w.key("string_regs"); w.string_list(string_regs);
  w.key("bgm_name"); w.optional_string(bgm_name);
  w.key("bgm_loop"); w.boolean(bgm_loop);
  w.key("active_sprites"); w.list(active_sprites, write_sprite);
  w.key("history_lines"); w.list(history_lines, write_history);
  w.key("saved_at_unix");
  // An absent time is written as null instead of being left out, so the object has all 11 keys
  // either way.
  if (saved_at_unix) w.integer(*saved_at_unix);
  else w.null();
  w.key("extra_json");
  // Must go in raw: written as a string, the value would be quoted and escaped and would read back
  // as a JSON string.
  if (extra_json) w.raw(*extra_json);
  else w.null();
  w.end_object();
  return w.take();
}

Result<StructuredEngineState> StructuredEngineState::from_json(std::string_view text) {
  return rj::read_document(text, read_state);
}

}  // namespace quibrel
