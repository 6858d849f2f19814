/*
 * Reads and writes slot files: a fixed header, the thumbnail pixels, a block of 32-bit values, an
 * optional tagged JSON trailer and finally the snapshot bytes. The snapshot has no length of its
 * own, so it is whatever remains and has to stay last. Parsing checks the thumbnail size before
 * using it as an offset, since the later parts are found from where the thumbnail ends. Writing
 * fills short parts with zeros so that those offsets hold.
 */
#include "quibrel-save/slot_dat.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "quibrel-core/byte_order.h"

namespace quibrel {

namespace {

// The largest pixel count whose product with 4 still fits in 64 bits, so the multiplications after
// the check cannot wrap.
constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;
constexpr std::size_t kValuesSize = kSlotValueCount * 4;
// Tag, version and JSON length, 4 bytes each.
constexpr std::size_t kTrailerHead = 12;
constexpr std::uint8_t kTrailerTag[4] = {'T', 'N', 'Q', 'B'};
constexpr std::uint32_t kTrailerVersion = 1;

std::int32_t load_i32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(load_le32(p)); }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 24));
}
void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }

}  // namespace

Result<SlotSave> parse_slot_file(std::span<const std::uint8_t> bytes, TextEncoding encoding) {
  const std::size_t len = bytes.size();
  if (len < kSlotHeaderSize) {
    return CoreError::invalid_save(fmt::format("slot save too small ({} < {})", len, kSlotHeaderSize));
  }
  const std::uint8_t* p = bytes.data();
  SlotSave s;
  s.locked = load_i32(p) != 0;
  s.title_text_id = load_i32(p + 4);
  s.title = decode_text(bytes.subspan(8, kSlotTitleSize), encoding);
  s.reserved_a = load_i32(p + 520);
  s.reserved_b = load_i32(p + 524);
  s.pc = load_le32(p + 528);
  s.thumb_width = load_le32(p + 532);
  s.thumb_height = load_le32(p + 536);
  const std::uint64_t t = load_le32(p + 540);
  s.thumb_flag = load_i32(p + 544);

  // Widened before multiplying: 65536x65536 would be 0 in 32 bits and would pass for an empty
  // thumbnail.
  const std::uint64_t pixels = std::uint64_t{s.thumb_width} * s.thumb_height;
  if (pixels > kMaxPixels) {
    return CoreError::invalid_save(fmt::format("thumbnail dimensions overflow: {}x{}", s.thumb_width, s.thumb_height));
  }
  // The stored length must agree with the dimensions: 320x180 is 57600 pixels, so the header has
  // to say 230400.
  if (t != pixels * 4) {
    return CoreError::invalid_save(fmt::format("thumbnail byte length mismatch: header={}, {}x{}*4={}", t,
                                               s.thumb_width, s.thumb_height, pixels * 4));
  }
  if (kSlotHeaderSize + t > len) {
    return CoreError::invalid_save(fmt::format("thumbnail truncated ({} > {})", kSlotHeaderSize + t, len));
  }
  const std::size_t thumb_end = kSlotHeaderSize + static_cast<std::size_t>(t);
  s.thumbnail.assign(p + kSlotHeaderSize, p + thumb_end);

  std::size_t rest = thumb_end;
  // The values stay zero when fewer than kValuesSize bytes remain. In that case rest does not
  // move, and those bytes are tried as a trailer and otherwise kept in the snapshot.
  s.local_vars.assign(kSlotValueCount, 0);
  if (len - thumb_end >= kValuesSize) {
    for (std::size_t i = 0; i < kSlotValueCount; ++i) s.local_vars[i] = load_i32(p + thumb_end + 4 * i);
    rest = thumb_end + kValuesSize;
  }

  std::span<const std::uint8_t> r = bytes.subspan(rest);
  if (r.size() >= kTrailerHead && std::memcmp(r.data(), kTrailerTag, 4) == 0) {
    const std::uint64_t j = load_le32(r.data() + 8);
    // A trailer whose length exceeds the remaining bytes is not an error: the block, tag included,
    // becomes part of the snapshot. Once the length fits, however, bad JSON rejects the whole
    // file.
    if (r.size() - kTrailerHead >= j) {
      auto state = StructuredEngineState::from_json(r.subspan(kTrailerHead, static_cast<std::size_t>(j)));
      if (!state) {
        return CoreError::invalid_save(fmt::format("corrupt TNQB engine state JSON: {}", state.error().message()));
      }
      s.engine_state = std::move(state).value();
      r = r.subspan(kTrailerHead + static_cast<std::size_t>(j));
    }
  }
  s.snapshot.assign(r.begin(), r.end());
  return s;
}

Result<std::vector<std::uint8_t>> write_slot_file(const SlotSave& s, TextEncoding encoding) {
  const std::uint64_t pixels = std::uint64_t{s.thumb_width} * s.thumb_height;
  // A byte length beyond the u32 field could not be read back: refused like an overflow.
  if (pixels > kMaxPixels || pixels * 4 > std::numeric_limits<std::uint32_t>::max()) {
    return CoreError::invalid_save("thumbnail dimensions overflow");
  }
  const auto t = static_cast<std::size_t>(pixels * 4);

  // Serialised before any output is built, because its size goes into both the reservation and the
  // trailer head, and a failure can then return early.
  std::string trailer;
  if (s.engine_state) {
    auto text = s.engine_state->to_json();
    if (!text) return CoreError::invalid_save(fmt::format("failed to serialize TNQB state: {}", text.error().message()));
    if (text->size() > std::numeric_limits<std::uint32_t>::max()) {
      return CoreError::invalid_save("failed to serialize TNQB state: text too long");
    }
    trailer = std::move(text).value();
  }

  std::vector<std::uint8_t> out;
  out.reserve(kSlotHeaderSize + t + kValuesSize + (s.engine_state ? kTrailerHead + trailer.size() : 0) +
              s.snapshot.size());
  // Any nonzero lock value was read as true, so it is written back as 1.
  put_i32(out, s.locked ? 1 : 0);
  put_i32(out, s.title_text_id);
  const std::vector<std::uint8_t> title = encode_text_for_field(s.title, encoding, kSlotTitleSize);
  out.insert(out.end(), title.begin(), title.end());
  // Pads the title to its full field; the 8 covers the two integers already written. The fields
  // after it are read at fixed offsets.
  out.resize(8 + kSlotTitleSize, 0);
  put_i32(out, s.reserved_a);
  put_i32(out, s.reserved_b);
  put_u32(out, s.pc);
  put_u32(out, s.thumb_width);
  put_u32(out, s.thumb_height);
  put_u32(out, static_cast<std::uint32_t>(t));
  // Without pixels the flag is 0. With pixels a nonzero flag is kept and 0 becomes 1.
  put_i32(out, t == 0 ? 0 : (s.thumb_flag != 0 ? s.thumb_flag : 1));

  // The dimensions decide the size: surplus pixel bytes are dropped and missing ones become zeros,
  // so the length just written stays true.
  const std::size_t copied = std::min(t, s.thumbnail.size());
  out.insert(out.end(), s.thumbnail.begin(), s.thumbnail.begin() + static_cast<std::ptrdiff_t>(copied));
  out.resize(kSlotHeaderSize + t, 0);

  // Exactly kSlotValueCount values are written: a shorter list is filled with zeros, and entries
  // beyond the count are left out.
  for (std::size_t i = 0; i < kSlotValueCount; ++i) put_i32(out, i < s.local_vars.size() ? s.local_vars[i] : 0);

  if (s.engine_state) {
    out.insert(out.end(), kTrailerTag, kTrailerTag + 4);
    put_u32(out, kTrailerVersion);
    put_u32(out, static_cast<std::uint32_t>(trailer.size()));
    out.insert(out.end(), trailer.begin(), trailer.end());
  }
  out.insert(out.end(), s.snapshot.begin(), s.snapshot.end());
  return out;
}

Status save_thumbnail(SlotSave& slot, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kMaxPixels) return CoreError::invalid_save("thumbnail size overflow");
  // Both checks come before the first assignment, so a refused image leaves the slot as it was.
  if (rgba.size() != pixels * 4) {
    return CoreError::invalid_save(
        fmt::format("thumbnail RGBA length {} != {}x{}*4 ({})", rgba.size(), width, height, pixels * 4));
  }
  slot.thumb_width = width;
  slot.thumb_height = height;
  slot.thumb_flag = 1;
  slot.thumbnail = convert_thumbnail_pixels(rgba);
  return ok();
}

// Swaps the first and third byte of each pixel and keeps the second and fourth: 10 20 30 255
// becomes 30 20 10 255. Applying it twice restores the input, so the same function serves storing
// and displaying.
std::vector<std::uint8_t> convert_thumbnail_pixels(std::span<const std::uint8_t> pixels) {
  // Rounds down to whole pixels, so 10 bytes give 8 and the loop never reads past the end.
  const std::size_t whole = pixels.size() / 4 * 4;
  std::vector<std::uint8_t> out(whole);
  for (std::size_t i = 0; i < whole; i += 4) {
    out[i] = pixels[i + 2];
    out[i + 1] = pixels[i + 1];
    out[i + 2] = pixels[i];
    out[i + 3] = pixels[i + 3];
  }
  return out;
}

}  // namespace quibrel
