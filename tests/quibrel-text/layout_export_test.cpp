#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quibrel-text/layout_export.h"

namespace quibrel::text {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

LayoutCluster box(std::uint32_t start, std::uint32_t end, float x = 1, float y = 2, float w = 3, float h = 4) {
  return LayoutCluster{start, end, x, y, w, h};
}

void track(TextLayoutRecorder& r, std::string_view id, std::string_view text, std::vector<LayoutCluster> clusters,
           LayoutRole role = LayoutRole::Dialogue, WritingMode mode = WritingMode::Ltr) {
  track_text_layout(r, id, role, mode, text, clusters);
}

TEST(TextLayoutRecorder, KeepsValidClusters) {
  // "a", U+00E9 (2 bytes), U+3042 (3 bytes), "z": boundaries 0, 1, 3, 6, 7.
  const std::string text = "a\u00e9\u3042z";
  struct Case {
    LayoutCluster in;
    bool kept;
  };
  const Case cases[] = {
      {box(0, 1), true},
      {box(1, 3), true},
      {box(0, 7), true},   // the end of the text counts as a boundary
      {box(6, 7), true},
      {box(1, 1), false},  // start == end
      {box(3, 1), false},  // start > end
      {box(6, 8), false},  // past the text
      {box(2, 3), false},  // start inside U+00E9
      {box(3, 5), false},  // end inside U+3042
      {box(0, 1, kNaN), false},
      {box(0, 1, 0, kInf), false},
      {box(0, 1, 0, 0, -kInf), false},
      {box(0, 1, 0, 0, 1, kNaN), false},
  };
  for (const Case& c : cases) {
    TextLayoutRecorder r;
    track(r, "id", text, {c.in});
    ASSERT_EQ(r.blocks.size(), c.kept ? 1u : 0u) << c.in.start << ".." << c.in.end;
    if (c.kept) {
      EXPECT_EQ(r.blocks[0].clusters, std::vector<LayoutCluster>{c.in});
    }
  }
  // Width and height are raised to 1.0; x and y stay, negative ones included.
  TextLayoutRecorder r;
  track(r, "id", text, {box(0, 1, -5.5f, -0.25f, 0.2f, -3.0f), box(3, 6, 2, 3, 7.5f, 1.5f), box(9, 10)},
        LayoutRole::Speaker, WritingMode::Rtl);
  ASSERT_EQ(r.blocks.size(), 1u);
  const LayoutBlock want{"id", LayoutRole::Speaker, WritingMode::Rtl, text,
                         {box(0, 1, -5.5f, -0.25f, 1.0f, 1.0f), box(3, 6, 2, 3, 7.5f, 1.5f)}};
  EXPECT_EQ(r.blocks[0], want);
}

TEST(TextLayoutRecorder, NothingRecorded) {
  TextLayoutRecorder r;
  track(r, "a", "", {box(0, 1)});
  track(r, "b", "text", {});
  track(r, "c", "text", {box(0, 9), box(2, 2)});
  EXPECT_TRUE(r.blocks.empty());
}

TEST(TextLayoutRecorder, CutsTextAndId) {
  // 3,000 three-byte characters: the 8192-byte cut would split the 2731st, so 8190 bytes stay.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\u3042";
  TextLayoutRecorder r;
  track(r, std::string(63, 'i') + "\u3042" + "tail", text, {box(0, 3), box(8187, 8190), box(8190, 8193)});
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].text.size(), 8190u);
  EXPECT_EQ(r.blocks[0].clusters, (std::vector<LayoutCluster>{box(0, 3), box(8187, 8190)}));
  EXPECT_EQ(r.blocks[0].block_id, std::string(63, 'i'));  // cut before the character it would split
  // ASCII is cut at 8192 bytes exactly.
  track(r, "ascii", std::string(9000, 'x'), {box(8191, 8192), box(8192, 8193)});
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[1].text.size(), 8192u);
  EXPECT_EQ(r.blocks[1].clusters.size(), 1u);
  // An invalid byte is a character of its own.
  track(r, "bytes", "a\xff\x80z", {box(1, 2), box(2, 3)});
  EXPECT_EQ(r.blocks[2].clusters.size(), 2u);
}

TEST(TextLayoutRecorder, OnlyTheFirst2048ClustersAreExamined) {
  std::vector<LayoutCluster> clusters(2048, box(0, 0));  // all invalid
  clusters.push_back(box(0, 1));
  TextLayoutRecorder r;
  track(r, "late", "ab", clusters);
  EXPECT_TRUE(r.blocks.empty());
  track(r, "many", "ab", std::vector<LayoutCluster>(3000, box(0, 1)));
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].clusters.size(), 2048u);
}

TEST(TextLayoutRecorder, BlocksById) {
  TextLayoutRecorder r;
  for (int i = 0; i < 64; ++i) track(r, "block-" + std::to_string(i), "t", {box(0, 1)});
  ASSERT_EQ(r.blocks.size(), 64u);
  track(r, "block-64", "t", {box(0, 1)});  // a 65th block is dropped
  EXPECT_EQ(r.blocks.size(), 64u);
  EXPECT_EQ(r.blocks.back().block_id, "block-63");
  // A repeated id replaces its block in place, even when 64 are held.
  track(r, "block-3", "new", {box(0, 3, 9, 9, 9, 9)}, LayoutRole::Choice, WritingMode::VerticalRl);
  ASSERT_EQ(r.blocks.size(), 64u);
  EXPECT_EQ(r.blocks[3], (LayoutBlock{"block-3", LayoutRole::Choice, WritingMode::VerticalRl, "new",
                                      {box(0, 3, 9, 9, 9, 9)}}));
  EXPECT_EQ(r.blocks[4].text, "t");
  // Ids compare after the 64-byte cut.
  TextLayoutRecorder cut;
  track(cut, std::string(64, 'x') + "1", "one", {box(0, 1)});
  track(cut, std::string(64, 'x') + "2", "two", {box(0, 1)});
  ASSERT_EQ(cut.blocks.size(), 1u);
  EXPECT_EQ(cut.blocks[0].text, "two");
  // A block whose clusters are all invalid leaves the one held unchanged.
  track(cut, std::string(64, 'x'), "three", {box(4, 9)});
  EXPECT_EQ(cut.blocks[0].text, "two");
}

TEST(TextLayoutRecorder, Names) {
  EXPECT_EQ(layout_role_name(LayoutRole::Dialogue), "dialogue");
  EXPECT_EQ(layout_role_name(LayoutRole::Speaker), "speaker");
  EXPECT_EQ(layout_role_name(LayoutRole::Choice), "choice");
  EXPECT_EQ(layout_role_name(LayoutRole::Ui), "ui");
  EXPECT_EQ(layout_role_name(static_cast<LayoutRole>(9)), "");
  EXPECT_EQ(writing_mode_name(WritingMode::Ltr), "ltr");
  EXPECT_EQ(writing_mode_name(WritingMode::Rtl), "rtl");
  EXPECT_EQ(writing_mode_name(WritingMode::VerticalRl), "vertical_rl");
  EXPECT_EQ(writing_mode_name(static_cast<WritingMode>(3)), "");
}

// A snapshot of one block "a" whose single box starts at x.
TextLayoutSnapshot one_box(float x, std::uint32_t width = 800) {
  TextLayoutSnapshot s;
  s.canvas_width = width;
  s.canvas_height = 600;
  s.blocks.push_back(LayoutBlock{"a", LayoutRole::Dialogue, WritingMode::Ltr, "x", {box(0, 1, x)}});
  return s;
}

TEST(TextLayoutSnapshot, GenerationMovesWithTheDescriptionInTenths) {
  TextLayoutSnapshot s = one_box(1.00f);
  EXPECT_EQ(s.update_generation().generation, 1u);
  EXPECT_EQ(s.update_generation().generation, 1u);  // unchanged
  const struct {
    float x;
    std::uint64_t want;
  } moves[] = {{1.04f, 1}, {1.06f, 2}, {1.06f, 2}, {kNaN, 3}, {0.0f, 3}};  // NaN hashes as 0
  for (const auto& m : moves) {
    s.blocks[0].clusters[0].x = m.x;
    EXPECT_EQ(s.update_generation().generation, m.want) << m.x;
  }
  // Any part of the description counts: role, mode, text, id, canvas.
  std::uint64_t g = s.generation;
  s.blocks[0].role = LayoutRole::Ui;
  EXPECT_EQ(s.update_generation().generation, ++g);
  s.blocks[0].writing_mode = WritingMode::VerticalRl;
  EXPECT_EQ(s.update_generation().generation, ++g);
  s.blocks[0].text = "y";
  EXPECT_EQ(s.update_generation().generation, ++g);
  s.canvas_height = 601;
  EXPECT_EQ(s.update_generation().generation, ++g);
}

TEST(TextLayoutSnapshot, TextGoingAndComing) {
  TextLayoutSnapshot s;
  EXPECT_EQ(s.update_generation().generation, 0u);  // nothing yet
  s = one_box(1);
  const auto first = s.update_generation();
  EXPECT_TRUE(first.has_content);
  EXPECT_EQ(first.generation, 1u);
  std::vector<LayoutBlock> kept = s.blocks;
  s.blocks.clear();
  auto none = s.update_generation();
  EXPECT_FALSE(none.has_content);
  EXPECT_EQ(none.generation, 2u);
  EXPECT_EQ(s.update_generation().generation, 2u);  // once, then it stays
  s.blocks = kept;
  EXPECT_EQ(s.update_generation().generation, 3u);  // the same text again moves it
  // A canvas of width 0 counts as no text even with blocks.
  s.canvas_width = 0;
  none = s.update_generation();
  EXPECT_FALSE(none.has_content);
  EXPECT_EQ(none.generation, 4u);
}

TEST(TextLayoutSnapshot, GenerationNeverZeroAndHashZeroCountsAsOne) {
  TextLayoutSnapshot s = one_box(1);
  s.generation = UINT64_MAX;
  s.last_hash = 5;
  EXPECT_EQ(s.apply_description_hash(6).generation, 1u);
  EXPECT_EQ(s.apply_description_hash(0).generation, 2u);
  EXPECT_EQ(s.last_hash, 1u);
  EXPECT_EQ(s.apply_description_hash(1).generation, 2u);  // 0 and 1 are the same description
}

TEST(TextLayoutSnapshot, HashFollowsTheByteOrder) {
  // FNV-1a of the bytes written out by hand: width, height, block count, then the block.
  const TextLayoutSnapshot s = one_box(12.25f);
  std::vector<std::uint8_t> bytes;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(800);
  u32(600);
  u32(1);
  for (char c : std::string("a\xFF" "dialogueltrx")) bytes.push_back(static_cast<std::uint8_t>(c));
  u32(1);
  u32(0);
  u32(1);
  for (std::uint32_t t : {123u, 20u, 30u, 40u}) u32(t);  // 12.25 rounds away from zero to 123 tenths
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  EXPECT_EQ(s.description_hash(), h);
}

}  // namespace
}  // namespace quibrel::text
