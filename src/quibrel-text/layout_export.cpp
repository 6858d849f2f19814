#include "quibrel-text/layout_export.h"

#include <algorithm>
#include <cmath>

#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

// Character starts of `s` and its end, as the decoder steps through it (an invalid byte is one
// character).
std::vector<bool> char_boundaries(std::string_view s) {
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

void track_text_layout(TextLayoutRecorder& recorder, std::string_view id, LayoutRole role, WritingMode writing_mode,
                       std::string_view text, std::span<const LayoutCluster> clusters) {
  if (text.empty() || clusters.empty()) return;
  const std::string_view cut = cut_at_boundary(text, kMaxLayoutTextBytes);
  const std::vector<bool> boundary = char_boundaries(cut);
  std::vector<LayoutCluster> kept;
  kept.reserve(std::min(clusters.size(), kMaxLayoutClusters));
  for (const LayoutCluster& c : clusters.first(std::min(clusters.size(), kMaxLayoutClusters))) {
    if (c.start >= c.end || c.end > cut.size() || !boundary[c.start] || !boundary[c.end]) continue;
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h)) continue;
    LayoutCluster k = c;
    k.w = std::max(k.w, 1.0f);
    k.h = std::max(k.h, 1.0f);
    kept.push_back(k);
  }
  if (kept.empty()) return;
  const std::string_view block_id = cut_at_boundary(id, kMaxLayoutBlockIdBytes);
  auto same = std::find_if(recorder.blocks.begin(), recorder.blocks.end(),
                           [&](const LayoutBlock& b) { return b.block_id == block_id; });
  if (same == recorder.blocks.end()) {
    if (recorder.blocks.size() >= kMaxLayoutBlocks) return;
    same = recorder.blocks.insert(recorder.blocks.end(), LayoutBlock{});
    same->block_id = std::string(block_id);
  }
  same->role = role;
  same->writing_mode = writing_mode;
  same->text = std::string(cut);
  same->clusters = std::move(kept);
}

}  // namespace quibrel::text
