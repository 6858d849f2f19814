/*
 * Checks the JSON text that StructuredEngineState::to_json writes and from_json reads, from exact
 * output to the messages for refused input. The table tests take a short accepted document, change
 * it by text replacement and look for a part of the expected message, where a null pointer means
 * that the text must read. The golden and random tests build a record in memory, write it, read it
 * back and compare the two. Float checks look at the sign or the bits where plain equality would
 * hide a difference. The tests share constants and helpers but no changing state, so their order
 * is free.
 */
#include "quibrel-save/slot_trailer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace quibrel {
namespace {

// Holds the eight required keys and leaves out bgm_name, saved_at_unix and extra_json, which may
// be absent. The table entries find their pieces by exact text, so a change to the spacing, the
// key order or the value 5 here means changing the search strings as well.
constexpr std::string_view kMinimal =
    R"({"pc":5,"call_stack":[],"eval_stack":[],"local_vars":[],"string_regs":[],"bgm_loop":false,)"
    R"("active_sprites":[],"history_lines":[]})";

// Replaces the first occurrence of a piece. If the piece is not found, the test is marked as
// failed and the base comes back unchanged, so a case with a stale search string cannot quietly
// check the unmodified document.
std::string with(std::string_view base, std::string_view from, std::string_view to) {
  std::string s(base);
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Sets every field, with values at the edges of the format: the largest u32, text that needs
// escaping, negative zero, an empty speaker, and one line with a voice and one without.
StructuredEngineState sample_state() {
  StructuredEngineState s;
  s.pc = 4660;
  s.call_stack = {100, 4294967295u};
  s.eval_stack = {-1, 0, 7};
  s.local_vars = {3};
  s.string_regs = {"a", "\"quoted\"\n"};
  s.bgm_name = "bgm01";
  s.bgm_loop = true;
  SavedSpriteState sp;
  sp.slot = 1;
  sp.layer = 10;
  sp.asset_name = "bg/room";
  sp.x = 1.5f;
  sp.y = -0.0f;
  sp.z = 0.1f;
  sp.scale_x = 100;
  // The smallest positive float, about 1.4e-45, is written as 1e-45, because one digit is enough
  // to read the same float again.
  sp.scale_y = std::numeric_limits<float>::denorm_min();
  sp.rotate_z = -90;
  // As a decimal this is 4278190080, above the int32 maximum of 2147483647, so a signed conversion
  // on the way would show up as a negative number.
  sp.color_argb = 0xFF000000u;
  sp.priority = 1000;
  sp.visible = true;
  sp.blend_mode = 2;
  sp.filter_option = 5;
  s.active_sprites = {sp};
  s.history_lines = {{"Ann", "Hello", std::nullopt, 12}, {"", "…", "v001", -1}};
  s.saved_at_unix = 1700000000;
  s.extra_json = *record_json::JsonText::parse(R"({"a":[1,2]})");
  return s;
}

// Comparing the whole text fixes the key order, the absence of spaces and the explicit null for an
// unset optional. The reader accepts a missing optional key, but the writer still puts it out.
TEST(SlotTrailer, GoldenTextOfTheEngineForm) {
  StructuredEngineState s;
  s.pc = 4660;
  s.call_stack = {100, 200};
  s.eval_stack = {-5};
  s.bgm_name = "bgm01";
  s.bgm_loop = true;
  auto text = s.to_json();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"pc":4660,"call_stack":[100,200],"eval_stack":[-5],"local_vars":[],"string_regs":[],)"
            R"("bgm_name":"bgm01","bgm_loop":true,"active_sprites":[],"history_lines":[],"saved_at_unix":null,)"
            R"("extra_json":null})");
  auto back = StructuredEngineState::from_json(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(SlotTrailer, GoldenTextOfElements) {
  StructuredEngineState s = sample_state();
  auto text = s.to_json();
  ASSERT_TRUE(text);
  // Whole floats are written without a fraction, as 100 for scale_x, while negative zero is
  // written as -0.0.
  EXPECT_NE(text->find(R"("active_sprites":[{"slot":1,"layer":10,"asset_name":"bg/room","x":1.5,"y":-0.0,"z":0.1,)"
                       R"("scale_x":100,"scale_y":1e-45,"rotate_z":-90,"color_argb":4278190080,"priority":1000,)"
                       R"("visible":true,"blend_mode":2,"filter_option":5}])"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("history_lines":[{"speaker":"Ann","text":"Hello","voice":null,"text_id":12},)"
                       R"({"speaker":"","text":"…","voice":"v001","text_id":-1}])"),
            std::string::npos)
      << *text;
  // The second closing brace belongs to the whole document, which pins extra_json as the last key.
  EXPECT_NE(text->find(R"("saved_at_unix":1700000000,"extra_json":{"a":[1,2]}})"), std::string::npos) << *text;
  auto back = StructuredEngineState::from_json(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  // -0.0f == 0.0f holds, so the comparison of the records would pass even if the sign had been
  // lost.
  EXPECT_TRUE(std::signbit(back->active_sprites[0].y));
  // Saving a loaded record again must not change a byte of the text.
  EXPECT_EQ(*back->to_json(), *text);
}

// Covers the top-level fields. Integer limits are tried from both sides: 4294967295 reads as u32,
// 4294967296 does not, and 5.0 is refused although its value is whole. Unknown keys are skipped,
// and names are case-sensitive, so "PC" with a string value does not disturb "pc".
TEST(SlotTrailer, ReadingTable) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads; else a part of the message
  };
  const std::string full = *sample_state().to_json();
  const Case cases[] = {
      {std::string(kMinimal), nullptr},
      {with(kMinimal, R"("bgm_loop":false,)", ""), "missing field `bgm_loop`"},
      {with(kMinimal, R"("pc":5,)", R"("pc":5,"pc":5,)"), "duplicate field `pc`"},
      {with(kMinimal, R"("pc":5,)", ""), "missing field `pc`"},
      {with(kMinimal, R"("pc":5)", R"("pc":-1)"), "expected u32"},
      {with(kMinimal, R"("pc":5)", R"("pc":4294967296)"), "expected u32"},
      {with(kMinimal, R"("pc":5)", R"("pc":4294967295)"), nullptr},
      {with(kMinimal, R"("pc":5)", R"("pc":5.0)"), "expected u32"},
      {with(kMinimal, R"("pc":5)", R"("pc":"5")"), "expected u32"},
      {with(kMinimal, R"("pc":5)", R"("pc":null)"), "expected u32"},
      {with(kMinimal, R"("call_stack":[])", R"("call_stack":[-1])"), "expected u32"},
      {with(kMinimal, R"("eval_stack":[])", R"("eval_stack":[-2147483648,2147483647])"), nullptr},
      {with(kMinimal, R"("eval_stack":[])", R"("eval_stack":[2147483648])"), "expected i32"},
      {with(kMinimal, R"("local_vars":[])", R"("local_vars":null)"), "expected a sequence"},
      {with(kMinimal, R"("string_regs":[])", R"("string_regs":[1])"), "expected a string"},
      {with(kMinimal, R"("bgm_loop":false)", R"("bgm_loop":0)"), "expected a boolean"},
      // Keys in another order; unknown keys with nested values skipped.
      {R"({"history_lines":[],"active_sprites":[],"bgm_loop":true,"string_regs":[],"local_vars":[],)"
       R"("eval_stack":[],"call_stack":[],"pc":1,"other":{"x":[1,{"y":null}]},"PC":"no"})",
       nullptr},
      {with(kMinimal, R"("bgm_loop":false,)", R"("bgm_loop":false,"bgm_name":null,"saved_at_unix":null,"extra_json":null,)"),
       nullptr},
      {with(kMinimal, R"("bgm_loop":false,)", R"("bgm_loop":false,"saved_at_unix":-1,)"), "expected u64"},
      {with(kMinimal, R"("bgm_loop":false,)", R"("bgm_loop":false,"saved_at_unix":18446744073709551615,)"), nullptr},
      {with(kMinimal, R"("bgm_loop":false,)", R"("bgm_loop":false,"bgm_name":null,"bgm_name":null,)"),
       "duplicate field `bgm_name`"},
      // The array form needs all 11 elements.
      {R"([5,[],[],[],[],null,false,[],[],null,null])", nullptr},
      {R"([5,[],[],[],[],"bgm",true,[],[],12,{"k":1}])", nullptr},
      {R"([5,[],[],[],[],null,false,[],[],null])", "invalid length 10, expected struct StructuredEngineState with 11 elements"},
      {R"([5,[],[],[],[],null,false,[],[],null,null,null])", "invalid length 12, expected struct StructuredEngineState with 11 elements"},
      {R"("state")", "expected struct StructuredEngineState"},
      {"null", "expected struct StructuredEngineState"},
      // Whitespace only around the document.
      {std::string(kMinimal) + "\n  \t\r", nullptr},
      {" " + std::string(kMinimal), nullptr},
      {std::string(kMinimal) + "x", "syntax error"},
      {std::string(kMinimal) + "\n}", "syntax error"},
      {full, nullptr},
  };
  for (const auto& c : cases) {
    auto r = StructuredEngineState::from_json(c.text);
    if (!c.error) {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    } else {
      // This check ends the test on failure, because the lines after it need an error to look at.
      // A text that is wrongly accepted therefore stops the table, while one that is wrongly
      // refused lets the later cases run.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.text << ": " << r.error().message();
    }
  }
  // The table shows that this text reads; these checks show that the absent optional keys end up
  // as empty optionals.
  auto minimal = StructuredEngineState::from_json(kMinimal);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->pc, 5u);
  EXPECT_FALSE(minimal->bgm_name);
  EXPECT_FALSE(minimal->saved_at_unix);
  EXPECT_FALSE(minimal->extra_json);
  EXPECT_FALSE(minimal->bgm_loop);
}

TEST(SlotTrailer, ElementTable) {
  // A float field accepts a whole number and an exponent: x is 1, and z is -3e1, which reads as
  // -30. The integer field rotate_z refuses 1.5.
  const std::string sprite =
      R"({"slot":1,"layer":2,"asset_name":"a","x":1,"y":2.5,"z":-3e1,"scale_x":0,"scale_y":0,"rotate_z":0,)"
      R"("color_argb":0,"priority":0,"visible":false,"blend_mode":0,"filter_option":0})";
  const std::string line = R"({"speaker":"s","text":"t","voice":"v","text_id":3})";
  // The inner call fills the sprite list and the outer one the history list. Both arguments are
  // pasted in as raw text, so a case can also pass something that is no record, such as 7 or {}.
  auto doc = [](std::string_view sprites, std::string_view lines) {
    return with(with(kMinimal, R"("active_sprites":[])", "\"active_sprites\":[" + std::string(sprites) + "]"),
                R"("history_lines":[])", "\"history_lines\":[" + std::string(lines) + "]");
  };
  struct Case {
    std::string text;
    const char* error;
  };
  // An object may leave out voice, but the array form goes by position: ["s","t",null,3] reads
  // with no voice, while ["s","t",null] has three of four elements and is refused.
  const Case cases[] = {
      {doc(sprite, line), nullptr},
      {doc(with(sprite, R"("rotate_z":0)", R"("rotate_z":1.5)"), line), "expected i32"},
      {doc(with(sprite, R"("x":1)", R"("x":null)"), line), "expected f32"},
      {doc(with(sprite, R"("x":1)", R"("x":"1")"), line), "expected f32"},
      {doc(with(sprite, R"("color_argb":0)", R"("color_argb":-1)"), line), "expected u32"},
      {doc(with(sprite, R"("visible":false,)", ""), line), "missing field `visible`"},
      {doc(R"([1,2,"a",1,2,3,4,5,6,7,8,true,9,10])", line), nullptr},
      {doc(R"([1,2,"a",1,2,3,4,5,6,7,8,true,9])", line), "struct SavedSpriteState with 14 elements"},
      {doc("7", line), "expected struct SavedSpriteState"},
      {doc(sprite, with(line, R"("voice":"v",)", "")), nullptr},
      {doc(sprite, with(line, R"("voice":"v")", R"("voice":null)")), nullptr},
      {doc(sprite, with(line, R"(,"text_id":3)", "")), "missing field `text_id`"},
      {doc(sprite, R"(["s","t",null,3])"), nullptr},
      {doc(sprite, R"(["s","t",null])"), "struct SavedHistoryLine with 4 elements"},
      {doc(sprite, R"(["s","t",null,3,4])"), "struct SavedHistoryLine with 4 elements"},
      {doc(sprite, "{}"), "missing field `speaker`"},
      {doc(sprite, "\"line\""), "expected struct SavedHistoryLine"},
  };
  for (const auto& c : cases) {
    auto r = StructuredEngineState::from_json(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.text << ": " << r.error().message();
    }
  }
  auto r = StructuredEngineState::from_json(doc(sprite, with(line, R"("voice":"v",)", "")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->active_sprites[0].x, 1.0f);
  EXPECT_EQ(r->active_sprites[0].z, -30.0f);
  EXPECT_FALSE(r->history_lines[0].voice);
}

// JSON has no number for infinity or NaN. An infinity becomes the largest finite float with the
// same sign and NaN becomes 0, so the text stays readable but the old value is gone. For that
// reason the result is not compared with the record as a whole.
TEST(SlotTrailer, NonFiniteFloatsAreWrittenFinite) {
  StructuredEngineState s;
  SavedSpriteState sp;
  sp.x = std::numeric_limits<float>::infinity();
  sp.y = -std::numeric_limits<float>::infinity();
  sp.z = std::numeric_limits<float>::quiet_NaN();
  s.active_sprites = {sp};
  auto text = s.to_json();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("x":3.4028235e+38,"y":-3.4028235e+38,"z":0,)"), std::string::npos) << *text;
  auto back = StructuredEngineState::from_json(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->active_sprites[0].x, std::numeric_limits<float>::max());
  EXPECT_EQ(back->active_sprites[0].z, 0.0f);
}

// The value is held as text. Spaces between tokens are dropped, while key order and number
// spelling stay: { "a" : [1, 2] turns into {"a":[1,2], and -1.25e-3 is not respelled.
TEST(SlotTrailer, ExtraJsonIsKeptAsRead) {
  auto r = StructuredEngineState::from_json(
      with(kMinimal, R"("bgm_loop":false,)", R"("bgm_loop":false,"extra_json":{ "a" : [1, 2], "z":{"deep":[[]]}},)"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->extra_json);
  EXPECT_EQ(r->extra_json->text(), R"({"a":[1,2],"z":{"deep":[[]]}})");
  EXPECT_NE(r->to_json()->find(R"("extra_json":{"a":[1,2],"z":{"deep":[[]]}}})"), std::string::npos);
  // The value need not be an object; numbers, strings and arrays are kept too.
  for (const char* v : {"7", "\"text\"", "[true,false]", "-1.25e-3"}) {
    auto e = StructuredEngineState::from_json(with(kMinimal, R"("bgm_loop":false,)",
                                                  std::string(R"("bgm_loop":false,"extra_json":)") + v + ","));
    ASSERT_TRUE(e) << v;
    EXPECT_EQ(e->extra_json->text(), v);
  }
}

// The fixed seed repeats the same draws on each run, so a failure can be reproduced. extra_json
// stays unset in these records.
TEST(SlotTrailer, RandomRecordsRoundTripFieldByField) {
  std::mt19937 rng(1141);
  auto u32 = [&] { return static_cast<std::uint32_t>(rng()); };
  // Drawing raw bits brings in tiny, huge and negative values alike. A pattern with all exponent
  // bits set, about one in 256, is drawn again, because the writer replaces infinity and NaN and
  // the bit comparison below would fail.
  auto f32 = [&] {
    float f;
    do f = std::bit_cast<float>(u32());
    while (!std::isfinite(f));
    return f;
  };
  // Joins zero to five whole pieces, so a multi-byte character is never cut. The quote, the
  // backslash and the two control characters have to be escaped in JSON.
  auto text = [&] {
    std::string s;
    const int n = static_cast<int>(rng() % 6);
    static constexpr std::string_view kPieces[] = {"a", "Z", "\"", "\\", "\n", "\x01", "é", "漢", "😀"};
    // The 9 must match the number of entries in kPieces.
    for (int i = 0; i < n; ++i) s += kPieces[rng() % 9];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    StructuredEngineState s;
    s.pc = u32();
    // The count is drawn once and then counted down. A draw in the loop condition would move the
    // limit on each pass.
    for (int i = static_cast<int>(rng() % 5); i > 0; --i) s.call_stack.push_back(u32());
    for (int i = static_cast<int>(rng() % 5); i > 0; --i) s.eval_stack.push_back(static_cast<std::int32_t>(u32()));
    for (int i = static_cast<int>(rng() % 5); i > 0; --i) s.local_vars.push_back(static_cast<std::int32_t>(u32()));
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) s.string_regs.push_back(text());
    if (rng() & 1) s.bgm_name = text();
    s.bgm_loop = rng() & 1;
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
      // The values are matched to the fields by position, so a change to the field order of the
      // struct has to be repeated here.
      SavedSpriteState sp{static_cast<std::int32_t>(u32()), static_cast<std::int32_t>(u32()), text(), f32(), f32(),
                          f32(), f32(), f32(), static_cast<std::int32_t>(u32()), u32(),
                          static_cast<std::int32_t>(u32()), (rng() & 1) != 0, static_cast<std::int32_t>(u32()), u32()};
      s.active_sprites.push_back(sp);
    }
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
      s.history_lines.push_back({text(), text(), (rng() & 1) ? std::optional<std::string>(text()) : std::nullopt,
                                 static_cast<std::int32_t>(u32())});
    }
    // Two draws fill 64 bits, which a reader that went through a double would not keep, as a
    // double holds 53 significant bits.
    if (rng() & 1) s.saved_at_unix = (std::uint64_t{u32()} << 32) | u32();
    auto json = s.to_json();
    ASSERT_TRUE(json);
    auto back = StructuredEngineState::from_json(*json);
    ASSERT_TRUE(back) << *json << ": " << back.error().message();
    // Floats bit for bit (== would let -0 equal +0).
    ASSERT_EQ(back->active_sprites.size(), s.active_sprites.size());
    // The size check above is fatal, because a shorter list read back would be indexed past its
    // end here.
    for (std::size_t i = 0; i < s.active_sprites.size(); ++i) {
      const auto& a = s.active_sprites[i];
      const auto& b = back->active_sprites[i];
      for (auto [x, y] : {std::pair{a.x, b.x}, {a.y, b.y}, {a.z, b.z}, {a.scale_x, b.scale_x}, {a.scale_y, b.scale_y}}) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y)) << *json;
      }
    }
    EXPECT_EQ(*back, s) << *json;
  }
}

}  // namespace
}  // namespace quibrel
