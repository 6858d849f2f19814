// The snapshot blob at the end of a slot file: "TNF1", a u32 length n and n bytes of JSON holding a
// whole FullEngineSnapshot (the only form written), or "TNVM" and a bare VM snapshot (older saves,
// read only). A blob that cannot be used gives no snapshot; the load then falls back on the slot's
// values and trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/record_json.h"
#include "quibrel-core/result.h"
#include "quibrel-engine/gfx_sys/snapshot.h"
#include "quibrel-engine/text_ui_sys/snapshot.h"
#include "quibrel-save/slot_dat.h"
#include "quibrel-vm/vm_snapshot.h"

namespace quibrel {

struct FullEngineSnapshot {
  VmSnapshot vm;
  std::optional<GfxSnapshot> gfx;         // absent from an older blob: left as it is on restore
  std::optional<TextUiSnapshot> text_ui;  // likewise
  bool operator==(const FullEngineSnapshot&) const = default;

  // {"vm":...,"gfx":...,"text_ui":...}, compact, absent parts as null.
  Result<std::string> to_json() const;
  // Exactly these bytes: an object, or an array of at most 3 elements with vm first.
  static Result<FullEngineSnapshot> from_json(std::span<const std::uint8_t> bytes);
  static Result<FullEngineSnapshot> from_json(std::string_view text);
  static Result<FullEngineSnapshot> from_json(record_json::Value v);
};

// A complete slot record for a fresh snapshot: the first 1024 locals as the values, the trailer
// (pc, return addresses, eval stack, music), the blob, and the thumbnail when the pixels fit
// thumb_width x thumb_height (otherwise none). Never fails: a blob that cannot be written is empty.
SlotSave encode_snapshot_blob(FullEngineSnapshot snapshot, std::int32_t thumb_width, std::int32_t thumb_height,
                              std::optional<std::span<const std::uint8_t>> thumb_pixels, std::int32_t title_text_id,
                              std::string_view title, std::optional<std::string_view> bgm_name, bool bgm_loop);

// The slot's blob as a snapshot, or nothing when it is empty or unusable (never logged).
std::optional<FullEngineSnapshot> decode_snapshot_blob(const SlotSave& slot);

}  // namespace quibrel
