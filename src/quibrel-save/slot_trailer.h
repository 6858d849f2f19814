// The slot trailer: a small readable summary of the saved moment that every slot file written by
// the engine carries between its values and its snapshot blob ("TNQB" framing, see slot_dat.h).
// The load falls back on its pc when the blob holds no usable VM snapshot, and always restarts its
// music.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/record_json.h"
#include "quibrel-core/result.h"

namespace quibrel {

// Written empty by the engine; read when present.
struct SavedSpriteState {
  std::int32_t slot = 0;
  std::int32_t layer = 0;
  std::string asset_name;
  float x = 0;
  float y = 0;
  float z = 0;
  float scale_x = 0;
  float scale_y = 0;
  std::int32_t rotate_z = 0;
  std::uint32_t color_argb = 0;
  std::int32_t priority = 0;
  bool visible = false;
  std::int32_t blend_mode = 0;
  std::uint32_t filter_option = 0;
  bool operator==(const SavedSpriteState&) const = default;
};

// Written empty by the engine; read when present.
struct SavedHistoryLine {
  std::string speaker;
  std::string text;
  std::optional<std::string> voice;
  std::int32_t text_id = 0;
  bool operator==(const SavedHistoryLine&) const = default;
};

struct StructuredEngineState {
  std::uint32_t pc = 0;                     // where the script resumes
  std::vector<std::uint32_t> call_stack;    // return address of each frame, bottom first
  std::vector<std::int32_t> eval_stack;     // bottom first
  std::vector<std::int32_t> local_vars;     // written empty
  std::vector<std::string> string_regs;     // written empty
  std::optional<std::string> bgm_name;      // the music playing at the save point
  bool bgm_loop = true;
  std::vector<SavedSpriteState> active_sprites;  // written empty
  std::vector<SavedHistoryLine> history_lines;   // written empty
  std::optional<std::uint64_t> saved_at_unix;    // seconds since 1970 UTC, filled in by the slot write
  std::optional<record_json::JsonText> extra_json;  // any JSON value, kept as read
  bool operator==(const StructuredEngineState&) const = default;

  // The compact JSON text, keys in field order, absent values as null.
  Result<std::string> to_json() const;
  // Exactly the trailer's payload bytes; the reader's message on failure (InvalidSave).
  static Result<StructuredEngineState> from_json(std::string_view text);
  static Result<StructuredEngineState> from_json(std::span<const std::uint8_t> bytes) {
    return from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

}  // namespace quibrel
