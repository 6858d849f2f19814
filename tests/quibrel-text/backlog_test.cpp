/*
 * Tests the message history: a bounded list of numbered entries, the set of text ids already read,
 * and the JSON form used to save and restore both. Entries are made with their texts only, and
 * push then gives them a serial, a text id and a read flag. One sample backlog exists twice, as an
 * object and as exact JSON text, and the two have to be changed together. Error cases check the
 * kind of the error as well as part of its message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quibrel-text/backlog.h"

namespace quibrel::text {
namespace {

// Serial, text id and read flag are left for push to fill in. The translation and the voice cue
// stay unset, which is written as null in JSON.
BacklogEntry message(std::string speaker, std::string raw, std::string rendered) {
  BacklogEntry e;
  e.speaker = std::move(speaker);
  e.raw_text = std::move(raw);
  e.rendered_text = std::move(rendered);
  return e;
}

// Lists the serials in stored order, oldest first, which shows at once which entries survived and
// in what order.
std::vector<std::uint64_t> serials(const Backlog& b) {
  std::vector<std::uint64_t> out;
  for (const BacklogEntry& e : b.entries) out.push_back(e.serial);
  return out;
}

TEST(Backlog, RingKeepsTheNewest) {
  Backlog b;
  EXPECT_EQ(b.capacity, 256u);
  // One push more than the capacity: serials 1 to 257 are given out and serial 1 falls off the
  // front. The oldest entry left has serial 2 but text "1", because i starts at 0.
  for (int i = 0; i < 257; ++i) b.push(message("", std::to_string(i), std::to_string(i)), i, false);
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b.at(0).serial, 2u);
  EXPECT_EQ(b.at(0).raw_text, "1");
  EXPECT_EQ(b.newest()->serial, 257u);
  // This field holds the last serial given, not the one to come: it starts at 0 and is raised
  // before use, so the first entry gets 1.
  EXPECT_EQ(b.next_serial, 257u);

  // Capacity 0 still keeps the newest entry.
  Backlog zero;
  zero.capacity = 0;
  zero.push(message("", "a", "a"), 1, false);
  zero.push(message("", "b", "b"), 2, false);
  EXPECT_EQ(serials(zero), (std::vector<std::uint64_t>{2}));

  // A stored ring beyond its capacity shrinks by one entry a push.
  Backlog over;
  over.capacity = 2;
  // Filling the list directly bypasses the limit that push applies. Four entries plus the pushed
  // one make five, and one push removes a single entry, so four remain although the capacity is 2.
  for (int i = 0; i < 4; ++i) over.entries.push_back(message("", "", ""));
  over.push(message("", "", ""), 0, false);
  EXPECT_EQ(over.size(), 4u);

  // The serial saturates.
  Backlog top;
  // The first push reaches the maximum and the second stays there instead of wrapping to 0. From
  // that point on serials no longer tell entries apart.
  top.next_serial = std::numeric_limits<std::uint64_t>::max() - 1;
  top.push(message("", "", ""), 0, false);
  top.push(message("", "", ""), 0, false);
  EXPECT_EQ(serials(top), (std::vector<std::uint64_t>{UINT64_MAX, UINT64_MAX}));
}

TEST(Backlog, ReadMarks) {
  Backlog b;
  // The last argument says whether the text was read before this showing. Only a true flag
  // together with an id adds to the read set: id 5 stays out and id 9 goes in. The third push then
  // counts as read despite its false flag, because 9 is in the set by then. Without an id there is
  // nothing to remember, so the fourth stays unread.
  b.push(message("", "first showing", ""), 5, false);
  b.push(message("", "read before", ""), 9, true);
  b.push(message("", "marked by an earlier message", ""), 9, false);
  b.push(message("", "no text id", ""), std::nullopt, true);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_FALSE(b.at(0).read);
  EXPECT_TRUE(b.at(1).read);
  EXPECT_TRUE(b.at(2).read);
  EXPECT_FALSE(b.at(3).read);
  EXPECT_EQ(b.at(3).text_id, std::nullopt);
  EXPECT_EQ(b.read_text_ids, (std::set<std::int32_t>{9}));
}

TEST(Backlog, ClearKeepsTheSerials) {
  Backlog b;
  b.capacity = 10;
  b.push(message("", "", ""), 1, true);
  b.push(message("", "", ""), 2, true);
  // clear(false) drops the entries but keeps the read set and the numbering. The next push
  // therefore gets serial 3 and is marked read, since id 1 is still in the set. clear(true)
  // empties the set as well, yet leaves capacity and numbering alone.
  b.clear(false);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.newest(), nullptr);
  EXPECT_EQ(b.read_text_ids.size(), 2u);
  b.push(message("", "", ""), 1, false);
  EXPECT_EQ(serials(b), (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(b.at(0).read);
  b.clear(true);
  EXPECT_TRUE(b.read_text_ids.empty());
  EXPECT_EQ(b.capacity, 10u);
  EXPECT_EQ(b.next_serial, 3u);
}

// The match is byte for byte: fixed key order, no spaces, absent values as null, and read ids in
// ascending order. Non-ASCII text stays as plain UTF-8, while quotes, backslashes and control
// characters are escaped. These are raw strings, so the backslashes seen here belong to the JSON.
constexpr const char* kTwoEntries =
    R"json({"capacity":256,"next_serial":2,"entries":[)json"
    R"json({"serial":1,"text_id":7,"speaker":"ユイ","raw_text":"<r=ゆ>雪</r>\"hi\"\\","rendered_text":"雪\"hi\"\\","translated_text":null,"voice_cue":"v001","read":true},)json"
    R"json({"serial":2,"text_id":null,"speaker":"","raw_text":"x\ny\u0001","rendered_text":"x\ny","translated_text":"Snow","voice_cue":null,"read":false}],)json"
    R"json("read_text_ids":[-3,7]})json";

Backlog two_entries() {
  Backlog b;
  BacklogEntry first = message("ユイ", "<r=ゆ>雪</r>\"hi\"\\", "雪\"hi\"\\");
  first.voice_cue = "v001";
  b.push(first, 7, true);
  // The \x01 has to end its literal, because a hex escape swallows any hex digits that follow it.
  BacklogEntry second = message("", "x\ny\x01", "x\ny");
  second.translated_text = "Snow";
  b.push(second, std::nullopt, false);
  // Id 7 entered the set through the push above; -3 is added directly to show that negative ids
  // sort first.
  b.read_text_ids.insert(-3);
  return b;
}

TEST(Backlog, SerializeExactText) {
  auto json = two_entries().serialize();
  ASSERT_TRUE(json) << json.error().fmt();
  EXPECT_EQ(*json, kTwoEntries);
  auto empty = Backlog{}.serialize();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"capacity":256,"next_serial":0,"entries":[],"read_text_ids":[]})");
}

TEST(Backlog, RoundTrip) {
  Backlog b = two_entries();
  // Room for exactly the three entries, so the push below drops nothing. With the counter at 40
  // the new entry gets serial 41.
  b.capacity = 3;
  b.next_serial = 40;
  b.read_text_ids = {INT32_MIN, 0, INT32_MAX, 12};
  BacklogEntry e = message("A\tB", "", "</>\u3000");
  // Empty strings in optional fields must come back as empty strings, not as absent values.
  e.voice_cue = "";
  e.translated_text = "";
  // INT32_MIN is already in the read set, so this entry is stored as read although the flag is
  // false.
  b.push(e, INT32_MIN, false);
  auto json = b.serialize();
  ASSERT_TRUE(json);
  auto back = Backlog::deserialize(*json);
  ASSERT_TRUE(back) << back.error().fmt();
  EXPECT_EQ(*back, b);
  // The read set is a set: order and repeats in the text do not matter.
  auto shuffled = Backlog::deserialize(R"({"capacity":1,"next_serial":0,"entries":[],"read_text_ids":[9,-1,9,3]})");
  ASSERT_TRUE(shuffled);
  EXPECT_EQ(shuffled->read_text_ids, (std::set<std::int32_t>{-1, 3, 9}));
}

TEST(Backlog, AcceptedForms) {
  struct Case {
    const char* name;
    std::string json;
  };
  // Both spellings describe the same entry, so one set of expectations serves all the cases. The
  // object may leave out the three optional fields, while the array needs all eight values in
  // order, with null for those that are absent.
  const std::string entry_object =
      R"({"read":true,"serial":4,"speaker":"S","raw_text":"R","rendered_text":"D","extra":{"deep":[1,[2,{}]]}})";
  const std::string entry_array = R"([4,null,"S","R","D",null,null,true])";
  const Case cases[] = {
      {"object, keys in any order, unknown keys skipped",
       R"({"read_text_ids":[],"entries":[)" + entry_object + R"(],"x":null,"next_serial":4,"capacity":8})"},
      {"array forms", R"([8,4,[)" + entry_array + R"(],[]])"},
      {"mixed forms, whitespace around", " \t\r\n[8,4,[" + entry_object + "],[]]\n "},
      {"nulls for the optional fields",
       R"({"capacity":8,"next_serial":4,"entries":[{"serial":4,"text_id":null,"speaker":"S","raw_text":"R",)"
       R"("rendered_text":"D","translated_text":null,"voice_cue":null,"read":true}],"read_text_ids":[]})"},
  };
  for (const Case& c : cases) {
    auto b = Backlog::deserialize(c.json);
    ASSERT_TRUE(b) << c.name << ": " << b.error().fmt();
    EXPECT_EQ(b->capacity, 8u) << c.name;
    EXPECT_EQ(b->next_serial, 4u) << c.name;
    ASSERT_EQ(b->size(), 1u) << c.name;
    const BacklogEntry& e = b->at(0);
    EXPECT_EQ(e.serial, 4u);
    EXPECT_EQ(e.text_id, std::nullopt);
    EXPECT_EQ(e.speaker, "S");
    EXPECT_EQ(e.raw_text, "R");
    EXPECT_EQ(e.rendered_text, "D");
    EXPECT_EQ(e.translated_text, std::nullopt);
    EXPECT_EQ(e.voice_cue, std::nullopt) << c.name;
    EXPECT_TRUE(e.read);
  }
}

TEST(Backlog, Errors) {
  struct Case {
    const char* name;
    std::string json;
    const char* detail;  // what the message holds after "backlog deserialize: "
  };
  // head leaves the entries array open, so a case adds its entries and the closing bracket before
  // tail. That is why the array cases end in two brackets.
  const std::string tail = R"(,"read_text_ids":[]})";
  const std::string head = R"({"capacity":8,"next_serial":1,"entries":[)";
  // Each detail pins one rule. A repeated key fails even with an equal value, and 1.0 is no
  // integer even though its value is whole. The id cases lie one step outside the 32-bit range, at
  // 2147483648 and -2147483649. The deep nesting sits under the unknown key "x", so skipped values
  // count towards the depth limit too.
  const Case cases[] = {
      {"missing speaker", head + R"({"serial":1,"raw_text":"","rendered_text":"","read":false}])" + tail,
       "missing field `speaker`"},
      {"missing entries", R"({"capacity":8,"next_serial":1,"read_text_ids":[]})", "missing field `entries`"},
      {"duplicated key", R"({"capacity":8,"capacity":8,"next_serial":1,"entries":[],"read_text_ids":[]})",
       "duplicate field `capacity`"},
      {"duplicated entry key",
       head + R"({"serial":1,"speaker":"","speaker":"","raw_text":"","rendered_text":"","read":false}])" + tail,
       "duplicate field `speaker`"},
      {"short array", R"([8,1,[]])", "invalid length 3, expected struct Backlog with 4 elements"},
      {"long array", R"([8,1,[],[],5])", "invalid length 5, expected struct Backlog with 4 elements"},
      {"short entry array", R"([8,1,[[1,null,"","","",null,null]],[]])",
       "invalid length 7, expected struct BacklogEntry with 8 elements"},
      {"not a record", R"("backlog")", "expected struct Backlog"},
      {"entry not a record", head + "7]" + tail, "expected struct BacklogEntry"},
      {"trailing characters", R"({"capacity":8,"next_serial":1,"entries":[],"read_text_ids":[]} x)", "syntax error"},
      {"two values", R"([8,1,[],[]][])", "syntax error"},
      {"empty text", "", "syntax error at byte 0"},
      {"blank text", "  ", "syntax error"},
      {"negative capacity", R"([-1,1,[],[]])", "expected u64"},
      {"fractional serial", R"([8,1.0,[],[]])", "expected u64"},
      {"text id beyond i32", head + R"([1,2147483648,"","","",null,null,false]])" + tail, "expected i32"},
      {"read id beyond i32", R"([8,1,[],[-2147483649]])", "expected i32"},
      {"read flag not a boolean", head + R"([1,null,"","","",null,null,0]])" + tail, "expected a boolean"},
      {"voice not a string", head + R"([1,null,"","","",null,5,false]])" + tail, "expected a string"},
      {"deep nesting", R"({"capacity":8,"next_serial":1,"entries":[],"read_text_ids":[],"x":)" +
                           std::string(200, '[') + std::string(200, ']') + "}",
       "nesting deeper than 127"},
  };
  for (const Case& c : cases) {
    auto b = Backlog::deserialize(c.json);
    ASSERT_FALSE(b) << c.name;
    EXPECT_EQ(b.error().kind(), CoreError::Kind::InvalidSave) << c.name;
    const std::string text = b.error().fmt();
    // The prefix must stand at the very start, while the detail may appear anywhere after it, such
    // as before a byte position.
    EXPECT_TRUE(text.starts_with("invalid save data: backlog deserialize: ")) << c.name << ": " << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace quibrel::text
