// The slot file: "continue.dat", "save{:03}.dat" and the history saves share it.
//
//   0    i32  lock flag (written 0 or 1)
//   4    i32  title text id
//   8    512  title in the game's code page, zero-padded, at most 511 bytes of text
//   520  i32  carried through (written 0)
//   524  i32  carried through (written 0)
//   528  u32  program counter at save time
//   532  u32  thumbnail width      536  u32  thumbnail height
//   540  u32  T, the thumbnail's byte length = width * height * 4
//   544  i32  thumbnail flag (not 0 when a thumbnail is stored, 0 when T = 0)
//   548  T    thumbnail pixels, rows top to bottom, B G R A
//   548+T 4096 1024 script values (i32), only when the file holds at least that many more bytes
//   P    12+J optional trailer: "TNQB", u32 version (written 1), u32 J, J bytes of JSON
//   ...       the snapshot blob, to the end of the file
// P is 4644 + T with the values, 548 + T without. All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-save/slot_trailer.h"

namespace quibrel {

inline constexpr std::size_t kSlotHeaderSize = 548;
inline constexpr std::size_t kSlotTitleSize = 512;
inline constexpr std::size_t kSlotValueCount = 1024;

struct SlotSave {
  bool locked = false;  // a locked slot is not overwritten by a save
  std::int32_t title_text_id = 0;
  std::string title;  // UTF-8
  std::int32_t reserved_a = 0;  // offset 520
  std::int32_t reserved_b = 0;  // offset 524
  std::uint32_t pc = 0;
  std::uint32_t thumb_width = 0;  // 0: no thumbnail
  std::uint32_t thumb_height = 0;
  std::int32_t thumb_flag = 0;
  std::vector<std::uint8_t> thumbnail;  // B, G, R, A as in the file
  std::vector<std::int32_t> local_vars;  // parsed: always 1024, zeros when the file had none
  std::optional<StructuredEngineState> engine_state;  // the trailer
  std::vector<std::uint8_t> snapshot;  // the snapshot blob, opaque here
  bool operator==(const SlotSave&) const = default;
};

// InvalidSave on any malformed header or trailer; nothing is returned in part.
Result<SlotSave> parse_slot_file(std::span<const std::uint8_t> bytes, TextEncoding encoding);
Result<std::vector<std::uint8_t>> write_slot_file(const SlotSave& slot, TextEncoding encoding);

// Stores RGBA pixels (4 bytes a pixel) as the slot's thumbnail (converted to the file's BGRA),
// with the flag 1; InvalidSave when the length is not width * height * 4.
Status save_thumbnail(SlotSave& slot, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// Swaps bytes 0 and 2 of every whole 4-byte pixel (RGBA <-> BGRA); a partial pixel at the end is
// dropped.
std::vector<std::uint8_t> convert_thumbnail_pixels(std::span<const std::uint8_t> pixels);

}  // namespace quibrel
