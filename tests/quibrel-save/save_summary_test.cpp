/*
 * Checks that describe_save_bytes turns the bytes of a file, without its name or folder, into the
 * right SaveSummary or into nothing. Well-formed input comes from the sample builders, while
 * RawSlot and RawSystemDat give layouts and values that a normal record would not produce.
 * Expected summaries are compared whole, so a field that should have kept its default is checked
 * too; where a table row cannot hold pixels, they are stripped first and tested separately. The
 * last tests cover bytes that could pass for more than one kind of file, where the order of the
 * attempts decides the result.
 */
#include "quibrel-save/save_summary.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "quibrel-save/save_files.h"

namespace quibrel {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// SaveSummary and not in the unnamed one below. Of the thumbnail it prints the byte count, which
// keeps a failure message readable.
void PrintTo(const SaveSummary& s, std::ostream* os) {
  *os << "{kind " << int(s.kind) << ", \"" << s.label << "\", \"" << s.message << "\", thumb "
      << (s.thumbnail ? std::to_string(s.thumbnail->size()) : "none") << " " << s.thumb_width << "x" << s.thumb_height
      << ", slot " << s.slot_index << ", v" << s.version << ", " << s.year << "-" << s.month << "-" << s.day << " "
      << s.hour << ":" << s.minute << ":" << s.second << "}";
}

namespace {

using test::Bytes;
using test::RawSlot;
using test::SampleSlot;

// The summary of a slot file with everything else at its default.
SaveSummary slot_summary(std::string label, std::string message, std::uint32_t w = 0, std::uint32_t h = 0) {
  // No date, version or thumbnail is set here. Since the tests compare whole summaries, a slot
  // that reported a version would fail against this.
  SaveSummary s;
  s.kind = SaveFileKind::Slot;
  s.label = std::move(label);
  s.message = std::move(message);
  s.thumb_width = w;
  s.thumb_height = h;
  return s;
}

// With the time left out the date means midnight, which is what the sample slot's save time gives:
// 2000-01-01 00:00:00.
void set_date(SaveSummary& s, std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0,
              std::uint32_t mi = 0, std::uint32_t se = 0) {
  s.year = y;
  s.month = mo;
  s.day = d;
  s.hour = h;
  s.minute = mi;
  s.second = se;
}

// The summary without its pixels, to compare with a table row.
SaveSummary without_pixels(SaveSummary s) {
  // The summary was passed by value, so the caller keeps its pixels. Width and height stay and are
  // still compared.
  s.thumbnail.reset();
  return s;
}

TEST(DescribeSave, ConfigDatByItsWindowValues) {
  // The last five values stay the same in every case, so the window values alone decide whether
  // the bytes are recognised.
  auto config = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return describe_save_bytes(test::config_dat_bytes({x, y, w, h, 17435, 0, 1, 2, 1}));
  };
  SaveSummary want;
  want.kind = SaveFileKind::Config;
  want.label = "Config (1280x720)";
  EXPECT_EQ(config(0, 0, 1280, 720), want);

  struct Case {
    std::int32_t x, y, w, h;
    bool recognised;
  };
  // Both ends of each range are included: positions from -4096 to 16384, widths from 320 to 7680,
  // heights from 240 to 4320. Each refused row breaks one limit, most by a single step. The
  // smallest int32 has no positive counterpart, so a check that took its absolute value would
  // overflow.
  const Case cases[] = {
      {-4096, -4096, 320, 240, true},   {16384, 16384, 7680, 4320, true}, {-4097, 0, 1280, 720, false},
      {0, -4097, 1280, 720, false},     {16385, 0, 1280, 720, false},     {0, 16385, 1280, 720, false},
      {0, 0, 319, 720, false},          {0, 0, 7681, 720, false},         {0, 0, 1280, 239, false},
      {0, 0, 1280, 4321, false},        {0, 0, 100, 720, false},          {0, 0, -1280, 720, false},
      {std::numeric_limits<std::int32_t>::min(), 0, 1280, 720, false},
  };
  for (const Case& c : cases) {
    const auto got = config(c.x, c.y, c.w, c.h);
    ASSERT_EQ(got.has_value(), c.recognised) << c.x << "," << c.y << "," << c.w << "," << c.h;
    if (got) {
      EXPECT_EQ(got->label, fmt::format("Config ({}x{})", c.w, c.h));
    }
  }
}

TEST(DescribeSave, NothingIsRecognisedInEmptyOrShortBytes) {
  EXPECT_FALSE(describe_save_bytes({}));
  // 35 and 37 lie on either side of the 36 bytes of a config.dat, and 547 is one byte short of a
  // slot header. Both fills are tried, so neither zeros nor large values may pass for content.
  for (std::size_t n : {1u, 4u, 35u, 37u, 547u}) {
    EXPECT_FALSE(describe_save_bytes(Bytes(n, 0))) << n;
    EXPECT_FALSE(describe_save_bytes(Bytes(n, 0xFF))) << n;
  }
  // 36 bytes that are no config.dat are not read as a slot.
  EXPECT_FALSE(describe_save_bytes(test::config_dat_bytes({0, 0, 100, 720, 0, 0, 0, 0, 0})));
}

TEST(DescribeSave, SystemDatWithItsVersionAndCounts) {
  const Bytes standard = test::system_dat_bytes();
  ASSERT_EQ(standard.size(), 3884u);
  SaveSummary want;
  want.kind = SaveFileKind::System;
  want.label = "System Save (v0x000f)";
  want.message = "read=0 seen=0";
  want.version = 15;
  EXPECT_EQ(describe_save_bytes(standard), want);

  // The read count is the number of set bits: 0xFF gives 8 and 0x11 gives 2, so 10. Seen marks
  // take two bits per file and count when they are not 00: 01, 10 and 11 in the first byte give 3,
  // and the single 01 in byte 10 makes 4.
  SystemData late = SystemData::create(27, 5, 100, 40);
  late.read_bits[0] = 0xFF;   // 8 texts
  late.read_bits[12] = 0x11;  // 2 more
  late.seen_marks[0] = 0b11'00'10'01;  // three files of four
  late.seen_marks[10] = 0b01'00'00'00;
  want.label = "System Save (v0x001b)";
  want.message = "read=10 seen=4";
  want.version = 27;
  EXPECT_EQ(describe_save_bytes(test::system_dat_bytes(late)), want);

  SystemData zero = SystemData::make_default();
  // A version of 0 is refused although the rest of the record is a normal default one.
  zero.version = 0;
  EXPECT_FALSE(describe_save_bytes(test::system_dat_bytes(zero)));
}

TEST(DescribeSave, LegacySystemDatOnlyWithAKnownFirstSetting) {
  // Framed by no layout: version 14 keeps its settings and an opaque tail.
  const std::pair<std::uint8_t, bool> cases[] = {
      {0x45, true},   // 0x45454545
      {0x50, true},   // 0x50505050
      {0x77, true},   // 0x77777777, below 0x78000000
      {0x44, false},  // 0x44444444, below 0x45000000
      {0x78, false},  // 0x78787878, above 0x78000000
      {0x00, false},
  };
  // The fill is repeated through the settings, so the first 32-bit setting is the same byte four
  // times. The cases lie on both sides of each limit named in the table.
  for (const auto& [fill, recognised] : cases) {
    test::RawSystemDat raw;
    raw.version = 14;
    raw.settings_fill = fill;
    raw.extra = {0xFF};
    const Bytes bytes = raw.build();
    // Makes sure the bytes really take the legacy path. If a layout did fit them, the case would
    // pass or fail for another reason.
    ASSERT_TRUE(parse_system_dat(bytes)->legacy_tail) << int(fill);
    const auto got = describe_save_bytes(bytes);
    ASSERT_EQ(got.has_value(), recognised) << int(fill);
    if (got) {
      EXPECT_EQ(got->label, "System Save (v0x000e)");
      EXPECT_EQ(got->message, "read=0 seen=0");  // the tail is not read
      EXPECT_EQ(got->version, 14u);
    }
  }
}

TEST(DescribeSave, SlotFilesAndTheirLabels) {
  struct Case {
    const char* name;
    SampleSlot slot;
    SaveSummary want;
  };
  SampleSlot locked;
  locked.locked = true;
  locked.title_text_id = 12;
  SampleSlot scene;
  scene.title_text_id = 12;
  SampleSlot plain;
  plain.title_text_id = 0;
  SampleSlot locked_plain = plain;
  locked_plain.locked = true;
  // The id is shown as an unsigned 32-bit number, so -1 becomes 4294967295.
  SampleSlot big_id;
  big_id.title_text_id = -1;
  SampleSlot no_thumb;
  no_thumb.thumb_w = 0;
  SampleSlot no_trailer;
  // There are two ways to have no date: no trailer at all, as here, or a trailer whose time is
  // missing, as in untimed. Both must leave the date fields at zero.
  no_trailer.trailer = false;
  SampleSlot untimed;
  untimed.saved_at_unix.reset();
  SampleSlot japanese;
  japanese.title = "第一章「始まり」";
  SampleSlot empty_title;
  empty_title.title = "";
  empty_title.thumb_w = 0;
  empty_title.trailer = false;

  auto dated = [](SaveSummary s) {
    set_date(s, 2000, 1, 1);
    return s;
  };
  // A locked slot is labelled "Locked" with its id even when that is 0. An unlocked one becomes
  // "Scene" with its id, or "Save Slot" when the id is 0.
  const Case cases[] = {
      {"sample", SampleSlot{}, dated(slot_summary("Scene #7", "Chapter 1", 4, 3))},
      {"locked", locked, dated(slot_summary("Locked #12", "Chapter 1", 4, 3))},
      {"unlocked", scene, dated(slot_summary("Scene #12", "Chapter 1", 4, 3))},
      {"no id", plain, dated(slot_summary("Save Slot", "Chapter 1", 4, 3))},
      {"locked, no id", locked_plain, dated(slot_summary("Locked #0", "Chapter 1", 4, 3))},
      {"id shown unsigned", big_id, dated(slot_summary("Scene #4294967295", "Chapter 1", 4, 3))},
      {"no thumbnail", no_thumb, dated(slot_summary("Scene #7", "Chapter 1"))},
      {"no trailer", no_trailer, slot_summary("Scene #7", "Chapter 1", 4, 3)},
      {"trailer without a time", untimed, slot_summary("Scene #7", "Chapter 1", 4, 3)},
      {"cp932 title", japanese, dated(slot_summary("Scene #7", "第一章「始まり」", 4, 3))},
      // The 4096 value bytes make it more than an empty slot.
      {"only values", empty_title, slot_summary("Scene #7", "")},
  };
  for (const Case& c : cases) {
    const auto got = describe_save_bytes(c.slot.bytes());
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(without_pixels(*got), c.want) << c.name;
    // The comparison above ignores the pixels, so this tells a missing thumbnail from one that
    // should not be there.
    EXPECT_EQ(got->thumbnail.has_value(), c.slot.thumb_w != 0 && c.slot.thumb_h != 0) << c.name;
  }
}

TEST(DescribeSave, TitlesAreReadAsCp932WhateverTheGame) {
  SampleSlot s;
  s.title = "第一章";
  const auto got = describe_save_bytes(s.bytes(TextEncoding::Gbk));
  ASSERT_TRUE(got);
  // The file does not say which encoding wrote it, so the title comes back as the GBK bytes read
  // as cp932. The check after this one makes sure that the text really differs, or the test would
  // prove nothing.
  EXPECT_EQ(got->message, decode_text(encode_text("第一章", TextEncoding::Gbk), TextEncoding::ShiftJis));
  EXPECT_NE(got->message, "第一章");
}

TEST(DescribeSave, TheThumbnailComesBackAsTheRgbaThatWasSaved) {
  constexpr std::uint32_t w = 5, h = 3;
  Bytes rgba;
  // The channels follow different patterns and the largest value is 224, so nothing wraps and
  // swapped channels or rows would show. Pixel 0 is 0, 200, 1 with alpha 0: applying the alpha
  // would turn its 200 into 0.
  for (std::uint32_t i = 0; i < w * h; ++i) {
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 11), static_cast<std::uint8_t>(200 - i),
                             static_cast<std::uint8_t>(i * 3 + 1), static_cast<std::uint8_t>(i * 16)});
  }
  SlotSave slot = SampleSlot{}.record();
  ASSERT_TRUE(save_thumbnail(slot, w, h, rgba));
  auto bytes = write_slot_file(slot, TextEncoding::ShiftJis);
  ASSERT_TRUE(bytes);
  const auto got = describe_save_bytes(*bytes);
  ASSERT_TRUE(got && got->thumbnail);
  EXPECT_EQ(*got->thumbnail, rgba);  // in the order given, alpha not applied
  EXPECT_EQ(got->thumb_width, w);
  EXPECT_EQ(got->thumb_height, h);
}

TEST(DescribeSave, SaveTimesInUtc) {
  struct Case {
    std::optional<std::uint64_t> at;
    std::int32_t year;
    std::uint32_t month, day, hour, minute, second;
  };
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  // A time of 0 is a real date in 1970 and differs from no time at all. The year is an int32, so
  // the last valid second lies in year 2147483647 and the next one has no date. From 2^63 on, the
  // value does not fit a signed 64-bit time and would turn negative if it were simply cast.
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {951868799, 2000, 2, 29, 23, 59, 59},
      {1700000000, 2023, 11, 14, 22, 13, 20},
      {4107542400, 2100, 3, 1, 0, 0, 0},  // 2100 is no leap year
      {67767976233532799, 2147483647, 12, 31, 23, 59, 59},  // the last second with a year
      // No date: the summary still comes, with a zero time.
      {67767976233532800, 0, 0, 0, 0, 0, 0},
      {(std::uint64_t{1} << 63) - 1, 0, 0, 0, 0, 0, 0},
      {std::uint64_t{1} << 63, 0, 0, 0, 0, 0, 0},
      {kTop, 0, 0, 0, 0, 0, 0},
      {std::nullopt, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SampleSlot s;
    s.saved_at_unix = c.at;
    const auto got = describe_save_bytes(s.bytes());
    ASSERT_TRUE(got) << c.at.value_or(0);
    SaveSummary want = slot_summary("Scene #7", "Chapter 1", 4, 3);
    set_date(want, c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(without_pixels(*got), want) << c.at.value_or(0);
  }
}

constexpr std::string_view kTrailerWithTime =
    R"({"pc":1,"call_stack":[],"eval_stack":[],"local_vars":[],"string_regs":[],"bgm_name":null,)"
    R"("bgm_loop":false,"active_sprites":[],"history_lines":[],"saved_at_unix":TIME,"extra_json":null})";

// The time goes in as text, so a test can write one that the unsigned field of a record could not
// hold, such as -1. The result has a one-letter title and its value bytes, so what varies is the
// trailer.
RawSlot raw_slot_with_time(std::string_view time) {
  RawSlot r;
  r.title = {'T'};
  r.values = std::vector<std::int32_t>{};
  r.trailer = true;
  r.trailer_json = std::string(kTrailerWithTime);
  r.trailer_json.replace(r.trailer_json.find("TIME"), 4, time);
  return r;
}

TEST(DescribeSave, ANegativeSaveTimeIsNotRecognised) {
  // The time is unsigned in the trailer, so the trailer and with it the slot file fail to read.
  EXPECT_FALSE(describe_save_bytes(raw_slot_with_time("-1").build()));
  EXPECT_FALSE(describe_save_bytes(raw_slot_with_time("-9223372036854775808").build()));
  // The same trailer with a valid time must be read, which shows that the sign caused the refusals
  // above. 86399 is the last second of the first day, 23:59:59.
  const auto got = describe_save_bytes(raw_slot_with_time("86399").build());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->hour, 23u);
  EXPECT_EQ(got->label, "Save Slot");
  EXPECT_EQ(got->message, "T");
}

TEST(DescribeSave, EmptySlotFiles) {
  RawSlot empty;
  const Bytes header = empty.build();
  ASSERT_EQ(header.size(), 548u);
  EXPECT_FALSE(describe_save_bytes(header));
  // The same header with its 4096 value bytes, 4644 bytes in all.
  empty.values = std::vector<std::int32_t>{};
  // 548 + 4096 = 4644, one byte more than the longest file that still counts as empty.
  ASSERT_EQ(empty.build().size(), 4644u);
  EXPECT_EQ(describe_save_bytes(empty.build()), slot_summary("Save Slot", ""));
  // Up to 4643 bytes without thumbnail, title or trailer is empty, whatever the bytes after the header.
  Bytes longest = header;
  longest.resize(4643, 0x33);
  EXPECT_FALSE(describe_save_bytes(longest));
  // A trailer makes it a save, as does a title or a thumbnail.
  RawSlot with_trailer = raw_slot_with_time("0");
  with_trailer.title.clear();
  with_trailer.values.reset();
  // Title and values are gone and the size is below the limit, so the trailer is the one thing
  // left that can make this a save. Its time of 0 then gives 1970.
  ASSERT_LT(with_trailer.build().size(), 4644u);
  auto got = describe_save_bytes(with_trailer.build());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->year, 1970);
  RawSlot titled;
  titled.title = {'A'};
  EXPECT_EQ(describe_save_bytes(titled.build()), slot_summary("Save Slot", "A"));
  RawSlot thumb_only;
  thumb_only.width = 1;
  thumb_only.height = 1;
  thumb_only.flag = 1;
  got = describe_save_bytes(thumb_only.build());
  ASSERT_TRUE(got && got->thumbnail);
  EXPECT_EQ(*got->thumbnail, (Bytes{0x5A, 0x5A, 0x5A, 0x5A}));
}

TEST(DescribeSave, MalformedSlotFilesAreNotRecognised) {
  Bytes lock2 = SampleSlot{}.bytes();
  lock2[0] = 2;
  EXPECT_FALSE(describe_save_bytes(lock2));
  Bytes lock_high = SampleSlot{}.bytes();
  // Sets the top byte of the same four-byte lock word. A reader that looked at the first byte
  // alone would accept it.
  lock_high[3] = 0x80;
  EXPECT_FALSE(describe_save_bytes(lock_high));

  // A plausible header whose thumbnail runs past the end.
  const Bytes whole = SampleSlot{}.bytes();
  // The sample's thumbnail needs 48 bytes after the header. These lengths give it 0, 1 and 47, and
  // one byte more is enough, as the check after the loop shows.
  for (std::size_t n : {548u, 549u, 548u + 47u}) {
    EXPECT_FALSE(describe_save_bytes(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
  }
  EXPECT_TRUE(describe_save_bytes(Bytes(whole.begin(), whole.begin() + 548 + 48)));  // the thumbnail alone
  RawSlot huge;
  // The header asks for 2048 * 2048 * 4 = 16777216 bytes while 16 follow, so the size has to be
  // compared with what is there before pixels are read.
  huge.width = 2048;
  huge.height = 2048;
  huge.flag = 1;
  huge.thumb = Bytes(16, 1);
  EXPECT_FALSE(describe_save_bytes(huge.build()));

  // A trailer whose JSON does not read.
  RawSlot bad_trailer = raw_slot_with_time("1");
  // Drops the closing brace, so the JSON ends too early while the rest of the file stays valid.
  bad_trailer.trailer_json.pop_back();
  EXPECT_FALSE(describe_save_bytes(bad_trailer.build()));
}

TEST(DescribeSave, APlausibleSlotHeaderIsNeverReadAsSystemDat) {
  // A standard system.dat whose settings happen to hold a plausible slot header at 532..547.
  Bytes bytes = test::system_dat_bytes();
  // Recognised before the change, so the refusal at the end comes from the 16 bytes written below
  // and nothing else.
  ASSERT_TRUE(describe_save_bytes(bytes));
  const std::uint32_t header[] = {1, 1, 4, 1};  // width, height, byte length, flag
  std::memcpy(bytes.data() + 532, header, sizeof header);
  // The bytes still parse as a system.dat. They are refused because the plausible slot header is
  // given precedence, and there is no way back to system.dat once the slot fails to read.
  ASSERT_TRUE(parse_system_dat(bytes));
  EXPECT_FALSE(describe_save_bytes(bytes));  // version 15 in the lock word: no slot either
}

TEST(DescribeSave, AnImplausibleHeaderIsStillTriedAsASlot) {
  // Bytes that are no system.dat and whose header is not plausible (no thumbnail flag) are still
  // read as a slot.
  RawSlot r;
  // 2 by 1 pixels with the flag at 0: the flag makes the header implausible, yet the slot reader
  // still returns the thumbnail.
  r.width = 2;
  r.height = 1;
  r.flag = 0;
  r.title = {'B'};
  const auto got = describe_save_bytes(r.build());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->label, "Save Slot");
  EXPECT_EQ(got->thumb_width, 2u);
  EXPECT_TRUE(got->thumbnail);
  // The header's size is given also when there are no pixels to go with it.
  r.height = 0;
  EXPECT_EQ(describe_save_bytes(r.build()), slot_summary("Save Slot", "B", 2, 0));
}

}  // namespace
}  // namespace quibrel
