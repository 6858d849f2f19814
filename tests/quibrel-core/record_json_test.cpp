/*
 * Checks JSON reading and writing for records, from raw text to typed values and back. Text is
 * parsed into a Document, and its Value nodes go to typed readers that return a value or an
 * InvalidSave error; Writer and append_f32 produce text that the same parser and readers take
 * back. The tests build up from syntax and the tree through numbers, strings, variants and id maps
 * to a sample record that combines them. The last one compares acceptance with nlohmann::json on
 * randomly altered texts.
 */
#include "quibrel-core/record_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace quibrel::record_json {
namespace {

// Hands the root Value of the parsed text to the reader, so the one result carries a failure of
// either step. Byte positions in reader errors count from the start of this text, leading
// whitespace included.
template <class F>
auto read_text(std::string_view text, F&& read) {
  return read_document(text, std::forward<F>(read));
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- The document ----

TEST(RecordJson, WhitespaceOnlyAroundTheValue) {
  // `text` is a std::string because some rows hold a zero byte: a C string would end there and
  // test the valid "[1]" instead. The explicit lengths count that byte.
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"[1]", true},
      {" \t\r\n[1] \t\r\n", true},
      {"[1]\r\n  ", true},
      {"[1] x", false},
      {"[1],", false},
      {"[1][2]", false},
      {"[1]\f", false},
      {"[1]\v", false},
      {std::string("[1]\0", 4), false},
      {std::string("[1]\0x", 5), false},
      {std::string("[\"a\0\"]", 6), false},
      {"\xEF\xBB\xBF[1]", false},  // a byte-order mark is not whitespace
      {"\f[1]", false},
      {"", false},
      {"   ", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"/*c*/[1]", false},
      {"[01]", false},
      {"[NaN]", false},
      {"[\"\xC3\"]", false},  // malformed UTF-8 in a string
      {"[\"\t\"]", false},    // a raw control character in a string
  };
  for (const auto& c : cases) {
    auto doc = Document::parse(c.text);
    EXPECT_EQ(doc.has_value(), c.ok) << '"' << c.text << '"';
    if (!c.ok && !doc) {
      EXPECT_EQ(doc.error().kind(), CoreError::Kind::InvalidSave);
    }
  }
}

TEST(RecordJson, NestingLimitCountsTheOutermostValue) {
  EXPECT_TRUE(Document::parse(repeat("[", 127) + repeat("]", 127)).has_value());
  // The innermost [] is a level too, so 126 objects and one array make 127, the deepest nesting
  // accepted.
  EXPECT_TRUE(Document::parse(repeat("{\"a\":", 126) + "[]" + repeat("}", 126)).has_value());
  auto deep = Document::parse(repeat("[", 128) + repeat("]", 128));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("nesting deeper than 127"), std::string::npos) << deep.error().message();
  EXPECT_FALSE(Document::parse(repeat("{\"a\":", 127) + "[]" + repeat("}", 127)).has_value());
  // Far deeper input fails the same way, without recursion.
  EXPECT_FALSE(Document::parse(repeat("[", 100000)).has_value());
}

TEST(RecordJson, SyntaxErrorsNameTheBytePosition) {
  auto doc = Document::parse("[1,2,x]");
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().message().find("syntax error at byte"), std::string::npos) << doc.error().message();
  // nlohmann::json starts its exception texts with this tag, which must not leak into the message.
  EXPECT_EQ(doc.error().message().find("[json.exception"), std::string::npos) << doc.error().message();
}

TEST(RecordJson, TreeKeepsMembersInOrderWithDuplicates) {
  auto doc = Document::parse(R"({"b":1,"a":[true,null,"x\u00e9\n"],"b":-2})");
  ASSERT_TRUE(doc);
  Value root = doc->root();
  ASSERT_EQ(root.kind(), Kind::Object);
  // Both members named "b" count. The tree keeps duplicates and leaves the decision to the typed
  // readers: records refuse them, id maps let the last one win.
  ASSERT_EQ(root.size(), 3u);
  auto it = root.begin();
  EXPECT_EQ((*it).key(), "b");
  EXPECT_EQ((*it).uint64(), 1u);
  ++it;
  EXPECT_EQ((*it).key(), "a");
  Value a = *it;
  ASSERT_EQ(a.size(), 3u);
  auto e = a.begin();
  EXPECT_TRUE((*e).boolean());
  EXPECT_TRUE((*++e).is_null());
  EXPECT_EQ((*++e).string(), "x\xC3\xA9\n");
  ++it;
  EXPECT_EQ((*it).key(), "b");
  EXPECT_TRUE((*it).negative());
  EXPECT_EQ((*it).int64(), -2);
  EXPECT_EQ(++it, root.end());
}

// ---- Numbers ----

TEST(RecordJson, IntegerFieldsTakeExactIntegersWithinTheirWidth) {
  auto u32 = [](std::string_view t) { return read_text(t, [](Value v) { return read_int<std::uint32_t>(v); }); };
  auto i32 = [](std::string_view t) { return read_text(t, [](Value v) { return read_int<std::int32_t>(v); }); };
  auto u8 = [](std::string_view t) { return read_text(t, [](Value v) { return read_int<std::uint8_t>(v); }); };
  auto u64 = [](std::string_view t) { return read_text(t, [](Value v) { return read_int<std::uint64_t>(v); }); };
  auto i64 = [](std::string_view t) { return read_text(t, [](Value v) { return read_int<std::int64_t>(v); }); };

  EXPECT_EQ(*u32("0"), 0u);
  EXPECT_EQ(*u32("-0"), 0u);
  EXPECT_EQ(*u32("4294967295"), 4294967295u);
  // Spelling matters as well as value: 1.0 and 1e3 are whole numbers, but a fraction or exponent
  // makes them floating point, which an integer field refuses. The last two lie outside 64 bits.
  for (const char* bad : {"-1", "4294967296", "1.0", "1e3", "1E3", "5.5", "\"5\"", "null", "true", "[]", "{}",
                          "18446744073709551616", "-9223372036854775809"}) {
    auto r = u32(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
    EXPECT_NE(r.error().message().find("u32"), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(*i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(*i32("2147483647"), 2147483647);
  EXPECT_FALSE(i32("2147483648"));
  EXPECT_FALSE(i32("-2147483649"));
  EXPECT_EQ(*u8("255"), 255);
  EXPECT_FALSE(u8("256"));
  EXPECT_FALSE(u8("-1"));
  EXPECT_EQ(*u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(u64("18446744073709551616"));
  EXPECT_EQ(*i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // 2^63 fits an unsigned 64-bit integer, so this needs a real range check; reusing the bits would
  // give the minimum.
  EXPECT_FALSE(i64("9223372036854775808"));

  auto r = u32("-1");
  EXPECT_EQ(r.error().message(), "invalid value: integer `-1`, expected u32 at byte 0");
  r = u32("  1.0");
  EXPECT_EQ(r.error().message(), "invalid type: floating point `1.0`, expected u32 at byte 2");
}

TEST(RecordJson, FloatFieldsTakeAnyNumber) {
  auto f32 = [](std::string_view t) { return read_text(t, [](Value v) { return read_f32(v); }); };
  struct Case {
    const char* text;
    float value;
  };
  // Above 2^24 floats are 2 apart, so 16777217 and 16777219 both lie halfway between two floats
  // and go to the one with the even significand, 16777216 and 16777220. "-0" is read as an
  // integer, which has no signed zero, and gives 0.0.
  const Case cases[] = {
      {"1", 1.0f},
      {"1.5", 1.5f},
      {"-2.5e2", -250.0f},
      {"1E2", 100.0f},
      {"-0", 0.0f},
      {"16777217", 16777216.0f},  // an integer goes to the nearest float
      {"16777219", 16777220.0f},
      {"100000000000000000000000", 1e23f},  // an integer beyond 64 bits, still to the nearest float
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      {"1e-400", 0.0f},
      {"18446744073709551615", 18446744073709551616.0f},
      {"-9223372036854775808", -9223372036854775808.0f},
  };
  for (const auto& c : cases) {
    auto r = f32(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    // Comparing bits tells 0.0 from -0.0, which == calls equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*r), std::bit_cast<std::uint32_t>(c.value)) << c.text;
  }
  // A fraction goes through a double: 1 + 2^-24 + 2^-60 is above the float halfway point, but its
  // double is exactly the halfway point, which rounds to even (1.0).
  auto via_double = f32("1.00000005960464477539062500000000000000000000000000000000867");
  ASSERT_TRUE(via_double);
  EXPECT_EQ(*via_double, 1.0f);
  // Written with a fraction, zero keeps its sign, unlike "-0" above.
  auto negzero = f32("-0.0");
  ASSERT_TRUE(negzero);
  EXPECT_TRUE(std::signbit(*negzero));
  // 1e39 fits a double but not a float, so narrowing gives infinity and no error. 1e400 below
  // overflows the double itself and is refused.
  auto big = f32("1e39");
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::isinf(*big));
  for (const char* bad : {"null", "\"1\"", "true", "[1]", "{}", "1e400"}) EXPECT_FALSE(f32(bad)) << bad;
}

TEST(RecordJson, FloatsAreWrittenShortestAndFinite) {
  struct Case {
    float value;
    const char* text;
  };
  // Negative zero needs its ".0", since "-0" would read back as positive zero. JSON has no NaN or
  // infinity, so NaN is written as 0 and an infinity as the largest finite float of its sign;
  // these values do not round-trip.
  const Case cases[] = {
      {1.0f, "1"},
      {0.0f, "0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {1e10f, "1e+10"},
      {16777216.0f, "16777216"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::infinity(), "3.4028235e+38"},
      {-std::numeric_limits<float>::infinity(), "-3.4028235e+38"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_f32(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// Every finite float, written, reads back bit for bit through the reader's path.
TEST(RecordJson, FloatRoundTripIsExact) {
  // A failed ASSERT_TRUE leaves only this lambda, not the test, so a loop that calls it goes on
  // unless it checks HasFailure().
  auto round_trip = [](float f) {
    std::string text;
    append_f32(text, f);
    auto r = read_text(text, [](Value v) { return read_f32(v); });
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*r), std::bit_cast<std::uint32_t>(f)) << text;
  };
  for (float f : {0.0f, -0.0f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                  -std::numeric_limits<float>::denorm_min(), std::nextafter(std::numeric_limits<float>::min(), 0.0f),
                  8388607.5f, 16777215.0f, 123456792.0f, 1e-38f, 7.038531e-26f}) {
    round_trip(f);
  }
  std::mt19937 rng(41);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns reach all exponents evenly, which random values from a range would not.
    // NaN and infinity are skipped next because the writer replaces them.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(f)) continue;
    round_trip(f);
    if (HasFailure()) break;
  }
  // Every subnormal and small normal exponent, densely.
  for (std::uint32_t bits = 1; bits < 0x01000000u; bits += 997) round_trip(std::bit_cast<float>(bits));
}

// ---- Strings and enumerations ----

TEST(RecordJson, StringsAreEscapedAndUnescaped) {
  Writer w;
  w.string(std::string("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 16));
  EXPECT_EQ(w.text(), "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
  auto back = read_text(w.text(), [](Value v) { return read_string(v); });
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::string("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 16));
  // Malformed UTF-8 is written as U+FFFD, so that the text still reads.
  Writer bad;
  // One bad byte becomes one U+FFFD (EF BF BD), so this string does not read back unchanged.
  bad.string("x\xFFy");
  EXPECT_EQ(bad.text(), "\"x\xEF\xBF\xBDy\"");
  // The surrogates d83d and de00 join into one code point, U+1F600, of four UTF-8 bytes. "A" is a
  // separate literal because \x80A would be taken as a single hex escape.
  EXPECT_EQ(*read_text(R"("\ud83d\ude00\u0041")", [](Value v) { return read_string(v); }), "\xF0\x9F\x98\x80" "A");
  EXPECT_FALSE(read_text(R"("\ud83d")", [](Value v) { return read_string(v); }));
}

TEST(RecordJson, VariantsByNameOrUnitObject) {
  // read_variant returns a position in this table, so reordering the names changes the results.
  static constexpr std::string_view kNames[] = {"Adv", "VisualNovel"};
  auto mode = [](std::string_view t) { return read_text(t, [](Value v) { return read_variant(v, kNames); }); };
  EXPECT_EQ(*mode("\"Adv\""), 0u);
  EXPECT_EQ(*mode("\"VisualNovel\""), 1u);
  EXPECT_EQ(*mode("{\"VisualNovel\":null}"), 1u);
  EXPECT_EQ(*mode(" { \"Adv\" : null } "), 0u);
  for (const char* bad : {"\"visualnovel\"", "\"VISUALNOVEL\"", "1", "null", "[]", "[\"Adv\"]", "{}",
                          "{\"Adv\":1}", "{\"Adv\":null,\"VisualNovel\":null}", "{\"Other\":null}", "\"\""}) {
    EXPECT_FALSE(mode(bad)) << bad;
  }
  EXPECT_EQ(mode("\"adv\"").error().message(), "unknown variant `adv`, expected `Adv` or `VisualNovel` at byte 0");
  EXPECT_NE(mode("1").error().message().find("expected variant identifier"), std::string::npos);
  static constexpr std::string_view kEras[] = {"Era0", "Era1", "Era2"};
  auto era = read_text("\"x\"", [](Value v) { return read_variant(v, kEras); });
  EXPECT_EQ(era.error().message(), "unknown variant `x`, expected one of `Era0`, `Era1`, `Era2` at byte 0");
}

// ---- Maps ----

TEST(RecordJson, MapKeysAreDecimalI32) {
  struct Case {
    const char* key;
    std::optional<std::int32_t> id;
  };
  // Keys are strings, so JSON's number syntax does not apply: "007" is 7, though [01] is a syntax
  // error. A minus sign is allowed, but no plus sign, space, fraction, exponent or hex prefix, and
  // the value must fit 32 bits.
  const Case cases[] = {
      {"0", 0},
      {"3", 3},
      {"-1", -1},
      {"007", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e2", std::nullopt},
      {"a", std::nullopt},
      {"0x10", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_map_key(c.key), c.id) << '"' << c.key << '"';
}

TEST(RecordJson, IdMapsReplaceRepeatedKeysAndWriteInAscendingOrder) {
  auto read = [](std::string_view t) {
    return read_text(t, [](Value v) { return read_id_map<std::int32_t>(v, [](Value e) { return read_int<std::int32_t>(e); }); });
  };
  auto m = read(R"({"10":1,"-1":2,"3":3,"3":4})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::int32_t, std::int32_t>{{-1, 2}, {3, 4}, {10, 1}}));
  EXPECT_TRUE(read("{}")->empty());
  for (const char* bad : {"[]", "null", R"({"a":1})", R"({" 1":1})", R"({"1":"x"})", R"({"+1":1})"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  EXPECT_NE(read("[]").error().message().find("expected a map"), std::string::npos);
  Writer w;
  // The callback writes just the value; id_map writes the key as a quoted string. The order is
  // numeric: sorted as text, "10" would come before "3".
  w.id_map(*m, [](Writer& out, std::int32_t v) { out.integer(v); });
  EXPECT_EQ(w.text(), R"({"-1":2,"3":4,"10":1})");
  Writer empty;
  empty.id_map(std::map<std::int32_t, int>{}, [](Writer& out, int v) { out.integer(v); });
  EXPECT_EQ(empty.text(), "{}");
}

// ---- Records ----

struct Sample {
  // These initial values are what a missing field leaves behind, since read_sample assigns only
  // the members whose field is present.
  std::uint32_t id = 0;
  std::optional<std::string> name;
  std::vector<std::int32_t> list;
  bool flag = false;
  bool operator==(const Sample&) const = default;
};

// A field's position here is its number in at() and get() and its place in the array form, so the
// table and read_sample must change together. Without a Presence the field is required. Optional
// also admits null; Defaulted may be absent but not null.
constexpr Field kSampleFields[] = {
    {"id"}, {"name", Presence::Optional}, {"list", Presence::Defaulted}, {"flag", Presence::Defaulted}};
constexpr RecordForm kSample{"struct Sample", "struct Sample with 4 elements", kSampleFields};

Result<Sample> read_sample(Value v) {
  // An error from open(), such as a missing or duplicate field or a wrong array length, returns
  // from here at once, so at(0) below can count on `id` being present.
  QBR_ASSIGN(Fields f, Fields::open(v, kSample));
  Sample s;
  QBR_ASSIGN(s.id, read_int<std::uint32_t>(f.at(0)));
  // get(1) is empty for a null `name` as well as an absent one. A null `list` or `flag` does come
  // through, and its reader refuses it.
  if (auto x = f.get(1)) { QBR_ASSIGN(s.name, read_string(*x)); }
  if (auto x = f.get(2)) { QBR_ASSIGN(s.list, read_int_list<std::int32_t>(*x)); }
  if (auto x = f.get(3)) { QBR_ASSIGN(s.flag, read_bool(*x)); }
  return s;
}

TEST(RecordJson, RecordFormsTable) {
  struct Case {
    const char* text;
    std::optional<Sample> expected;  // nullopt: an error
    const char* message = nullptr;   // a part of the error's message
  };
  // The two forms differ in what may be left out. {"id":3} is enough as an object, but an array
  // must reach `name`: [5] fails with length 1, while [5,null] passes because only Defaulted
  // fields follow. Unknown names are skipped with their contents, and case counts, so "ID" leaves
  // `id` missing.
  const Case cases[] = {
      {R"({"id":1,"name":"a","list":[1,2],"flag":true})", Sample{1, "a", {1, 2}, true}},
      {R"({"flag":true,"list":[],"name":null,"id":2})", Sample{2, std::nullopt, {}, true}},
      {R"({"id":3})", Sample{3, std::nullopt, {}, false}},
      {R"({"id":4,"extra":{"a":[1,{"b":[]}]},"Name":"skipped"})", Sample{4, std::nullopt, {}, false}},
      {R"({"name":"a"})", std::nullopt, "missing field `id`"},
      {R"({"id":1,"id":1})", std::nullopt, "duplicate field `id`"},
      {R"({"id":1,"name":null,"name":null})", std::nullopt, "duplicate field `name`"},
      {R"({"id":1,"list":null})", std::nullopt, "expected a sequence"},
      {R"({"id":1,"flag":null})", std::nullopt, "expected a boolean"},
      {R"({"ID":1})", std::nullopt, "missing field `id`"},
      {R"([5,"n",[7],true])", Sample{5, "n", {7}, true}},
      {R"([5,null,[7]])", Sample{5, std::nullopt, {7}, false}},
      {R"([5,null])", Sample{5, std::nullopt, {}, false}},
      {R"([5])", std::nullopt, "invalid length 1, expected struct Sample with 4 elements"},
      {R"([])", std::nullopt, "invalid length 0, expected struct Sample with 4 elements"},
      {R"([5,null,[],true,1])", std::nullopt, "invalid length 5, expected struct Sample with 4 elements"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct Sample"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct Sample"},
      {R"("id")", std::nullopt, "expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text, read_sample);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      // A row without an expected record must set `message`, because find() may not be given a
      // null pointer.
      EXPECT_NE(r.error().message().find(c.message), std::string::npos) << c.text << ": " << r.error().message();
      EXPECT_NE(r.error().message().find(" at byte "), std::string::npos) << r.error().message();
    }
  }
}

TEST(RecordJson, WriterIsCompactInDeclarationOrder) {
  Writer w;
  // Inside an object key() comes before its value; inside an array values stand alone. The writer
  // adds commas and colons itself.
  w.begin_object();
  w.key("id");
  w.integer(std::uint32_t{7});
  w.key("name");
  w.optional_string(std::optional<std::string>{});
  w.key("list");
  w.int_list(std::vector<std::int32_t>{-1, 0, 2147483647});
  w.key("nested");
  // The empty containers have siblings after them, which shows that a closed {} or [] is followed
  // by a comma like a plain value.
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.f32(0.5f);
  w.boolean(false);
  w.variant("Era3a");
  w.end_array();
  w.key("u64");
  w.integer(std::numeric_limits<std::uint64_t>::max());
  w.key("i64");
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"id":7,"name":null,"list":[-1,0,2147483647],"nested":[{},[],0.5,false,"Era3a"],)"
            R"("u64":18446744073709551615,"i64":-9223372036854775808})");
}

TEST(RecordJson, JsonTextKeepsAnyValueCompact) {
  auto j = JsonText::parse(" { \"b\" : [ 1 , 2.50 , -3e2 ] , \"a\" : { } , \"b\" : \"\\u00e9\" , \"n\" : null } ");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->text(), R"({"b":[1,2.50,-3e2],"a":{},"b":"é","n":null})");
  auto again = JsonText::parse(j->text());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *j);
  EXPECT_EQ(JsonText::parse("7")->text(), "7");
  EXPECT_FALSE(JsonText::parse("{"));
  Writer w;
  w.begin_array();
  w.raw(*j);
  w.raw(*JsonText::parse("null"));
  w.end_array();
  EXPECT_EQ(w.text(), R"([{"b":[1,2.50,-3e2],"a":{},"b":"é","n":null},null])");
}

// Mutated texts are accepted exactly when a strict reference reader accepts them (outside the cases
// where the rules differ from plain JSON: a byte-order mark, a zero byte, deep nesting).
TEST(RecordJson, AcceptsWhatAStrictReferenceReaderAccepts) {
  const std::string seeds[] = {
      R"({"a":[1,-2,3.5e-3,true,false,null],"b":{"c":"x\u00e9\"\n"},"d":[]})",
      R"([0,-0,1E+2,-1.25,"\ud83d\ude00",{"":{}}])",
      "{\"k\":\"\xE6\xBC\xA2\xF0\x9F\x98\x80\",\"n\":18446744073709551615}",
  };
  // Neither these bytes nor the seeds contain 0xEF, so the edits cannot form a byte-order mark.
  static constexpr char kBytes[] = "{}[]\",:0123456789-+.eEtrufalsn\\u \t\n\x80\xC3\xBF\xED\xF4";
  std::mt19937 rng(7);
  for (int round = 0; round < 30000; ++round) {
    std::string t = seeds[round % 3];
    // Counting down to 0 gives one to three edits, too few to reach the nesting limit from these
    // seeds.
    for (int k = static_cast<int>(rng() % 3); k >= 0; --k) {
      // `at` may be one past the end: an insertion then appends, while overwriting and erasing do
      // nothing.
      const std::size_t at = rng() % (t.size() + 1);
      // The -1 leaves out the literal's terminating zero, so no zero byte gets in.
      const char c = kBytes[rng() % (sizeof kBytes - 1)];
      switch (rng() % 3) {
        case 0: if (at < t.size()) t[at] = c; break;
        case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: if (at < t.size()) t.erase(at, 1); break;
      }
    }
    const bool reference = nlohmann::json::accept(t);
    const bool ours = Document::parse(t).has_value();
    ASSERT_EQ(ours, reference) << '"' << t << '"';
    if (ours) {
      // What it read writes back to a text that reads the same.
      auto doc = Document::parse(t);
      const JsonText kept = JsonText::from(doc->root());
      auto again = JsonText::parse(kept.text());
      ASSERT_TRUE(again) << kept.text();
      EXPECT_EQ(again->text(), kept.text());
    }
  }
}

}  // namespace
}  // namespace quibrel::record_json
