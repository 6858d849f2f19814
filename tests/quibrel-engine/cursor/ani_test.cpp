// parse_ani_cursor and load_cursor on animated cursors.
#include <gtest/gtest.h>

#include "cursor_fixtures.h"

namespace quibrel {
namespace {

using test::Bytes;
namespace tg = test::gfx;

// Builds animated cursors in memory and checks the frames that parse_ani_cursor and load_cursor
// make of them: which icon each step shows, for how long, and with which hotspot. The flat
// fixtures give every icon its own grey, so one byte of a frame tells which icon it came from.
// Damaged and oversized files cover what is refused, cut or capped.
std::vector<std::uint32_t> durations(const Cursor& c) {
  std::vector<std::uint32_t> out;
  for (const CursorFrame& f : c) out.push_back(f.duration_ms);
  return out;
}
// Reads the first red byte only, which is enough because flat_cur fills the whole picture with one
// shade.
std::vector<std::uint32_t> shades(const Cursor& c) {
  std::vector<std::uint32_t> out;
  for (const CursorFrame& f : c) out.push_back(f.rgba[0]);
  return out;
}
using V = std::vector<std::uint32_t>;

TEST(AniCursor, StepsAndTimes) {
  const std::vector<Bytes> icons = {test::flat_cur(4, 4, 10), test::flat_cur(4, 4, 20), test::flat_cur(4, 4, 30)};
  struct Case {
    const char* what;
    tg::AniSpec layout;
    V shades, durations;
  };
  // Rates are sixtieths of a second, rounded down: 10 gives 10 * 1000 / 60 = 166 ms. A rate of 0
  // falls back to the header's, here 6 or 100 ms. A rate belongs to its step: in the sequence row,
  // index 5 is dropped along with its 6, and the last step keeps 60, or 1000 ms. Icons that do not
  // decode are removed before the sequence is applied, so {0, 1} then means the second and third
  // icon.
  const Case cases[] = {
      {"rates 0, 10, 20 over the header's 6", {.icons = icons, .header_rate = 6, .rates = {0, 10, 20}},
       {10, 20, 30}, {100, 166, 333}},
      {"no header: rate 6", {.icons = icons}, {10, 20, 30}, {100, 100, 100}},
      {"header rate 0 counts as 1: 16 ms", {.icons = icons, .header_rate = 0}, {10, 20, 30}, {16, 16, 16}},
      {"sequence, an index past the frames skipped",
       {.icons = icons, .header_rate = 12, .rates = {6, 6, 6, 60}, .sequence = {2, 0, 5, 1}},
       {30, 10, 20}, {100, 100, 1000}},
      {"icons that do not decode do not count",
       {.icons = {Bytes(30, 1), icons[1], icons[2]}, .sequence = {0, 1}}, {20, 30}, {100, 100}},
      {"odd chunk before the list, with its pad byte",
       {.icons = icons, .extra_chunks = {tg::riff_chunk("INFO", Bytes{1, 2, 3})}}, {10, 20, 30}, {100, 100, 100}},
      {"the last rate and seq lists count",
       {.icons = icons,
        .sequence = {1},
        .extra_chunks = {tg::riff_chunk("seq ", Bytes{0, 0, 0, 0}), tg::riff_chunk("rate", Bytes{60, 0, 0, 0})}},
       {20}, {1000}},
  };
  for (const Case& c : cases) {
    const auto got = parse_ani_cursor(tg::ani_file(c.layout));
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(shades(*got), c.shades) << c.what;
    EXPECT_EQ(durations(*got), c.durations) << c.what;
  }
}

TEST(AniCursor, Failures) {
  const Bytes icon = test::flat_cur(4, 4, 10);
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes not_acon = tg::ani_file({.icons = {icon}});
  // Byte 8 is the first letter of the form type, after "RIFF" and the four size bytes.
  not_acon[8] = 'X';
  const Case cases[] = {
      {"no icons", tg::ani_file({})},
      {"no icon decodes", tg::ani_file({.icons = {Bytes(40, 7)}})},
      {"every step past the frames", tg::ani_file({.icons = {icon}, .sequence = {3, 4}})},
      {"not ACON", not_acon},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse_ani_cursor(c.file)) << c.what;
    // An animated cursor that fails is not read as anything else.
    EXPECT_FALSE(load_cursor(c.file, std::nullopt)) << c.what;
  }
}

TEST(AniCursor, TruncatedLastChunkIsCut) {
  const Bytes file = tg::ani_file({.icons = {test::flat_cur(4, 4, 10), test::flat_cur(4, 4, 20)}});
  // Cutting into the second icon leaves the first.
  const auto got = parse_ani_cursor(Bytes(file.begin(), file.end() - 10));
  ASSERT_TRUE(got);
  EXPECT_EQ(shades(*got), (V{10}));
}

TEST(AniCursor, AMillionStepsGiveAtMost1024) {
  // Index 0 is valid for every step, so only the cap can shorten the result.
  std::vector<std::uint32_t> seq(1'000'000, 0);
  const auto got = parse_ani_cursor(tg::ani_file({.icons = {test::flat_cur(2, 2, 5)}, .sequence = seq}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), kMaxCursorSteps);
}

TEST(AniCursor, OverrideReachesEveryFrame) {
  const auto got = load_cursor(tg::ani_file({.icons = {test::pattern_cur(4, 4, 1, 1), test::pattern_cur(6, 2, 0, 0)}}),
                               CursorHotspot{5, 5});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  // The override replaces the hotspot stored in the file and is then held inside each frame: 5
  // becomes 3 in a 4 x 4 picture.
  EXPECT_EQ((*got)[0].hotspot_x, 3);
  EXPECT_EQ((*got)[0].hotspot_y, 3);
  EXPECT_EQ((*got)[1].hotspot_x, 5);
  // Each axis is limited by itself: in the 6 x 2 frame x stays 5 and y drops to 1.
  EXPECT_EQ((*got)[1].hotspot_y, 1);
}

}  // namespace
}  // namespace quibrel
