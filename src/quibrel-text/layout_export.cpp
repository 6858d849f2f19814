/*
 * Records text blocks with the boxes of their clusters, and numbers the states of a snapshot so
 * that a reader can tell when its content changed. track_text_layout limits and filters one block,
 * then adds it or replaces the block with the same id. On the snapshot side the description is
 * reduced to one hash, and the generation rises when that hash differs from the last one. Cluster
 * offsets are byte positions in the stored text.
 */
#include "quibrel-text/layout_export.h"

#include <algorithm>
#include <cmath>

#include "quibrel-core/rounding.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

// Character starts of `s` and its end, as the decoder steps through it (an invalid byte is one
// character).
std::vector<bool> char_boundaries(std::string_view s) {
  // One entry more than there are bytes, so that a cluster end equal to the text length can be
  // looked up.
  std::vector<bool> at(s.size() + 1, false);
  std::size_t pos = 0;
  while (pos < s.size()) {
    at[pos] = true;
    decode_utf8_at(s, pos);
  }
  at[s.size()] = true;
  return at;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    decode_utf8_at(s, next);
    // A character that would cross the limit is dropped whole: two characters of three bytes each
    // with limit 4 give a cut after 3 bytes.
    if (next > limit) break;
    pos = next;
  }
  return s.substr(0, pos);
}

}  // namespace

std::string_view layout_role_name(LayoutRole role) noexcept {
  switch (role) {
    case LayoutRole::Dialogue: return "dialogue";
    case LayoutRole::Speaker: return "speaker";
    case LayoutRole::Choice: return "choice";
    case LayoutRole::Ui: return "ui";
  }
  return "";
}

std::string_view writing_mode_name(WritingMode mode) noexcept {
  switch (mode) {
    case WritingMode::Ltr: return "ltr";
    case WritingMode::Rtl: return "rtl";
    case WritingMode::VerticalRl: return "vertical_rl";
  }
  return "";
}

// Nothing in the recorder changes until at least one cluster has passed the checks, so a call with
// only bad clusters keeps the earlier block.
void track_text_layout(TextLayoutRecorder& recorder, std::string_view id, LayoutRole role, WritingMode writing_mode,
                       std::string_view text, std::span<const LayoutCluster> clusters) {
  if (text.empty() || clusters.empty()) return;
  const std::string_view cut = cut_at_boundary(text, kMaxLayoutTextBytes);
  const std::vector<bool> boundary = char_boundaries(cut);
  std::vector<LayoutCluster> kept;
  kept.reserve(std::min(clusters.size(), kMaxLayoutClusters));
  for (const LayoutCluster& c : clusters.first(std::min(clusters.size(), kMaxLayoutClusters))) {
    // The order matters: start below end and end within the cut text are checked first, which
    // keeps both boundary lookups in range.
    if (c.start >= c.end || c.end > cut.size() || !boundary[c.start] || !boundary[c.end]) continue;
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h)) continue;
    LayoutCluster k = c;
    k.w = std::max(k.w, 1.0f);
    k.h = std::max(k.h, 1.0f);
    kept.push_back(k);
  }
  if (kept.empty()) return;
  const std::string_view block_id = cut_at_boundary(id, kMaxLayoutBlockIdBytes);
  // Compared after shortening, so long ids that agree up to the limit share one block.
  auto same = std::find_if(recorder.blocks.begin(), recorder.blocks.end(),
                           [&](const LayoutBlock& b) { return b.block_id == block_id; });
  if (same == recorder.blocks.end()) {
    // A full recorder takes no new ids but still updates the blocks it has.
    if (recorder.blocks.size() >= kMaxLayoutBlocks) return;
    same = recorder.blocks.insert(recorder.blocks.end(), LayoutBlock{});
    same->block_id = std::string(block_id);
  }
  same->role = role;
  same->writing_mode = writing_mode;
  same->text = std::string(cut);
  same->clusters = std::move(kept);
}

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// v x 10 rounded half away from zero, saturated to 32 bits, NaN as 0. The same as round_sat of
// the product, without a library call for the boxes of ordinary size.
std::int32_t tenths_of(float v) noexcept {
  const double d = static_cast<double>(v) * 10.0;
  // Written as a negation so that NaN, which fails both comparisons, leaves here too, before the
  // integer cast that could not hold it.
  if (!(d > -2147483647.0 && d < 2147483647.0)) return round_sat<std::int32_t>(d);
  auto t = static_cast<std::int64_t>(d);  // toward zero, exact in this range
  const double frac = d - static_cast<double>(t);
  // For -0.25 the product is -2.5, t is -2 and the rest -0.5, so the result is -3.
  if (frac >= 0.5) ++t;
  else if (frac <= -0.5) --t;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX));
}

// 64-bit FNV-1a: each byte is mixed in by xor before the multiplication, so the order of the bytes
// matters.
struct Fnv {
  std::uint64_t h = kFnvOffset;
  void byte(std::uint8_t b) noexcept { h = (h ^ b) * kFnvPrime; }
  void bytes(std::string_view s) noexcept {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
  }
  // Low byte first on any host, so the hash does not depend on the byte order of the machine.
  void u32(std::uint32_t v) noexcept {
    byte(static_cast<std::uint8_t>(v));
    byte(static_cast<std::uint8_t>(v >> 8));
    byte(static_cast<std::uint8_t>(v >> 16));
    byte(static_cast<std::uint8_t>(v >> 24));
  }
  void tenths(float v) noexcept { u32(static_cast<std::uint32_t>(tenths_of(v))); }
};

// Skips 0 when the counter wraps, because apply_description_hash reads 0 as no generation given
// yet.
std::uint64_t next_generation(std::uint64_t g) noexcept { return g == UINT64_MAX ? 1 : g + 1; }

}  // namespace

std::uint64_t TextLayoutSnapshot::description_hash() const {
  Fnv f;
  f.u32(canvas_width);
  f.u32(canvas_height);
  f.u32(static_cast<std::uint32_t>(blocks.size()));
  for (const LayoutBlock& b : blocks) {
    f.bytes(b.block_id);
    // Marks the end of the id with a byte that valid UTF-8 does not contain, so it cannot run into
    // the role name.
    f.byte(0xFF);
    f.bytes(layout_role_name(b.role));
    f.bytes(writing_mode_name(b.writing_mode));
    f.bytes(b.text);
    f.u32(static_cast<std::uint32_t>(b.clusters.size()));
    for (const LayoutCluster& c : b.clusters) {
      f.u32(c.start);
      f.u32(c.end);
      f.tenths(c.x);
      f.tenths(c.y);
      f.tenths(c.w);
      f.tenths(c.h);
    }
  }
  return f.h;
}

TextLayoutSnapshot::Update TextLayoutSnapshot::update_generation() {
  if (!has_content()) return apply_description_hash(0);
  return apply_description_hash(description_hash());
}

// Content A, A, none, none, A gives the generations 1, 1, 2, 2, 3 when starting from 0.
TextLayoutSnapshot::Update TextLayoutSnapshot::apply_description_hash(std::uint64_t hash) {
  if (!has_content()) {
    if (had_content && last_hash != 0) {
      generation = next_generation(generation);
      // Makes later calls without content leave the generation alone, and makes returning text
      // count as new even if it is the same as before.
      last_hash = 0;
    }
    return {generation, false};
  }
  // 0 is kept for the state without content, so a real hash of 0 is moved to 1.
  if (hash == 0) hash = 1;
  if (generation == 0 || hash != last_hash) {
    generation = next_generation(generation);
    last_hash = hash;
    had_content = true;
  }
  return {generation, true};
}

}  // namespace quibrel::text
