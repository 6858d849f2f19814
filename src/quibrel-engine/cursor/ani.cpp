// parse_ani_cursor: RIFF "ACON" animated cursors. The icons of the "LIST" "fram" chunk are the
// frames; "seq " orders them into steps and "rate" (or the "anih" header) times each step in
// sixtieths of a second.
#include <algorithm>
#include <cstring>
#include <limits>

#include "quibrel-core/byte_order.h"
#include "quibrel-engine/cursor/budget.h"
#include "quibrel-engine/cursor/cursor.h"

namespace quibrel {
namespace cursor_detail {
namespace {

bool is_id(const std::uint8_t* p, const char* id) noexcept { return std::memcmp(p, id, 4) == 0; }

// Visits the chunks of [at, end): id, size, data (cut at end), one pad byte after odd sizes.
template <typename Fn>
void for_each_chunk(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t end, Budget& budget,
                    Fn&& fn) {
  // Each round moves on by at least the 8 header bytes, so the walk ends even on chunks of size 0.
  // The offsets are 64-bit, so a 32-bit size cannot wrap them.
  while (at + 8 <= end && budget.take_step()) {
    const std::uint8_t* head = bytes.data() + at;
    const std::uint64_t size = load_le32(head + 4);
    const std::uint64_t data = at + 8;
    const std::uint64_t data_end = std::min(data + size, end);
    fn(head, bytes.subspan(data, data_end - data));
    // Moves by the stored size, not the cut one, so a chunk that claims too much ends the walk. A
    // size of 5 at offset 12 has its data at 20 to 24 and the next chunk at 26.
    at = data + size + (size & 1);
  }
}

}  // namespace

std::optional<Cursor> parse_ani_cursor(std::span<const std::uint8_t> bytes, Budget& budget) {
  const std::uint64_t n = bytes.size();
  if (n < 12 || !is_id(bytes.data(), "RIFF") || !is_id(bytes.data() + 8, "ACON")) return std::nullopt;
  Cursor frames;
  std::span<const std::uint8_t> rates, sequence;
  // Used when no header chunk gives a rate: 6 sixtieths are 100 ms.
  std::uint64_t header_rate = 6;
  for_each_chunk(bytes, 12, n, budget, [&](const std::uint8_t* head, std::span<const std::uint8_t> data) {
    if (is_id(head, "anih")) {
      if (data.size() > 35) header_rate = std::max<std::uint32_t>(load_le32(data.data() + 28), 1);
    } else if (is_id(head, "rate")) {
      // Only noted here and read after the walk, because the chunks may come in any order. A
      // repeated chunk replaces the earlier one.
      rates = data;
    } else if (is_id(head, "seq ")) {
      sequence = data;
    } else if (is_id(head, "LIST") && data.size() >= 12 && is_id(data.data(), "fram")) {
      // The nested walk needs offsets into the whole input, so the span is turned back into one;
      // the 4 bytes skipped are the "fram" tag.
      const std::uint64_t list_at = static_cast<std::uint64_t>(data.data() - bytes.data());
      for_each_chunk(bytes, list_at + 4, list_at + data.size(), budget,
                     [&](const std::uint8_t* sub, std::span<const std::uint8_t> icon) {
                       if (!is_id(sub, "icon") || frames.size() >= kMaxCursorSteps) return;
                       if (auto f = parse_cursor_directory(icon, budget)) frames.push_back(std::move(*f));
                     });
    }
  });
  if (frames.empty()) return std::nullopt;

  // An incomplete entry at the end of either table is ignored.
  const std::uint64_t rate_count = rates.size() / 4;
  const std::uint64_t seq_count = sequence.size() / 4;
  const std::uint64_t steps = seq_count != 0 ? seq_count : frames.size();
  Cursor out;
  std::uint64_t pixels = 0;
  for (std::uint64_t j = 0; j < steps && out.size() < kMaxCursorSteps && budget.take_step(); ++j) {
    const std::uint64_t index = seq_count != 0 ? load_le32(sequence.data() + 4 * j) : j;
    // A step that names no decoded frame is left out, but j still advances, so later steps keep
    // their own rates.
    if (index >= frames.size()) continue;
    const CursorFrame& frame = frames[index];
    // The copies together stay within one decode budget of pixels.
    pixels += std::uint64_t{frame.width} * frame.height;
    // A short sequence can name one large frame many times, and copying draws nothing from the
    // budget. The limit allows 256 copies of a 256 x 256 frame; the steps gathered before it are
    // kept.
    if (pixels > Budget{}.pixels) break;
    std::uint64_t rate = header_rate;
    if (j < rate_count) {
      const std::uint32_t r = load_le32(rates.data() + 4 * j);
      // Rates belong to steps, not frames. A zero or missing entry leaves the header's rate in
      // force.
      if (r != 0) rate = r;
    }
    CursorFrame step = frame;
    // Rate 6 gives 100 ms and rate 1 gives 16 ms. The largest 32-bit rates exceed what duration_ms
    // can hold, so the result is capped before the cast.
    step.duration_ms = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(16, rate * 1000 / 60), std::numeric_limits<std::uint32_t>::max()));
    out.push_back(std::move(step));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace cursor_detail

std::optional<Cursor> parse_ani_cursor(std::span<const std::uint8_t> bytes) {
  cursor_detail::Budget budget;
  return cursor_detail::parse_ani_cursor(bytes, budget);
}

}  // namespace quibrel
