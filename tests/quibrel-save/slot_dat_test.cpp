/*
 * Checks the binary slot-save format from both sides: parse_slot_file turning bytes into a
 * SlotSave and write_slot_file turning a record back into bytes. Input files are assembled by hand
 * through test::RawSlot, whose fields may contradict each other, so the parser is tested against
 * more than the writer's own output. The layout relied on is a 548-byte header, T thumbnail bytes,
 * an optional 4096-byte block of 1024 little-endian values, an optional TNQB trailer holding JSON,
 * and a snapshot that takes whatever remains. Malformed input must come back as InvalidSave, often
 * with an exact message, so rewording a library message means changing it here too.
 */
#include "quibrel-save/slot_dat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quibrel-save/save_files.h"

namespace quibrel {
namespace {

using test::Bytes;
using test::RawSlot;

// A view made from a char pointer ends at the first zero byte, so binary text with zeros inside
// has to go through literal() instead.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// A literal with its zero bytes.
template <std::size_t N>
Bytes literal(const char (&s)[N]) {
  // N counts the closing zero, so N - 1 drops that one and keeps the inner ones. The snapshot
  // literal in full_slot() gives 11 bytes this way, where a C-string length would stop after 5.
  return Bytes(s, s + N - 1);
}

// Kept in exactly the form to_json() writes: same field order, no spaces, null for an absent
// value. The byte-for-byte round trip and the size sum in the truncation test both depend on that,
// so reformatting this text breaks them although it would still parse.
constexpr std::string_view kTrailer =
    R"({"pc":77,"call_stack":[1,2],"eval_stack":[-3],"local_vars":[],"string_regs":[],"bgm_name":"bgm02",)"
    R"("bgm_loop":true,"active_sprites":[],"history_lines":[],"saved_at_unix":1700000000,"extra_json":null})";

// The baseline file with every optional part present; tests copy it and spoil one part. Its header
// fields hold distinct values so that a swapped pair shows up, and the pc in the header (0x1234)
// differs from the one in the trailer (77) because the two are stored and checked separately.
RawSlot full_slot() {
  RawSlot r;
  r.lock = 1;
  r.title_id = 42;
  r.title = text_bytes("Chapter 1");
  r.reserved_a = -7;
  r.reserved_b = 9;
  r.pc = 0x1234;
  r.width = 2;
  r.height = 3;
  r.flag = 1;
  // 2 x 3 pixels at 4 bytes each make T = 24, so the values start at 572 and the trailer tag at
  // 572 + 4096 = 4668.
  r.thumb.resize(24);
  for (std::size_t i = 0; i < r.thumb.size(); ++i) r.thumb[i] = static_cast<std::uint8_t>(i * 7);
  // Four values stand for the whole block: the builder pads to 1024 with zeros. The two extremes
  // catch sign mistakes, and the smallest is spelled as a subtraction because 2147483648 does not
  // fit an int and would make the element a wider type, which the braces reject.
  r.values = std::vector<std::int32_t>{1, -2, 2147483647, -2147483647 - 1};
  r.trailer = true;
  r.trailer_json = std::string(kTrailer);
  r.blob = literal("TNF1\x03\x00\x00\x00{}x");
  return r;
}

// Success yields the marker "(parsed)" instead of a crash, so a table row that should fail but
// parses shows up as a readable text mismatch. The error kind is checked here once for all
// callers.
std::string parse_error(const Bytes& bytes, TextEncoding enc = TextEncoding::Utf8) {
  auto r = parse_slot_file(bytes, enc);
  if (r) return "(parsed)";
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
  return r.error().message();
}

// Each row breaks one rule and pins the full message. The rows also fix which test speaks first:
// overflowing dimensions are reported before the byte length is compared, and a wrong byte length
// before the file size is considered.
TEST(SlotFile, ParseErrorTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  RawSlot mismatch;
  mismatch.width = 2;
  mismatch.height = 2;
  mismatch.byte_length = 15;
  RawSlot overflow;
  overflow.width = 0x80000000u;
  overflow.height = 0x80000000u;
  overflow.byte_length = 0;
  RawSlot just_over;  // 2^31 * 2^31 = 2^62, one more than the largest pixel count
  just_over.width = 0x80000000u;
  just_over.height = 0x80000000u;
  just_over.byte_length = 0;
  RawSlot wrapped;  // width * height * 4 wraps to 0 in 32 bits
  wrapped.width = 0x10000;
  wrapped.height = 0x4000;
  wrapped.byte_length = 0;
  // The header is consistent, since 4x4*4 = 64, but only 10 pixel bytes follow. The message
  // compares the end the header asks for, 548 + 64 = 612, with the file size, 548 + 10 = 558.
  RawSlot truncated;
  truncated.width = 4;
  truncated.height = 4;
  truncated.thumb = Bytes(10, 1);
  RawSlot bad_json = full_slot();
  bad_json.trailer_json = R"({"pc":1})";
  // With the values dropped, fewer than 4096 bytes follow the thumbnail, so the trailer is looked
  // for directly behind the pixels. The JSON here is an array, which is accepted as a form of the
  // record but needs all 11 elements; two are too few.
  RawSlot bad_json_no_values = full_slot();
  bad_json_no_values.values.reset();
  bad_json_no_values.trailer_json = "[1,2]";
  const Case cases[] = {
      {"empty", {}, "slot save too small (0 < 548)"},
      {"547 bytes", Bytes(547, 0), "slot save too small (547 < 548)"},
      {"length mismatch", mismatch.build(), "thumbnail byte length mismatch: header=15, 2x2*4=16"},
      {"dimensions overflow", overflow.build(), "thumbnail dimensions overflow: 2147483648x2147483648"},
      {"just over", just_over.build(), "thumbnail dimensions overflow: 2147483648x2147483648"},
      {"wrapped length", wrapped.build(), "thumbnail byte length mismatch: header=0, 65536x16384*4=4294967296"},
      {"thumbnail truncated", truncated.build(), "thumbnail truncated (612 > 558)"},
      {"corrupt trailer", bad_json.build(), "corrupt TNQB engine state JSON: missing field `call_stack` at byte 0"},
      {"corrupt trailer without values", bad_json_no_values.build(),
       "corrupt TNQB engine state JSON: invalid length 2, expected struct StructuredEngineState with 11 elements at "
       "byte 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.bytes), c.message) << c.name;
}

TEST(SlotFile, LargestThumbnailDimensionsPassTheOverflowTest) {
  // 2^31 x (2^31 - 1) pixels is below 2^62 - 1: the byte-length test is the one that fails.
  RawSlot r;
  r.width = 0x80000000u;
  r.height = 0x7FFFFFFFu;
  r.byte_length = 0;
  // The expected product is 2^64 - 2^33, which still fits 64 bits. A calculation in 32 bits, or a
  // limit set one lower, would give another message.
  EXPECT_EQ(parse_error(r.build()),
            "thumbnail byte length mismatch: header=0, 2147483648x2147483647*4=18446744065119617024");
}

// The smallest file that parses. Zero width, height and byte length agree with each other, so
// there is no thumbnail, and the absent values still come back as 1024 zeros, so readers of
// local_vars can index it without checking where the file ended.
TEST(SlotFile, ZeroFileOf548Bytes) {
  auto s = parse_slot_file(Bytes(548, 0), TextEncoding::ShiftJis);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(s->locked);
  EXPECT_EQ(s->title, "");
  EXPECT_EQ(s->thumb_width, 0u);
  EXPECT_TRUE(s->thumbnail.empty());
  EXPECT_EQ(s->local_vars, std::vector<std::int32_t>(1024, 0));
  EXPECT_FALSE(s->engine_state);
  EXPECT_TRUE(s->snapshot.empty());
}

TEST(SlotFile, FullFileFields) {
  RawSlot raw = full_slot();
  const Bytes bytes = raw.build();
  auto s = parse_slot_file(bytes, TextEncoding::ShiftJis);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->locked);
  EXPECT_EQ(s->title_text_id, 42);
  EXPECT_EQ(s->title, "Chapter 1");
  EXPECT_EQ(s->reserved_a, -7);
  EXPECT_EQ(s->reserved_b, 9);
  EXPECT_EQ(s->pc, 0x1234u);
  EXPECT_EQ(s->thumb_width, 2u);
  EXPECT_EQ(s->thumb_height, 3u);
  EXPECT_EQ(s->thumb_flag, 1);
  EXPECT_EQ(s->thumbnail, raw.thumb);
  ASSERT_EQ(s->local_vars.size(), 1024u);
  EXPECT_EQ(s->local_vars[0], 1);
  EXPECT_EQ(s->local_vars[1], -2);
  EXPECT_EQ(s->local_vars[2], 2147483647);
  EXPECT_EQ(s->local_vars[3], -2147483647 - 1);
  EXPECT_EQ(s->local_vars[4], 0);
  ASSERT_TRUE(s->engine_state);
  EXPECT_EQ(s->engine_state->pc, 77u);
  EXPECT_EQ(s->engine_state->call_stack, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(s->engine_state->bgm_name, "bgm02");
  EXPECT_EQ(s->engine_state->saved_at_unix, 1700000000u);
  EXPECT_EQ(s->snapshot, raw.blob);
  // A non-zero lock value other than 1 is still locked.
  raw.lock = 0xFFFFFFFFu;
  EXPECT_TRUE(parse_slot_file(raw.build(), TextEncoding::ShiftJis)->locked);
}

TEST(SlotFile, ValuesOnlyWhenTheFileHoldsThem) {
  RawSlot r;
  r.width = 1;
  r.height = 1;
  r.flag = 1;
  // Exactly 4096 more bytes: the values, an empty snapshot.
  r.blob = Bytes(4096, 0);
  // Writes the low byte of each little-endian value, so value n reads as n up to 255. From 256 on
  // the cast wraps to 0 again, which is why the checks below stop at index 255.
  for (std::size_t i = 0; i < 4096; i += 4) r.blob[i] = static_cast<std::uint8_t>(i / 4);
  auto a = parse_slot_file(r.build(), TextEncoding::Utf8);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->local_vars[5], 5);
  EXPECT_EQ(a->local_vars[255], 255);
  EXPECT_TRUE(a->snapshot.empty());
  // 100 more bytes: no values; the bytes stay for the trailer test and become the snapshot.
  r.blob = Bytes(100, 3);
  auto b = parse_slot_file(r.build(), TextEncoding::Utf8);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->local_vars, std::vector<std::int32_t>(1024, 0));
  EXPECT_EQ(b->snapshot, Bytes(100, 3));
  // A trailer directly behind the thumbnail (P = 548 + T) is read when the file is too short for
  // the values.
  RawSlot c;
  c.trailer = true;
  // The array form of the trailer, with its 11 elements in the field order of kTrailer: pc 9
  // first, then four empty lists, no bgm_name, bgm_loop true, two more empty lists, and two nulls.
  c.trailer_json = "[9,[],[],[],[],null,true,[],[],null,null]";
  c.blob = text_bytes("tail");
  auto p = parse_slot_file(c.build(), TextEncoding::Utf8);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->engine_state);
  EXPECT_EQ(p->engine_state->pc, 9u);
  EXPECT_EQ(p->snapshot, text_bytes("tail"));
  EXPECT_EQ(p->local_vars, std::vector<std::int32_t>(1024, 0));
}

// The trailer frame is 12 bytes, the tag, a version and the length J, followed by J bytes of JSON.
// The line drawn here is between a frame that does not fit, which is no error and leaves its bytes
// in the snapshot, and a frame that fits but holds bad JSON, which fails the whole parse.
TEST(SlotFile, TrailerFraming) {
  // Any version is read like version 1.
  RawSlot v7 = full_slot();
  v7.trailer_version = 7;
  auto a = parse_slot_file(v7.build(), TextEncoding::Utf8);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->engine_state);
  EXPECT_EQ(a->engine_state->pc, 77u);
  // A length past the end: no trailer; the tag and everything after it are the snapshot.
  RawSlot past = full_slot();
  past.blob.clear();
  // With the blob cleared the JSON ends at the end of the file, so a length one larger reaches
  // exactly one byte too far: the tightest case of the bounds test.
  past.trailer_length = static_cast<std::uint32_t>(past.trailer_json.size() + 1);
  const Bytes bytes = past.build();
  auto b = parse_slot_file(bytes, TextEncoding::Utf8);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_FALSE(b->engine_state);
  EXPECT_EQ(b->snapshot, Bytes(bytes.begin() + 548 + 24 + 4096, bytes.end()));
  EXPECT_EQ(b->snapshot[0], 'T');
  // Adding 12 and the start offset to this length would wrap in 32 bits and seem to fit, so the
  // bounds test has to hold for the largest length too.
  past.trailer_length = 0xFFFFFFFFu;
  auto c = parse_slot_file(past.build(), TextEncoding::Utf8);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->engine_state);
  // A tag with fewer than 12 bytes is the snapshot too; so is any other tag.
  RawSlot shortr;
  shortr.values = std::vector<std::int32_t>{};
  shortr.blob = literal("TNQB\x01\x00");
  auto d = parse_slot_file(shortr.build(), TextEncoding::Utf8);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->engine_state);
  EXPECT_EQ(d->snapshot.size(), 6u);
  RawSlot lower = full_slot();
  lower.blob.clear();
  Bytes lb = lower.build();
  // Only the first letter of the tag changes, at offset 4668, behind the header, 24 pixel bytes
  // and the values. The tag is therefore compared with case.
  lb[548 + 24 + 4096] = 't';
  auto e = parse_slot_file(lb, TextEncoding::Utf8);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->engine_state);
  // J = 0: an empty JSON text is a corrupt trailer.
  RawSlot empty = full_slot();
  empty.trailer_json.clear();
  EXPECT_NE(parse_error(empty.build()).find("corrupt TNQB engine state JSON: "), std::string::npos);
  // A malformed trailer fails the parse even with an intact snapshot behind it.
  RawSlot trailing = full_slot();
  trailing.trailer_json += "x";
  EXPECT_NE(parse_error(trailing.build()).find("corrupt TNQB engine state JSON: syntax error"), std::string::npos);
}

// The title field is 512 bytes and its last byte stays zero, so at most 511 bytes of text fit, and
// a character that would cross that limit is dropped whole. In cp932 a kana takes 2 bytes: 255 of
// them make 510, and a leading "a" shifts that to 511. In UTF-8 a kana takes 3 bytes, so 170 make
// 510.
TEST(SlotFile, TitlesAreCutAtCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string title;
    TextEncoding enc;
    std::size_t written;  // bytes of text in the field
  };
  std::string kana300, kana200, mixed;
  for (int i = 0; i < 300; ++i) kana300 += "あ";
  for (int i = 0; i < 200; ++i) kana200 += "あ";
  mixed = "a" + kana300;
  const Case cases[] = {
      {"cp932 600 bytes", kana300, TextEncoding::ShiftJis, 510},
      {"cp932 601 bytes", mixed, TextEncoding::ShiftJis, 511},
      {"UTF-8 600 bytes", kana200, TextEncoding::Utf8, 510},
      {"ASCII 511", std::string(511, 'x'), TextEncoding::Utf8, 511},
      {"ASCII 512", std::string(512, 'x'), TextEncoding::Utf8, 511},
      {"ASCII 2000", std::string(2000, 'x'), TextEncoding::ShiftJis, 511},
      {"short", "タイトル", TextEncoding::ShiftJis, 8},
  };
  for (const auto& c : cases) {
    SlotSave s;
    s.title = c.title;
    auto bytes = write_slot_file(s, c.enc);
    ASSERT_TRUE(bytes) << c.name;
    // The title field starts at 8, after the lock and the title id, and ends at 520.
    const Bytes field(bytes->begin() + 8, bytes->begin() + 520);
    std::size_t used = 0;
    while (used < field.size() && field[used] != 0) ++used;
    EXPECT_EQ(used, c.written) << c.name;
    EXPECT_EQ(field[511], 0) << c.name;
    // The bytes after the text must be zero as well, so that equal records give equal files.
    for (std::size_t i = used; i < field.size(); ++i) ASSERT_EQ(field[i], 0) << c.name;
    auto back = parse_slot_file(*bytes, c.enc);
    ASSERT_TRUE(back);
    // The cut title is a prefix of the original, whole characters only.
    EXPECT_EQ(c.title.substr(0, back->title.size()), back->title) << c.name;
    // Encoding the title again must give the same byte count, which shows that the cut text
    // survives a second write without shrinking further.
    EXPECT_EQ(encode_text(back->title, c.enc).size(), c.written) << c.name;
  }
  // cp932 bytes in the file decode in the folder's code page.
  RawSlot r;
  r.title = {0x93, 0xFA, 0x96, 0x7B};
  EXPECT_EQ(parse_slot_file(r.build(), TextEncoding::ShiftJis)->title, "日本");
}

// One record and one expected file are carried through several stages, each changing only what it
// names, so a step inserted in the middle changes the starting point of the later ones. The
// expected bytes come from RawSlot, not from the parser, so a mistake shared by reader and writer
// would still be seen.
TEST(SlotFile, WriterLayoutAndFlag) {
  SlotSave s;
  s.locked = true;
  s.title_text_id = -1;
  s.title = "t";
  s.reserved_a = 5;
  s.pc = 0xABCDEF01u;
  s.thumb_width = 1;
  s.thumb_height = 1;
  s.thumb_flag = 0;
  s.thumbnail = {1, 2, 3, 4};
  s.local_vars = std::vector<std::int32_t>(1500, 9);  // values past the 1024th are not written
  s.snapshot = {0xEE};
  auto bytes = write_slot_file(s, TextEncoding::Utf8);
  ASSERT_TRUE(bytes);
  RawSlot expect;
  expect.lock = 1;
  expect.title_id = -1;
  expect.title = text_bytes("t");
  expect.reserved_a = 5;
  expect.pc = 0xABCDEF01u;
  expect.width = 1;
  expect.height = 1;
  expect.flag = 1;  // flag 0 with a thumbnail is written 1
  expect.thumb = {1, 2, 3, 4};
  expect.values = std::vector<std::int32_t>(1024, 9);
  expect.blob = {0xEE};
  EXPECT_EQ(*bytes, expect.build());

  // Width 0: flag 0, no pixel bytes, whatever the record holds.
  s.thumb_width = 0;
  s.thumb_flag = 3;
  s.local_vars = {1, 2};
  bytes = write_slot_file(s, TextEncoding::Utf8);
  expect.width = 0;
  expect.flag = 0;
  expect.thumb.clear();
  expect.values = std::vector<std::int32_t>{1, 2};
  EXPECT_EQ(*bytes, expect.build());

  // A flag other than 0 is kept; pixels short of T are zero-filled, longer ones cut.
  s.thumb_width = 2;
  s.thumb_height = 1;
  s.thumb_flag = 7;
  s.thumbnail = {1, 2, 3};
  bytes = write_slot_file(s, TextEncoding::Utf8);
  expect.width = 2;
  expect.height = 1;
  expect.flag = 7;
  // 2 x 1 pixels need T = 8 bytes, so the three given are followed by five zeros.
  expect.thumb = {1, 2, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(*bytes, expect.build());
  s.thumbnail = Bytes(20, 6);
  expect.thumb = Bytes(8, 6);
  EXPECT_EQ(*write_slot_file(s, TextEncoding::Utf8), expect.build());

  // Dimensions that overflow, or a byte length beyond the 32-bit field, are refused.
  s.thumb_width = 0x80000000u;
  s.thumb_height = 0x80000000u;
  auto big = write_slot_file(s, TextEncoding::Utf8);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "thumbnail dimensions overflow");
  // 65536 x 16384 pixels take 4294967296 bytes, one more than a 32-bit length can hold. The pixel
  // count itself does not overflow, yet the writer answers with the same message.
  s.thumb_width = 0x10000;
  s.thumb_height = 0x4000;
  EXPECT_EQ(write_slot_file(s, TextEncoding::Utf8).error().message(), "thumbnail dimensions overflow");
}

TEST(SlotFile, TrailerIsWrittenBetweenValuesAndBlob) {
  SlotSave s;
  StructuredEngineState st;
  st.pc = 3;
  s.engine_state = st;
  s.snapshot = text_bytes("BLOB");
  auto bytes = write_slot_file(s, TextEncoding::Utf8);
  ASSERT_TRUE(bytes);
  RawSlot expect;
  // An empty list still asks the builder for the full block of 1024 zeros, matching the writer,
  // which writes the values even for a record that has none. Without the block the trailer would
  // be expected 4096 bytes too early.
  expect.values = std::vector<std::int32_t>{};
  expect.trailer = true;
  expect.trailer_json = *st.to_json();
  expect.blob = text_bytes("BLOB");
  EXPECT_EQ(*bytes, expect.build());
}

// Compares the two written files instead of the records, because parsing normalises: three
// local_vars come back as 1024. The record holds values that are easily lost on the way: 0.3f, a
// negative zero, the number text 1.50 with its last digit, and a title that all three encodings
// can express.
TEST(SlotFile, WriteOfParseGivesTheSameBytes) {
  SlotSave s;
  s.locked = true;
  s.title_text_id = 12;
  s.title = "第一章　はじまり";
  s.reserved_a = -1;
  s.reserved_b = 2;
  s.pc = 999;
  ASSERT_TRUE(save_thumbnail(s, 3, 2, Bytes(24, 0x80)));
  s.local_vars = {1, 2, 3};
  StructuredEngineState st;
  st.pc = 999;
  st.eval_stack = {4, 5};
  st.bgm_name = "bgm";
  st.saved_at_unix = 1;
  st.extra_json = *record_json::JsonText::parse(R"({"k":[1.50,null]})");
  SavedSpriteState sp;
  sp.x = 0.3f;
  sp.y = -0.0f;
  st.active_sprites = {sp};
  st.history_lines = {{"a", "b", "c", 1}};
  s.engine_state = st;
  s.snapshot = literal("TNF1\x02\x00\x00\x00{}");
  for (TextEncoding enc : {TextEncoding::ShiftJis, TextEncoding::Utf8, TextEncoding::Gbk}) {
    auto first = write_slot_file(s, enc);
    ASSERT_TRUE(first);
    auto parsed = parse_slot_file(*first, enc);
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto second = write_slot_file(*parsed, enc);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first) << static_cast<int>(enc);
  }
  // And a file made by hand in the writer's form.
  const Bytes raw = full_slot().build();
  auto parsed = parse_slot_file(raw, TextEncoding::Utf8);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*write_slot_file(*parsed, TextEncoding::Utf8), raw);
}

TEST(SlotFile, ThumbnailIntake) {
  SlotSave s;
  auto bad = save_thumbnail(s, 2, 2, Bytes(15, 0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::InvalidSave);
  EXPECT_EQ(bad.error().message(), "thumbnail RGBA length 15 != 2x2*4 (16)");
  EXPECT_EQ(s.thumb_width, 0u);
  EXPECT_TRUE(s.thumbnail.empty());
  // The overflow test must come before the length comparison: the byte count would wrap to 0 in 64
  // bits and match the empty buffer.
  auto huge = save_thumbnail(s, 0x80000000u, 0x80000000u, Bytes{});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "thumbnail size overflow");

  const Bytes rgba = {10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43};
  // A refused thumbnail has left the record untouched so far. A successful one replaces the size
  // and pixels, raises flag 0 to 1, and stores each pixel with its first and third bytes
  // exchanged, so 10, 20, 30, 40 becomes 30, 20, 10, 40.
  s.thumb_flag = 0;
  ASSERT_TRUE(save_thumbnail(s, 2, 2, rgba));
  EXPECT_EQ(s.thumb_width, 2u);
  EXPECT_EQ(s.thumb_height, 2u);
  EXPECT_EQ(s.thumb_flag, 1);
  EXPECT_EQ(s.thumbnail, (Bytes{30, 20, 10, 40, 31, 21, 11, 41, 32, 22, 12, 42, 33, 23, 13, 43}));
}

// Works on whole pixels and drops a rest of one to three bytes, so 7 bytes give 4. The exchange is
// its own inverse, so the same function serves both directions.
TEST(SlotFile, PixelConversion) {
  EXPECT_EQ(convert_thumbnail_pixels(Bytes{1, 2, 3, 4, 5, 6, 7}), (Bytes{3, 2, 1, 4}));
  EXPECT_TRUE(convert_thumbnail_pixels(Bytes{1, 2, 3}).empty());
  const Bytes px = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(convert_thumbnail_pixels(convert_thumbnail_pixels(px)), px);
}

// Every file of the tables cut at every field boundary, and one byte either side: a complete
// record whose parts add up to the file, or InvalidSave; never anything in between.
TEST(SlotFile, TruncationAtEveryFieldBoundary) {
  std::vector<Bytes> files;
  files.push_back(full_slot().build());
  RawSlot no_values = full_slot();
  no_values.values.reset();
  files.push_back(no_values.build());
  RawSlot no_trailer = full_slot();
  no_trailer.trailer = false;
  files.push_back(no_trailer.build());
  files.push_back(Bytes(548, 0));
  for (const Bytes& file : files) {
    std::vector<std::size_t> cuts = {0, 4, 8, 520, 524, 528, 532, 536, 540, 544, 548};
    // Two bytes of the little-endian length at 540 are enough here, since T is 24 or 0 in these
    // files. It locates the end of the thumbnail and, 4096 further, the end of the values.
    const std::size_t t = std::size_t{file[540]} | (std::size_t{file[541]} << 8);
    for (std::size_t b : {548 + t, 548 + t + 4096}) {
      // Steps through the trailer frame from both places where it can start: before the tag, the
      // version and the length, and at the first byte of JSON.
      for (std::size_t k : {0, 4, 8, 12}) cuts.push_back(b + k);
    }
    cuts.push_back(file.size());
    for (std::size_t b : cuts) {
      for (std::size_t cut : {b - 1, b, b + 1}) {
        // For boundary 0, b - 1 wraps round to the largest size, so only the cut at 0 itself is
        // kept.
        if (b == 0 && cut != 0) continue;
        if (cut > file.size()) continue;
        const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        auto r = parse_slot_file(prefix, TextEncoding::Utf8);
        if (!r) {
          EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave) << cut;
          continue;
        }
        ASSERT_EQ(r->thumbnail.size(), std::size_t{r->thumb_width} * r->thumb_height * 4) << cut;
        ASSERT_EQ(r->local_vars.size(), 1024u) << cut;
        // Repeats the parser's rule independently: the values count as present when at least 4096
        // bytes follow the thumbnail. The subtraction cannot wrap, because a successful parse
        // means the header and the pixels were complete.
        const bool values = cut - 548 - r->thumbnail.size() >= 4096;
        std::size_t accounted = 548 + r->thumbnail.size() + (values ? 4096 : 0) + r->snapshot.size();
        // The JSON is measured by writing it again, which equals its length in the file only
        // because kTrailer is already in the writer's form. The 12 is the frame before it.
        if (r->engine_state) accounted += 12 + r->engine_state->to_json()->size();
        EXPECT_EQ(accounted, cut) << cut;
      }
    }
  }
}

}  // namespace
}  // namespace quibrel
