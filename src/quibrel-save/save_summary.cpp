#include "quibrel-save/save_summary.h"

#include <bit>

#include <fmt/format.h>

#include "quibrel-core/byte_order.h"
#include "quibrel-save/lib.h"
#include "quibrel-save/slot_dat.h"
#include "quibrel-save/slot_files.h"
#include "quibrel-save/system_dat.h"

namespace quibrel {

namespace {

std::int32_t load_i32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(load_le32(p)); }

bool within(std::int32_t v, std::int32_t lo, std::int32_t hi) noexcept { return v >= lo && v <= hi; }

// config.dat: 36 bytes whose position and size are those of a window.
std::optional<SaveSummary> describe_config(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::int32_t x = load_i32(p), y = load_i32(p + 4), w = load_i32(p + 8), h = load_i32(p + 12);
  if (!within(x, -4096, 16384) || !within(y, -4096, 16384) || !within(w, 320, 7680) || !within(h, 240, 4320)) {
    return std::nullopt;
  }
  SaveSummary s;
  s.kind = SaveFileKind::Config;
  s.label = fmt::format("Config ({}x{})", w, h);
  return s;
}

// A slot header that can only be a slot file: the thumbnail flag set, a thumbnail of a sensible
// size and its byte length as the header's own product (in 32 bits).
bool plausible_slot_header(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < kSlotHeaderSize) return false;
  const std::uint8_t* p = bytes.data();
  const std::uint32_t w = load_le32(p + 532), h = load_le32(p + 536);
  return load_i32(p + 544) == 1 && w >= 1 && w <= 2048 && h >= 1 && h <= 2048 && load_le32(p + 540) == w * h * 4u;
}

// The first settings value of the system.dat files that predate the standard layouts.
constexpr std::uint32_t kLegacyFirstSettingMin = 1157627904;
constexpr std::uint32_t kLegacyFirstSettingMax = 2013265920;

std::optional<SaveSummary> describe_system(std::span<const std::uint8_t> bytes) {
  auto data = parse_system_dat(bytes);
  if (!data || data->version == 0) return std::nullopt;
  if (data->legacy_tail) {
    if (data->settings.size() < 4) return std::nullopt;
    const std::uint32_t first = load_le32(data->settings.data());
    if (first < kLegacyFirstSettingMin || first > kLegacyFirstSettingMax) return std::nullopt;
  }
  std::size_t read = 0;
  for (std::uint8_t b : data->read_bits) read += static_cast<std::size_t>(std::popcount(b));
  std::size_t seen = 0;
  for (std::uint8_t b : data->seen_marks) {
    for (int pair = 0; pair < 4; ++pair) seen += (b >> (2 * pair)) & 3u ? 1 : 0;
  }
  SaveSummary s;
  s.kind = SaveFileKind::System;
  s.version = data->version;
  s.label = fmt::format("System Save (v0x{:04x})", data->version);
  s.message = fmt::format("read={} seen={}", read, seen);
  return s;
}

// Up to this length a slot file without a thumbnail cannot hold its 4096 value bytes.
constexpr std::size_t kLongestEmptySlot = kSlotHeaderSize + kSlotValueCount * 4 - 1;  // 4643

// Times from 2^63 seconds on have no date: the save time is then given as all zeros.
constexpr std::uint64_t kFirstTimeWithoutDate = std::uint64_t{1} << 63;

std::optional<SaveSummary> describe_slot(std::span<const std::uint8_t> bytes) {
  const std::uint32_t lock = load_le32(bytes.data());
  if (lock > 1) return std::nullopt;
  auto slot = parse_slot_file(bytes, TextEncoding::ShiftJis);
  if (!slot) return std::nullopt;
  const bool no_thumbnail = slot->thumb_width == 0 || slot->thumb_height == 0;
  if (no_thumbnail && slot->title.empty() && bytes.size() <= kLongestEmptySlot && !slot->engine_state) {
    return std::nullopt;
  }
  SaveSummary s;
  s.kind = SaveFileKind::Slot;
  s.thumb_width = slot->thumb_width;
  s.thumb_height = slot->thumb_height;
  if (!no_thumbnail && !slot->thumbnail.empty()) s.thumbnail = convert_thumbnail_pixels(slot->thumbnail);
  const auto id = static_cast<std::uint32_t>(slot->title_text_id);
  if (slot->locked) s.label = fmt::format("Locked #{}", id);
  else if (id != 0) s.label = fmt::format("Scene #{}", id);
  else s.label = "Save Slot";
  s.message = std::move(slot->title);
  if (slot->engine_state && slot->engine_state->saved_at_unix &&
      *slot->engine_state->saved_at_unix < kFirstTimeWithoutDate) {
    if (const auto t = slot_date_time(*slot->engine_state->saved_at_unix)) {
      s.year = t->year;
      s.month = t->month;
      s.day = t->day;
      s.hour = t->hour;
      s.minute = t->minute;
      s.second = t->second;
    }
  }
  return s;
}

}  // namespace

std::optional<SaveSummary> describe_save_bytes(std::span<const std::uint8_t> bytes) {
  // The config test comes first: a 36-byte file is never read as a slot.
  if (bytes.size() == kConfigDatSize) {
    if (auto config = describe_config(bytes)) return config;
    return describe_system(bytes);
  }
  if (bytes.empty()) return std::nullopt;
  // A plausible slot header is never read as system.dat.
  if (plausible_slot_header(bytes)) return describe_slot(bytes);
  if (auto system = describe_system(bytes)) return system;
  if (bytes.size() < kSlotHeaderSize) return std::nullopt;
  return describe_slot(bytes);
}

}  // namespace quibrel
