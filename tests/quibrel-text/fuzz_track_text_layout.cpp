// Input: id length (1 byte), text length (2 bytes, little-endian), text repeat count (1 byte,
// 1 + value % 16 copies), the id, the text, then clusters of 24 bytes each (start and end u32,
// x, y, w and h as raw f32 bits, so NaN and infinities occur). The recorder is fed the block
// three times under ids taken from the input, and what it holds is checked against its rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-text/layout_export.h"
#include "quibrel-text/unicode_props.h"

namespace {

// Character starts of `s` as the decoder steps through it, and its end.
std::vector<bool> boundaries(std::string_view s) {
  std::vector<bool> at(s.size() + 1, false);
  for (std::size_t pos = 0; pos < s.size(); quibrel::text::decode_utf8_at(s, pos)) at[pos] = true;
  at[s.size()] = true;
  return at;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quibrel::text;
  if (size < 4) return 0;
  const std::size_t id_len = data[0];
  const std::size_t text_len = data[1] | std::size_t{data[2]} << 8;
  const std::size_t repeat = 1 + data[3] % 16;
  data += 4;
  size -= 4;
  const std::size_t id_take = std::min(id_len, size);
  const std::string id(reinterpret_cast<const char*>(data), id_take);
  data += id_take;
  size -= id_take;
  const std::size_t text_take = std::min(text_len, size);
  std::string text;
  for (std::size_t i = 0; i < repeat; ++i) text.append(reinterpret_cast<const char*>(data), text_take);
  data += text_take;
  size -= text_take;
  std::vector<LayoutCluster> clusters;
  for (; size >= 24; data += 24, size -= 24) {
    LayoutCluster c;
    std::memcpy(&c.start, data, 4);
    std::memcpy(&c.end, data + 4, 4);
    std::memcpy(&c.x, data + 8, 4);
    std::memcpy(&c.y, data + 12, 4);
    std::memcpy(&c.w, data + 16, 4);
    std::memcpy(&c.h, data + 20, 4);
    clusters.push_back(c);
  }

  TextLayoutRecorder r;
  const auto role = static_cast<LayoutRole>(id_len % 4);
  const auto mode = static_cast<WritingMode>(text_len % 3);
  track_text_layout(r, id, role, mode, text, clusters);
  track_text_layout(r, id + "\xe3\x81", role, mode, text, clusters);
  track_text_layout(r, text.substr(0, 70), role, mode, text, clusters);
  check(r.blocks.size() <= kMaxLayoutBlocks);
  const std::vector<bool> text_at = boundaries(text);
  for (const LayoutBlock& b : r.blocks) {
    check(b.block_id.size() <= kMaxLayoutBlockIdBytes);
    check(b.text.size() <= kMaxLayoutTextBytes && !b.text.empty());
    check(text.compare(0, b.text.size(), b.text) == 0);
    check(text_at[b.text.size()]);
    check(!b.clusters.empty() && b.clusters.size() <= kMaxLayoutClusters);
    for (const LayoutCluster& c : b.clusters) {
      check(c.start < c.end && c.end <= b.text.size());
      check(text_at[c.start] && text_at[c.end]);
      check(std::isfinite(c.x) && std::isfinite(c.y) && c.w >= 1.0f && c.h >= 1.0f);
    }
  }
  return 0;
}
