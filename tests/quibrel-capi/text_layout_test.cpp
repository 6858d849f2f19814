// The text-layout export: the JSON text of a snapshot (escapes, box numbers, the size cap,
// bytes that are not UTF-8), the buffer rules and the generation, and the export and tracking
// switch on an instance.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "instance_fixture.h"
#include "quibrel-capi/text_layout.h"

namespace quibrel::capi {
namespace {

using nlohmann::json;
using text::LayoutBlock;
using text::LayoutCluster;
using text::LayoutRole;
using text::WritingMode;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void set_blocks(Poisonable<text::TextLayoutSnapshot>& snap, std::vector<LayoutBlock> blocks,
                std::uint32_t width = 800, std::uint32_t height = 600) {
  EngineRuntime::store_text_layout(snap, width, height, std::move(blocks));
}

std::string export_text(Poisonable<text::TextLayoutSnapshot>& snap, std::uint64_t* generation = nullptr) {
  const std::int32_t n = write_text_layout_json(snap, generation, nullptr, 0);
  if (n <= 0) return {};
  std::string buf(static_cast<std::size_t>(n) + 1, '\x7f');
  EXPECT_EQ(write_text_layout_json(snap, generation, buf.data(), buf.size()), n);
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

TEST(TextLayoutJson, GoldenDocument) {
  Poisonable<text::TextLayoutSnapshot> snap;
  set_blocks(snap, {LayoutBlock{"speaker-0", LayoutRole::Speaker, WritingMode::Ltr, "q", {{0, 1, 40, 310, 9, 20}}},
                    LayoutBlock{"choice-1", LayoutRole::Choice, WritingMode::VerticalRl,
                                "a\tb\"c\\d\x01" "e\x7f/f\xc3\xa9",
                                {{0, 1, 12.25f, -0.04f, kNaN, 1.0f}, {1, 13, -12.25f, 1e9f, 0.5f, 2.96f}}}});
  const std::string want =
      R"({"schema":1,"sequence":1,"canvas_width":800,"canvas_height":600,"blocks":[)"
      R"({"block_id":"speaker-0","role":"speaker","writing_mode":"ltr","utf8_text":"q","clusters":[)"
      R"({"s":0,"e":1,"x":40.0,"y":310.0,"w":9.0,"h":20.0}]},)"
      R"({"block_id":"choice-1","role":"choice","writing_mode":"vertical_rl",)"
      "\"utf8_text\":\"a\\tb\\\"c\\\\d\\u0001e\x7f/f\xc3\xa9\",\"clusters\":["
      R"({"s":0,"e":1,"x":12.3,"y":0.0,"w":0.0,"h":1.0},)"
      R"({"s":1,"e":13,"x":-12.3,"y":1000000000.0,"w":0.5,"h":3.0}]}]})";
  std::uint64_t generation = 0;
  EXPECT_EQ(export_text(snap, &generation), want);
  EXPECT_EQ(generation, 1u);
  // Unchanged: the same sequence and the same bytes.
  EXPECT_EQ(export_text(snap, &generation), want);
  EXPECT_EQ(generation, 1u);
}

TEST(TextLayoutJson, EscapesEveryControlCharacter) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  std::string out;
  json_escape(out, all);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  EXPECT_EQ(json::parse(out), all);
}

TEST(TextLayoutJson, BytesThatAreNotUtf8StayValidJson) {
  // Recorded as given (a lone continuation byte, a cut sequence, a surrogate, an overlong form,
  // 0xFF), written as U+FFFD each; a real U+FFFD and other characters as they are.
  const std::string bytes = "a\x80" "b\xe3\x81" "c\xed\xa0\x80" "d\xc0\xaf" "e\xff" "\xef\xbf\xbd\xe3\x81\x82";
  std::string out;
  json_escape(out, bytes);
  const std::string r = "\xef\xbf\xbd";
  EXPECT_EQ(out, "\"a" + r + "b" + r + r + "c" + r + r + r + "d" + r + r + "e" + r + r + "\xe3\x81\x82\"");
  Poisonable<text::TextLayoutSnapshot> snap;
  set_blocks(snap, {LayoutBlock{"id\xff", LayoutRole::Dialogue, WritingMode::Ltr, bytes, {{0, 1, 1, 1, 1, 1}}}});
  const json doc = json::parse(export_text(snap));  // throws on bytes that are not UTF-8
  EXPECT_EQ(doc["blocks"][0]["block_id"], "id" + r);
  // The boxes' offsets follow the text as written.
  set_blocks(snap, {LayoutBlock{"a", LayoutRole::Dialogue, WritingMode::Ltr, "a\x80" "b",
                                {{0, 1, 1, 1, 1, 1}, {1, 2, 2, 1, 1, 1}, {2, 3, 3, 1, 1, 1}}}});
  const json block = json::parse(export_text(snap))["blocks"][0];
  EXPECT_EQ(block["utf8_text"], "a" + r + "b");
  const std::vector<std::pair<int, int>> want = {{0, 1}, {1, 4}, {4, 5}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(block["clusters"][i]["s"], want[i].first) << i;
    EXPECT_EQ(block["clusters"][i]["e"], want[i].second) << i;
  }
}

TEST(TextLayoutJson, BlocksBeyondTheSizeCapAreLeftOut) {
  // 65 blocks of 2048 clusters each: far more than the cap holds.
  std::vector<LayoutBlock> blocks;
  for (int i = 0; i < 65; ++i) {
    LayoutBlock b{fmt::format("ui-layer-{}-0", i), LayoutRole::Ui, WritingMode::Ltr, std::string(2048, 'x'), {}};
    for (std::uint32_t c = 0; c < 2048; ++c) b.clusters.push_back({c, c + 1, 1000.5f + c, 2000.25f, 12.0f, 24.0f});
    blocks.push_back(std::move(b));
  }
  Poisonable<text::TextLayoutSnapshot> snap;
  set_blocks(snap, blocks);
  const std::string text = export_text(snap);
  EXPECT_LE(text.size(), kMaxTextLayoutJsonBytes);
  const json doc = json::parse(text);
  const std::size_t kept = doc["blocks"].size();
  EXPECT_GE(kept, 1u);
  EXPECT_LT(kept, 65u);
  // One more block would not have fitted (every block is at least as long as the first).
  const std::size_t first = text.find("{\"block_id\"");
  const std::size_t second = text.find("{\"block_id\"", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_GT(text.size() + 1 + (second - 1 - first), kMaxTextLayoutJsonBytes);
}

TEST(TextLayoutJson, BufferRulesAndGeneration) {
  Poisonable<text::TextLayoutSnapshot> snap;
  char buf[4096];
  std::uint64_t generation = 99;
  // No text: 0, "" written, the generation (0) still reported.
  buf[0] = 'x';
  EXPECT_EQ(write_text_layout_json(snap, &generation, buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(generation, 0u);
  EXPECT_EQ(write_text_layout_json(snap, nullptr, nullptr, 0), 0);

  set_blocks(snap, {LayoutBlock{"dialogue-0", LayoutRole::Dialogue, WritingMode::Rtl, "hi", {{0, 2, 1, 2, 3, 4}}}});
  const std::int32_t n = write_text_layout_json(snap, &generation, nullptr, 123);
  ASSERT_GT(n, 0);
  EXPECT_EQ(generation, 1u);
  const auto size = static_cast<std::size_t>(n);
  buf[0] = 'x';
  generation = 0;
  EXPECT_EQ(write_text_layout_json(snap, &generation, buf, size), -2);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(generation, 1u);  // also written for -2
  EXPECT_EQ(write_text_layout_json(snap, nullptr, buf, 0), -2);
  EXPECT_EQ(write_text_layout_json(snap, nullptr, buf, size + 1), n);
  EXPECT_EQ(std::strlen(buf), size);
  EXPECT_EQ(json::parse(buf)["blocks"][0]["writing_mode"], "rtl");

  // The text goes: the generation moves once.
  set_blocks(snap, {});
  EXPECT_EQ(write_text_layout_json(snap, &generation, buf, sizeof buf), 0);
  EXPECT_EQ(generation, 2u);
  EXPECT_EQ(write_text_layout_json(snap, &generation, buf, sizeof buf), 0);
  EXPECT_EQ(generation, 2u);

  // A poisoned snapshot: -1, nothing touched; storing into it drops the blocks.
  test::poison(snap);
  buf[0] = 'x';
  generation = 77;
  EXPECT_EQ(write_text_layout_json(snap, &generation, buf, sizeof buf), -1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(generation, 77u);
  set_blocks(snap, {LayoutBlock{"a", LayoutRole::Ui, WritingMode::Ltr, "a", {{0, 1, 1, 1, 1, 1}}}});
  snap.clear_poison();
  EXPECT_EQ(write_text_layout_json(snap, &generation, buf, sizeof buf), 0);
}

TEST(TextLayoutExport, OnAnInstance) {
  EXPECT_EQ(copy_text_layout(nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(EngineRuntime::set_text_layout_tracking(nullptr, true), -1);
  test::TestInstance instance;
  auto& snap = instance.engine().text_layout;
  std::uint64_t generation = 5;
  char buf[64];
  EXPECT_EQ(copy_text_layout(instance.handle(), &generation, buf, sizeof buf), 0);  // nothing on screen
  EXPECT_EQ(generation, 0u);
  // Tracking off leaves the snapshot alone; on, it is refreshed from the screen at once.
  set_blocks(snap, {LayoutBlock{"a", LayoutRole::Ui, WritingMode::Ltr, "a", {{0, 1, 1, 1, 1, 1}}}});
  EXPECT_EQ(snap.lock()->generation, 1u);
  EXPECT_EQ(EngineRuntime::set_text_layout_tracking(&instance.runtime(), false), 0);
  EXPECT_EQ(snap.lock()->blocks.size(), 1u);
  EXPECT_EQ(EngineRuntime::set_text_layout_tracking(&instance.runtime(), true), 0);
  EXPECT_TRUE(snap.lock()->blocks.empty());
  EXPECT_EQ(snap.lock()->generation, 2u);
  test::poison(snap);
  EXPECT_EQ(copy_text_layout(instance.handle(), &generation, buf, sizeof buf), -1);
}

}  // namespace
}  // namespace quibrel::capi
