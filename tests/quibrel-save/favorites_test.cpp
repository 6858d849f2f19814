/*
 * Checks the JSON form of the favourites list in both directions. Lists go through to_json and are
 * compared with exact text, then from_json must give equal lists back. The reader accepts each
 * element as an object or as a positional array, and a fault anywhere refuses the whole text with
 * InvalidSave instead of returning the good elements.
 */
#include "quibrel-save/favorites.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quibrel {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FavoriteEntry, outside the unnamed one. It makes failed comparisons show the fields instead of
// raw bytes.
void PrintTo(const FavoriteEntry& e, std::ostream* os) {
  *os << "{" << e.slot_id << ", \"" << e.voice << "\", \"" << e.text << "\", \"" << e.speaker << "\", " << e.flags << "}";
}

namespace {

using List = std::vector<FavoriteEntry>;

// Serves both as expected output and as input, so its field order and lack of spaces must match
// what to_json writes.
constexpr std::string_view kOne = R"({"slot_id":3,"voice":"v01","text":"Hi","speaker":"Ann","flags":0})";

std::string list_of(std::string_view elements) { return "[" + std::string(elements) + "]"; }

TEST(Favourites, WritesCompactObjectsInFieldOrder) {
  EXPECT_EQ(FavoriteEntry::to_json(List{}), "[]");
  const List two = {{3, "v01", "Hi", "Ann", 0}, {-2147483647 - 1, "v\\02", "say \"no\"\n\t\x01", "", 2147483647}};
  EXPECT_EQ(FavoriteEntry::to_json(two),
            list_of(std::string(kOne) + R"(,{"slot_id":-2147483648,"voice":"v\\02","text":"say \"no\"\n\t\u0001",)"
                                        R"("speaker":"","flags":2147483647})"));
  // Text that is not UTF-8 is written as U+FFFD, so the file always reads back.
  const List bad = {{1, "\xff", "a\xe3\x81", "\xe3\x81\x82", 0}};
  // The lone byte 0xff becomes one replacement character, and the cut-off sequence e3 81 also
  // becomes one, not one per byte.
  const std::string text = FavoriteEntry::to_json(bad);
  EXPECT_EQ(text, R"([{"slot_id":1,"voice":"�","text":"a�","speaker":"あ","flags":0}])");
  ASSERT_TRUE(FavoriteEntry::from_json(text));
}

TEST(Favourites, RoundTrip) {
  List list;
  EXPECT_EQ(*FavoriteEntry::from_json(FavoriteEntry::to_json(list)), list);
  // Slot ids run from -2000000 through zero (i = 19 gives -10149, i = 20 gives 94580), the text
  // grows from 0 to 39 leading letters, every third speaker is empty, and flags are negative at
  // nonzero multiples of 5.
  for (std::int32_t i = 0; i < 40; ++i) {
    list.push_back({i * 104729 - 2000000, "voice/" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x') + "「台詞」",
                    i % 3 ? "名前" : "", i % 5 == 0 ? -i : i});
  }
  auto back = FavoriteEntry::from_json(FavoriteEntry::to_json(list));
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ(*back, list);
}

TEST(Favourites, ReadsBothElementFormsAndWhitespaceAround) {
  const FavoriteEntry want{3, "v01", "Hi", "Ann", 0};
  const std::pair<std::string, List> cases[] = {
      {"[]", {}},
      {" \t\r\n[ ]\n", {}},
      {list_of(kOne), {want}},
      {R"([[3,"v01","Hi","Ann",0]])", {want}},
      // keys in any order, unknown keys skipped with whatever value they hold
      {R"([{"flags":0,"speaker":"Ann","extra":{"a":[1,{"b":null}]},"text":"Hi","voice":"v01","slot_id":3}])", {want}},
      {R"([{"slot_id":-2147483648,"voice":"","text":"","speaker":"","flags":2147483647}])",
       {{-2147483647 - 1, "", "", "", 2147483647}}},
      {R"( [ [1,"a","b","c",2] , {"slot_id":3,"voice":"v01","text":"Hi","speaker":"Ann","flags":0} ] )",
       {{1, "a", "b", "c", 2}, want}},
      {R"([[3,"v\u00301","H\u0069","\u0041nn",0]])", {want}},
  };
  for (const auto& [text, list] : cases) {
    auto got = FavoriteEntry::from_json(text);
    ASSERT_TRUE(got) << text << ": " << got.error().fmt();
    EXPECT_EQ(*got, list) << text;
  }
}

TEST(Favourites, RefusesTheWholeTextForAnyBadElement) {
  // Each second value is a fragment to look for in the formatted error, not the full message. The
  // numbers show that i32 fields accept neither a value one past either end of the range nor a
  // fraction or exponent, even where the value is whole, as in 1.0 and 1e2. A byte order mark is
  // not skipped.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "syntax error"},
      {"   ", "syntax error"},
      {kOne.data(), "expected a sequence"},  // a top-level object
      {"null", "expected a sequence"},
      {R"("[]")", "expected a sequence"},
      {"[] x", "syntax error"},
      {"[][]", "syntax error"},
      {"\xef\xbb\xbf[]", "syntax error"},
      {R"([[3,"v01","Hi","Ann"]])", "invalid length 4, expected struct FavoriteEntry with 5 elements"},
      {R"([[3,"v01","Hi","Ann",0,1]])", "invalid length 6, expected struct FavoriteEntry with 5 elements"},
      {"[[]]", "invalid length 0, expected struct FavoriteEntry with 5 elements"},
      {"[3]", "invalid type: integer `3`, expected struct FavoriteEntry"},
      {R"(["x"])", "expected struct FavoriteEntry"},
      {"[null]", "invalid type: null, expected struct FavoriteEntry"},
      {R"([{"slot_id":3,"voice":"v01","text":"Hi","speaker":"Ann"}])", "missing field `flags`"},
      {R"([{"slot_id":3,"voice":"v01","text":"Hi","text":"Ho","speaker":"Ann","flags":0}])", "duplicate field `text`"},
      {R"([{"slot_id":2147483648,"voice":"v01","text":"Hi","speaker":"Ann","flags":0}])", "expected i32"},
      {R"([{"slot_id":-2147483649,"voice":"v01","text":"Hi","speaker":"Ann","flags":0}])", "expected i32"},
      {R"([[3,"v01","Hi","Ann",1.0]])", "expected i32"},
      {R"([[3,"v01","Hi","Ann",1e2]])", "expected i32"},
      {R"([[3,"v01","Hi","Ann","0"]])", "expected i32"},
      {R"([[3,7,"Hi","Ann",0]])", "expected a string"},
      {R"([[3,"v01",null,"Ann",0]])", "expected a string"},
      {R"([[3,"v01","Hi",["Ann"],0]])", "expected a string"},
      // one good element does not survive a bad one after it
      {std::string("[") + std::string(kOne) + R"(,[3,"v01","Hi","Ann"]])", "with 5 elements"},
      {R"([[3,"v01","Hi","Ann",0])", "syntax error"},
  };
  for (const auto& [text, want] : cases) {
    auto got = FavoriteEntry::from_json(text);
    // Failure has to be asserted first, because error() is meaningful only when no list was
    // returned.
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().kind(), CoreError::Kind::InvalidSave) << text;
    EXPECT_NE(got.error().fmt().find(want), std::string::npos) << text << ": " << got.error().fmt();
  }
}

}  // namespace
}  // namespace quibrel
