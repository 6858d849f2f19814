/*
 * Pins down the JSON form of TextUiSnapshot, along with the colours, points, slots and tips inside
 * it. The golden text is written and read back whole, and a table of edits to it then fixes what
 * the reader accepts and which message each refusal carries. Further tests cover the order in
 * which map keys are written and round trips of seeded random records. The records and the edit
 * helper come from quibrel::test, and write and read are the two ends that every test goes
 * through.
 */
#include "quibrel-engine/text_ui_sys/snapshot.h"

#include <gtest/gtest.h>

#include "quibrel-engine/snapshot/snapshot_samples.h"

namespace quibrel {
namespace {

namespace rj = record_json;
using test::with;

std::string write(const TextUiSnapshot& record) { return test::json_of(record); }
Result<std::optional<TextUiSnapshot>> read(std::string_view text) { return test::read_json<TextUiSnapshot>(text); }

TEST(TextUiSnapshotJson, GoldenText) {
  EXPECT_EQ(write(test::small_text_ui()), test::kSmallTextUiJson);
  auto back = read(test::kSmallTextUiJson);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, test::small_text_ui());
  // The backlog's text comes back byte for byte.
  EXPECT_EQ((*back)->backlog_json, test::small_text_ui().backlog_json);
}

TEST(TextUiSnapshotJson, ReadingTable) {
  const std::string g(test::kSmallTextUiJson);
  // Exact copies of parts of the golden text, used as search strings below. If the golden text
  // changes and these don't, the edits find nothing and `with` reports a failure.
  const std::string tips = R"({"initialized":true,"paused":false,"highlight_fg":{"r":255,"g":255,"b":0,"a":255},)"
                           R"("highlight_bk":{"r":0,"g":0,"b":0,"a":0},"entries":{"2":["term","text",true]},)"
                           R"("last_matched_id":-1})";
  const std::string slots =
      R"({"-1":{"fg":{"r":1,"g":2,"b":3,"a":4},"bk":{"r":5,"g":6,"b":7,"a":8},"flags":-9},)"
      R"("10":{"fg":{"r":255,"g":0,"b":0,"a":255},"bk":{"r":0,"g":0,"b":0,"a":255},"flags":0}})";
  const std::string backlog = R"("{\"capacity\":256,\"next_serial\":0,\"entries\":[],\"read_text_ids\":[]}")";
  // The whole record as an array of its 18 values in field order. The null is base_frame_stem, and
  // the dialogue is shortened to "x".
  const std::string array18 = R"(["アリス","x",false,200,"VisualNovel",50,true,12,true,26,13,5,1,)" + slots +
                              R"(,null,[-4,8],)" + backlog + "," + tips + "]";
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  // Array cases change the element count by one each way: without the null there are 17, and with
  // ",1" before the bracket 19. The key order case moves tips to the front, cutting the old text
  // after its opening brace and before the comma ahead of "tips". Map keys must be plain i32
  // numbers in decimal, so spaces, a plus sign and a fraction are refused; -2147483648 is the
  // smallest allowed, while 2147483648 is one past the largest. An enum is matched by exact case,
  // also as {"VisualNovel":null}.
  const Case cases[] = {
      {with(g, R"("base_frame_stem":"frame",)", ""), nullptr},
      {with(g, R"("base_frame_stem":"frame",)", R"("base_frame_stem":null,)"), nullptr},
      {with(g, R"(,"tips":)" + tips, ""), "missing field `tips`"},
      {with(g, R"("dialogue_raw":"\\fこんにちは<r>",)", ""), "missing field `dialogue_raw`"},
      {array18, nullptr},
      {with(array18, R"(,null,[-4,8],)", R"(,[-4,8],)"), "invalid length 17, expected struct TextUiSnapshot with 18 elements"},
      {array18.substr(0, array18.size() - 1) + ",1]", "invalid length 19, expected struct TextUiSnapshot with 18 elements"},
      // Keys in any order, unknown keys skipped, a duplicate refused.
      {"{\"tips\":" + tips + "," + g.substr(1, g.find(",\"tips\"") - 1) + "}", nullptr},
      {with(g, R"("text_hidden":false,)", R"("text_hidden":false,"extra":{"a":[[1],{"b":[]}]},)"), nullptr},
      {with(g, R"("speaker":"アリス",)", R"("speaker":"アリス","speaker":"アリス",)"), "duplicate field `speaker`"},
      // Numbers.
      {with(g, R"("window_alpha":200)", R"("window_alpha":255)"), nullptr},
      {with(g, R"("window_alpha":200)", R"("window_alpha":256)"), "expected u8"},
      {with(g, R"("window_alpha":200)", R"("window_alpha":-1)"), "expected u8"},
      {with(g, R"("window_alpha":200)", R"("window_alpha":255.0)"), "expected u8"},
      {with(g, R"("font_size":26)", R"("font_size":-8)"), "expected u32"},
      {with(g, R"("font_size":26)", R"("font_size":"26")"), "expected u32"},
      {with(g, R"("font_size":26)", R"("font_size":null)"), "expected u32"},
      {with(g, R"("font_size":26)", R"("font_size":1e2)"), "expected u32"},
      {with(g, R"("text_speed":50)", R"("text_speed":-8)"), nullptr},
      // The display mode.
      {with(g, R"("display_mode":"VisualNovel")", R"("display_mode":{"VisualNovel":null})"), nullptr},
      {with(g, R"("display_mode":"VisualNovel")", R"("display_mode":"Adv")"), nullptr},
      {with(g, R"("display_mode":"VisualNovel")", R"("display_mode":"visualnovel")"),
       "unknown variant `visualnovel`, expected `Adv` or `VisualNovel`"},
      {with(g, R"("display_mode":"VisualNovel")", R"("display_mode":"VISUALNOVEL")"), "unknown variant"},
      {with(g, R"("display_mode":"VisualNovel")", R"("display_mode":1)"), "expected variant identifier"},
      {with(g, R"("display_mode":"VisualNovel")", R"("display_mode":null)"), "expected variant identifier"},
      {with(g, R"("display_mode":"VisualNovel")", R"("display_mode":["Adv"])"), "expected variant identifier"},
      // Colours, points.
      {with(g, R"("fg":{"r":255,"g":0,"b":0,"a":255})", R"("fg":[255,0,0,255])"), nullptr},
      {with(g, R"("fg":{"r":255,"g":0,"b":0,"a":255})", R"("fg":[255,0,0])"), "struct ColorRgba with 4 elements"},
      {with(g, R"("fg":{"r":255,"g":0,"b":0,"a":255})", R"("fg":{"r":255,"g":0,"b":0})"), "missing field `a`"},
      {with(g, R"("fg":{"r":255,"g":0,"b":0,"a":255})", R"("fg":"red")"), "expected struct ColorRgba"},
      {with(g, R"("base_frame_pos":{"x":-4,"y":8})", R"("base_frame_pos":[-4,8])"), nullptr},
      {with(g, R"("base_frame_pos":{"x":-4,"y":8})", R"("base_frame_pos":[-4])"), "struct Point with 2 elements"},
      {with(g, R"("base_frame_pos":{"x":-4,"y":8})", R"("base_frame_pos":null)"), "expected struct Point"},
      {with(g, R"("flags":-9})", R"("flags":-9,"x":1})"), nullptr},
      {with(g, R"({"fg":{"r":1,"g":2,"b":3,"a":4},"bk":{"r":5,"g":6,"b":7,"a":8},"flags":-9})",
            R"([[1,2,3,4],[5,6,7,8],-9])"),
       nullptr},
      {with(g, R"({"fg":{"r":1,"g":2,"b":3,"a":4},"bk":{"r":5,"g":6,"b":7,"a":8},"flags":-9})", R"([[1,2,3,4],[5,6,7,8]])"),
       "struct TextColorSlot with 3 elements"},
      // Maps.
      {with(g, slots, "{}"), nullptr},
      {with(g, slots, "[]"), "expected a map"},
      {with(g, slots, "null"), "expected a map"},
      {with(g, R"("-1":{)", R"("a":{)"), "invalid map key"},
      {with(g, R"("-1":{)", R"(" 1":{)"), "invalid map key"},
      {with(g, R"("-1":{)", R"("1 ":{)"), "invalid map key"},
      {with(g, R"("-1":{)", R"("1.5":{)"), "invalid map key"},
      {with(g, R"("-1":{)", R"("+1":{)"), "invalid map key"},
      {with(g, R"("-1":{)", R"("-2147483648":{)"), nullptr},
      {with(g, R"("-1":{)", R"("2147483648":{)"), "invalid map key"},
      // Tips.
      {with(g, R"(["term","text",true])", R"(["term","text"])"), "a tuple of size 3"},
      {with(g, R"(["term","text",true])", R"(["term","text",true,1])"), "a tuple of size 3"},
      {with(g, R"(["term","text",true])", R"({"term":"t","text":"x","flag":true})"), "a tuple of size 3"},
      {with(g, R"(["term","text",true])", R"(["term","text",1])"), "expected a boolean"},
      {with(g, tips, R"([true,false,[255,255,0,255],[0,0,0,0],{},-1])"), nullptr},
      {with(g, tips, R"([true,false,[255,255,0,255],[0,0,0,0],{}])"), "struct TipsState with 6 elements"},
      {with(g, tips, "7"), "expected struct TipsState"},
      {with(g, backlog, R"("")"), nullptr},
      {with(g, backlog, "null"), "expected a string"},
      {"[]", "expected struct TextUiSnapshot with 18 elements"},
      {"\"ui\"", "expected struct TextUiSnapshot"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    } else {
      // Stops the test here, since a result that holds a value has no error for the next two
      // checks to look at.
      ASSERT_FALSE(r) << c.text;
      // Bad syntax for a field, a missing key and a wrong length are all the same kind of error to
      // the caller; only the message tells them apart.
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.text << ": " << r.error().message();
    }
  }
  // A missing key gives an empty optional, the same as the explicit null in array18 further down.
  auto no_stem = read(with(g, R"("base_frame_stem":"frame",)", ""));
  ASSERT_TRUE(no_stem && *no_stem);
  EXPECT_FALSE((*no_stem)->base_frame_stem);
  auto arr = read(array18);
  ASSERT_TRUE(arr && *arr);
  EXPECT_FALSE((*arr)->base_frame_stem);
  // Slots nested in the array form are still read as a map and must equal those of the sample
  // record.
  EXPECT_EQ((*arr)->color_slots, test::small_text_ui().color_slots);
  // A colour may be given as [r,g,b,a] too. The edited text therefore yields the same slots as the
  // unedited one.
  auto red = read(with(g, R"("fg":{"r":255,"g":0,"b":0,"a":255})", R"("fg":[255,0,0,255])"));
  ASSERT_TRUE(red && *red);
  EXPECT_EQ((*red)->color_slots, test::small_text_ui().color_slots);
  // The new "10" entry goes in front of "-1", so the one from the golden text comes after it.
  // Repeated map keys are accepted, whereas a repeated field such as speaker is refused.
  auto twice = read(with(g, R"("-1":{)", R"("10":{"fg":[9,9,9,9],"bk":[0,0,0,0],"flags":3},"-1":{)"));
  ASSERT_TRUE(twice && *twice);
  EXPECT_EQ((*twice)->color_slots.at(10).flags, 0);  // the later value replaces the earlier one
  auto min_key = read(with(g, R"("-1":{)", R"("-2147483648":{)"));
  // The map is sorted by number, so the smallest possible key has to be its first element.
  EXPECT_EQ((*min_key)->color_slots.begin()->first, std::numeric_limits<std::int32_t>::min());
  auto none = read("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Numeric order is what counts. Sorted as strings, "10" would come before "2", so the ids are
// chosen to tell the two orders apart.
TEST(TextUiSnapshotJson, MapsAreWrittenInAscendingOrder) {
  TextUiSnapshot t;
  for (std::int32_t id : {10, -1, 2}) t.color_slots[id] = {};
  // Spelled as a subtraction because 2147483648 doesn't fit in an int. The literal would get a
  // wider type, and the braced list would then mix types and fail to compile.
  for (std::int32_t id : {7, -2147483647 - 1, 0}) t.tips.entries[id] = {"a", "b", false};
  const std::string text = write(t);
  // The quotes and the colon belong to the search, so "2": can't match inside the longer key
  // -2147483648.
  const auto a = text.find("\"-1\":"), b = text.find("\"2\":"), c = text.find("\"10\":");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(text.find(R"("entries":{"-2147483648":["a","b",false],"0":["a","b",false],"7":["a","b",false]})"),
            std::string::npos)
      << text;
  // Neither field was set above, so this also shows the defaults: the mode is Adv, and a missing
  // stem is written as null, not left out.
  EXPECT_NE(text.find(R"("display_mode":"Adv")"), std::string::npos);
  EXPECT_NE(text.find(R"("base_frame_stem":null)"), std::string::npos);
}

TEST(TextUiSnapshotJson, RandomRecordsRoundTrip) {
  // With a fixed seed each run sees the same sequence of draws, so a failure comes back on the
  // next run.
  std::mt19937 rng(110);
  for (int round = 0; round < 200; ++round) {
    const TextUiSnapshot t = test::random_text_ui(rng);
    const std::string text = write(t);
    auto back = read(text);
    ASSERT_TRUE(back && *back) << text;
    // The fields filled by random_text_ui are integers, flags, strings, colours and a mode. With
    // no floats among them, == is enough and no bitwise check is needed as for GfxSnapshot.
    EXPECT_EQ(**back, t) << text;
  }
}

}  // namespace
}  // namespace quibrel
