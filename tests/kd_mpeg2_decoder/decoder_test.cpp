// Headers, framing, reordering and slice decoding of MpegVideoDecoder on hand-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kd_mpeg2_decoder/mpeg_error.h"
#include "kd_mpeg2_decoder/video/decoder.h"
#include "kd_mpeg2_decoder/video/table_data.h"
#include "kd_mpeg2_decoder/video/vlctables.h"
#include "kd_mpeg2_decoder/log_capture.h"
#include "support/kd_mpeg2_decoder/mpeg_bits.h"

namespace quibrel::mpeg2 {
namespace {

using test::append;
using test::BitWriter;
using test::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// Start of a log record: the target, then a bar. Tests compare either the whole record or just
// this prefix.
const std::string kTarget = "kd_mpeg2_decoder::video::decoder|";

// Decodes `stream` followed by a user-data unit (so that the last real unit is complete).
MpegResult<std::vector<PicturePtr>> feed(MpegVideoDecoder& d, Bytes stream,
                                         std::optional<std::uint64_t> pts = std::nullopt) {
  // stream is a by-value copy, so the extra unit does not reach the caller's bytes.
  append(stream, test::unit(0xB2, {0, 0, 0, 0}));
  return d.decode(stream, pts);
}

// Drops the four start code bytes (00 00 01 and the unit's code), so that test::unit can put them
// on again. The unit must have at least four bytes.
Bytes payload_of(const Bytes& unit) { return Bytes(unit.begin() + 4, unit.end()); }

// Success becomes "ok", so the table tests compare one string and an unexpected success shows up
// in the failure text.
std::string error_of(const MpegResult<std::vector<PicturePtr>>& r) {
  return r ? std::string("ok") : r.error().display();
}

// A picture without a pts reads as 0; the tests therefore give their pictures times from 1
// upwards.
std::vector<std::uint64_t> pts_of(const std::vector<PicturePtr>& v) {
  std::vector<std::uint64_t> r;
  for (const auto& p : v) r.push_back(p->pts.value_or(0));
  return r;
}

TEST(MpegHeaders, PictureBeforeSequenceFailsAndSticks) {
  MpegVideoDecoder d;
  auto r = feed(d, test::picture_header(1));
  EXPECT_EQ(error_of(r), "invalid data: picture before sequence");
  // No new bytes are needed to get the error again: the decoder keeps it and answers each later
  // call here with it.
  auto again = d.decode(Bytes{}, std::nullopt);
  EXPECT_EQ(error_of(again), "invalid data: picture before sequence");
  // Even the sequence header that was lacking at first does not clear the stored error; the test
  // would need a new decoder to go on.
  auto more = d.decode(test::sequence_header(16, 16), std::nullopt);
  EXPECT_EQ(error_of(more), "invalid data: picture before sequence");
}

TEST(MpegHeaders, SequenceHeaderErrors) {
  // A zero weight is refused at any of the tested places. The intra matrix's first value is
  // replaced by 8 on loading, yet a 0 there is still an error.
  test::Matrix zero_first{};
  for (auto& v : zero_first.values) v = 16;
  zero_first.values[0] = 0;
  test::Matrix zero_later{};
  for (auto& v : zero_later.values) v = 16;
  zero_later.values[10] = 0;
  // The size is checked before the marker, and missing bits act as 0. {0x01, 0x01} gives width
  // 0x010 and height top bits 1, so it passes the size check and fails at the marker. The six
  // bytes hold 48 bits: 32 for sizes, aspect and frame rate, then only 16 of the 18 bit rate bits,
  // so the marker lies past the end.
  struct Case {
    const char* name;
    Bytes payload;
    const char* error;
  } cases[] = {
      {"one byte", {0x01}, "invalid data: sequence size"},
      {"two bytes, width 0", {0x00, 0x01}, "invalid data: sequence size"},
      {"two bytes, height top bits 0", {0x10, 0x00}, "invalid data: sequence size"},
      {"two bytes, sizes present", {0x01, 0x01}, "invalid data: sequence marker"},
      {"width 0", payload_of(test::sequence_header(0, 16)), "invalid data: sequence size"},
      {"marker 0", payload_of(test::sequence_header(16, 16, {}, {}, false)), "invalid data: sequence marker"},
      {"six bytes", Bytes{0x01, 0x00, 0x10, 0x13, 0xFF, 0xFF}, "invalid data: sequence marker"},
  };
  for (const Case& c : cases) {
    MpegVideoDecoder d;
    EXPECT_EQ(error_of(feed(d, test::unit(0xB3, c.payload))), c.error) << c.name;
  }
  {
    MpegVideoDecoder d;
    EXPECT_EQ(error_of(feed(d, test::sequence_header(16, 16, zero_first))), "invalid data: matrix");
  }
  {
    MpegVideoDecoder d;
    EXPECT_EQ(error_of(feed(d, test::sequence_header(16, 16, {}, zero_later))), "invalid data: matrix");
  }
}

TEST(MpegHeaders, LoadedMatricesGoToRasterPositions) {
  test::Matrix intra{};
  test::Matrix non_intra{};
  // Each entry gets a value of its own (5 to 68 and 100 to 163), so a value stored at a wrong
  // position cannot go unnoticed.
  for (int i = 0; i < 64; ++i) {
    intra.values[i] = static_cast<std::uint8_t>(i + 5);
    non_intra.values[i] = static_cast<std::uint8_t>(100 + i);
  }
  MpegVideoDecoder d;
  ASSERT_TRUE(feed(d, test::sequence_header(320, 200, intra, non_intra)));
  const SequenceState& s = d.sequence();
  EXPECT_EQ(s.intra_luma[0], 8);  // first value 5 is stored as 8
  EXPECT_EQ(s.non_intra_luma[0], 100);  // non-intra first value unchanged
  // The header carries the values in zigzag order, so value i belongs at raster position zz[i].
  // The loop starts at 1 because entry 0 of the intra matrix follows its own rule, checked above.
  const std::uint8_t* zz = scan_zigzag();
  for (int i = 1; i < 64; ++i) {
    // One loaded matrix serves both luma and chroma here, hence the same expected value for the
    // two.
    EXPECT_EQ(s.intra_luma[zz[i]], i + 5);
    EXPECT_EQ(s.intra_chroma[zz[i]], i + 5);
    EXPECT_EQ(s.non_intra_chroma[zz[i]], 100 + i);
  }
  // Without load flags the defaults come back.
  ASSERT_TRUE(feed(d, test::sequence_header(320, 200)));
  // The loaded matrices had 6, 68 and 115 at these three positions (115 because raster 5 is zigzag
  // index 15), so a leftover entry would be seen.
  EXPECT_EQ(d.sequence().intra_luma[1], 16);
  EXPECT_EQ(d.sequence().intra_luma[63], 83);
  EXPECT_EQ(d.sequence().non_intra_chroma[5], 16);
}

TEST(MpegHeaders, PicturesAreMacroblockAligned) {
  MpegVideoDecoder d;
  Bytes s = test::sequence_header(320, 200);
  append(s, test::picture_header(1));
  ASSERT_TRUE(feed(d, s));
  ASSERT_NE(d.current_picture(), nullptr);
  // 200 / 16 = 12.5, so 13 macroblock rows give 208 lines, and 4:2:0 chroma halves both sides to
  // 160 x 104. The width 320 is already 20 whole macroblocks.
  EXPECT_EQ(d.current_picture()->width, 320u);
  EXPECT_EQ(d.current_picture()->height, 208u);
  EXPECT_EQ(d.current_picture()->cb.size(), 160u * 104u);
  // No slice was sent. An untouched picture is luma 0 and chroma 128, and later tests recognise
  // unwritten lines by that luma 0.
  EXPECT_EQ(d.current_picture()->y[0], 0);
  EXPECT_EQ(d.current_picture()->cr[0], 128);
}

TEST(MpegHeaders, ExtensionsAndTheirErrors) {
  {
    MpegVideoDecoder d;
    Bytes s = test::sequence_header(64, 64);
    append(s, test::sequence_extension(1, 0));
    ASSERT_TRUE(feed(d, s));
    EXPECT_TRUE(d.sequence().mpeg2);
    EXPECT_EQ(d.sequence().chroma_format, 1);  // chroma_format 0 reads as 4:2:0
    EXPECT_EQ(d.sequence().chroma_format_index, 0);
  }
  {
    MpegVideoDecoder d;
    Bytes s = test::sequence_header(64, 64);
    append(s, test::sequence_extension(1, 2, 1));
    ASSERT_TRUE(feed(d, s));
    // The index is one below the chroma format: 4:2:2 is format 2 and index 1. The third argument
    // of the extension helper is low_delay.
    EXPECT_EQ(d.sequence().chroma_format_index, 1);
    EXPECT_EQ(d.sequence().low_delay, 1);
  }
  {
    MpegVideoDecoder d;
    Bytes s = test::sequence_header(64, 64);
    test::CodingExt c;
    // An f_code of 0 is taken as 1, while the 5 below passes through unchanged.
    c.f_code[1][1] = 0;
    c.f_code[0][0] = 5;
    c.intra_dc_precision = 2;
    c.alternate_scan = 1;
    // Order matters: the sequence extension belongs to the sequence header before it, and the
    // coding extension to the picture header before it.
    append(s, test::sequence_extension(1, 1));
    append(s, test::picture_header(1));
    append(s, test::picture_coding_extension(c));
    ASSERT_TRUE(feed(d, s));
    EXPECT_EQ(d.coding().f_code[1][1], 1);
    EXPECT_EQ(d.coding().f_code[0][0], 5);
    EXPECT_EQ(d.coding().intra_dc_precision, 2);
    EXPECT_EQ(d.coding().alternate_scan, 1);
  }
  // In the last row the two size extension fields read 2 and 3 and go above the header's 12 bits:
  // (2 << 12) | 64 = 8256 wide, (3 << 12) | 64 = 12352 high. Its fourth byte ends in a 1, the
  // marker, so that check passes and the size is what fails.
  struct Case {
    const char* name;
    Bytes payload;
    const char* error;
  } cases[] = {
      {"empty", {}, "invalid data: extension id"},
      {"sequence extension without marker", {0x14, 0x8A, 0x00, 0x00, 0x00, 0x00}, "invalid data: seqext marker"},
      {"sequence extension of one byte", {0x14}, "invalid data: seqext marker"},
      {"size beyond 4096", {0x14, 0x8B, 0x60, 0x01, 0x00, 0x00}, "invalid data: sequence size"},
  };
  for (const Case& c : cases) {
    MpegVideoDecoder d;
    Bytes s = test::sequence_header(64, 64);
    append(s, test::unit(0xB5, c.payload));
    EXPECT_EQ(error_of(feed(d, s)), c.error) << c.name;
  }
}

TEST(MpegHeaders, PictureHeaderErrors) {
  // The type is the three bits after the 10-bit temporal reference: second byte 0x20 is 00 100
  // 000, type 4. In the last row type 1 and the 16-bit delay field leave the bits 100, an
  // extra-information flag with no whole byte behind it. The error text is the same one that
  // slices give.
  struct Case {
    const char* name;
    Bytes payload;
    const char* error;
  } cases[] = {
      {"one byte", {0x00}, "unsupported: picture type"},
      {"type 0", {0x00, 0x00, 0xFF, 0xF8}, "unsupported: picture type"},
      {"type 4 (D)", {0x00, 0x20, 0xFF, 0xF8}, "unsupported: picture type"},
      {"extra information runs out", {0x00, 0x0F, 0xFF, 0xFC}, "invalid data: slice extra bits"},
  };
  for (const Case& c : cases) {
    MpegVideoDecoder d;
    Bytes s = test::sequence_header(16, 16);
    append(s, test::unit(0x00, c.payload));
    EXPECT_EQ(error_of(feed(d, s)), c.error) << c.name;
  }
  MpegVideoDecoder d;
  Bytes s = test::sequence_header(16, 16);
  append(s, test::picture_header(1));
  append(s, test::unit(0x02, {0x08, 0x00}));  // slice row 1 of a one-row picture
  // A row outside the picture fails the call itself. Errors in a slice's bits, by contrast, are
  // only logged, as ErrorsAreLoggedAndDecodingGoesOn shows.
  EXPECT_EQ(error_of(feed(d, s)), "invalid data: slice mb_y overflow");
}

TEST(MpegFraming, BytesWithoutStartCodeLeaveThreeBuffered) {
  MpegVideoDecoder d;
  Bytes junk(1000, 0x55);
  // The two zeros are the first half of a start code 00 00 01 B3. Three bytes are the longest
  // unfinished start code, so that many must survive when the junk is thrown away.
  junk[998] = 0;
  junk[999] = 0;
  ASSERT_TRUE(d.decode(junk, std::nullopt));
  EXPECT_EQ(d.buffered_bytes(), 3u);
  // The start code completed by the next call is still found.
  Bytes rest = {1, 0xB3};
  Bytes seq = test::sequence_header(32, 32);
  // Skips the header's own start code: the buffered zeros together with the 1 and B3 in rest
  // already form it.
  rest.insert(rest.end(), seq.begin() + 4, seq.end());
  // The sequence unit is handled only once a further start code marks its end.
  append(rest, test::end_code());
  ASSERT_TRUE(d.decode(rest, std::nullopt));
  EXPECT_EQ(d.sequence().horizontal_size, 32u);
}

TEST(MpegFraming, OverlongPendingUnitIsDroppedWithWarning) {
  LogCapture log;
  MpegVideoDecoder d;
  Bytes big = test::unit(0xB2, {});
  // The 0x55 filling contains no start code, so the user-data unit never ends and passes the
  // pending limit by 16 bytes.
  big.resize(MpegVideoDecoder::kMaxPendingUnit + 16, 0x55);
  ASSERT_TRUE(d.decode(big, std::nullopt));
  // Only the tail that could begin a start code may stay, so an endless unit does not make the
  // buffer grow.
  EXPECT_LE(d.buffered_bytes(), 3u);
  ASSERT_EQ(log.records.size(), 1u);
  // rfind with position 0 tests for a prefix; the wording after the target is left open.
  EXPECT_EQ(log.records[0].rfind(kTarget, 0), 0u);
}

TEST(MpegFraming, OneCallHandsOutPicturesWithinItsBudget) {
  // A 4095 x 4095 sequence and 200 bare picture headers (1.6 KB): each header would be a full-size
  // picture held by the caller.
  Bytes s = test::sequence_header(4095, 4095);
  for (int i = 0; i < 200; ++i) append(s, test::picture_header(1));
  LogCapture log;
  MpegVideoDecoder d;
  auto pics = feed(d, s);
  // Going over the budget is no error: the call succeeds with fewer pictures.
  ASSERT_TRUE(pics) << pics.error().display();
  // 4095 rounds up to 4096, so one 4:2:0 picture takes 25165824 bytes. The budget of 134217728
  // holds 5 of them (125829120); a sixth would go past it.
  const std::uint64_t picture_bytes = 4096ull * 4096 * 3 / 2;
  ASSERT_FALSE(pics.value().empty());
  EXPECT_LE(pics.value().size() * picture_bytes, MpegVideoDecoder::kMaxCallPictureBytes);
  EXPECT_EQ(pics.value().size(), MpegVideoDecoder::kMaxCallPictureBytes / picture_bytes);
  // One warning covers the whole call, however many pictures it drops.
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0], kTarget + "dropping pictures beyond 134217728 bytes in one call");
  // The next call has a budget of its own: the reference and the last picture.
  pics = d.flush();
  ASSERT_TRUE(pics);
  EXPECT_EQ(pics.value().size(), 2u);
}

TEST(MpegFraming, PresentationTimes) {
  MpegVideoDecoder d;
  Bytes s = test::sequence_header(16, 16);
  append(s, test::picture_header(1));
  append(s, test::picture_header(2));
  auto first = feed(d, s, 1000);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.value().empty());
  // Both pictures began in the call that carried 1000; a later pts does not replace it.
  auto out = feed(d, test::end_code(), 3000);
  ASSERT_TRUE(out);
  auto rest = d.flush();
  ASSERT_TRUE(rest);
  // It does not matter here whether a picture leaves at the end code or at the flush, so both
  // results are joined in order.
  std::vector<PicturePtr> all = out.value();
  all.insert(all.end(), rest.value().begin(), rest.value().end());
  EXPECT_EQ(pts_of(all), (std::vector<std::uint64_t>{1000, 1000}));
  // A picture created without a pts takes the next call's one.
  MpegVideoDecoder e;
  Bytes u = test::sequence_header(16, 16);
  append(u, test::picture_header(1));
  ASSERT_TRUE(feed(e, u));
  // The two zero bytes complete no unit. The call only brings its pts, which goes to the open
  // picture that still has none.
  ASSERT_TRUE(e.decode(Bytes{0, 0}, 4500));
  EXPECT_EQ(e.current_picture()->pts, std::optional<std::uint64_t>(4500));
}

TEST(MpegFraming, ReorderingIntoDisplayOrder) {
  MpegVideoDecoder d;
  std::vector<PicturePtr> all;
  ASSERT_TRUE(feed(d, test::sequence_header(16, 16)));
  const int types[] = {1, 2, 3, 3, 2};  // coded order I1 P2 B3 B4 P5
  for (int i = 0; i < 5; ++i) {
    // The pts is the place in coded order, so the lists below show directly how the pictures were
    // moved.
    auto r = feed(d, test::picture_header(types[i]), static_cast<std::uint64_t>(i + 1));
    ASSERT_TRUE(r);
    all.insert(all.end(), r.value().begin(), r.value().end());
  }
  auto tail = feed(d, test::end_code());
  ASSERT_TRUE(tail);
  all.insert(all.end(), tail.value().begin(), tail.value().end());
  // B pictures pass straight through, while a reference leaves only when a later reference is
  // finished. P2 therefore waits behind B3 and B4 until P5 is closed by the end code.
  EXPECT_EQ(pts_of(all), (std::vector<std::uint64_t>{1, 3, 4, 2}));
  auto rest = d.flush();
  ASSERT_TRUE(rest);
  // P5 has no later reference to push it out, so it takes the flush to get it.
  EXPECT_EQ(pts_of(rest.value()), (std::vector<std::uint64_t>{5}));
}

TEST(MpegFraming, LowDelayOutputsAtOnce) {
  MpegVideoDecoder d;
  Bytes s = test::sequence_header(16, 16);
  // The last argument sets low_delay, which turns off the holding back of references.
  append(s, test::sequence_extension(1, 1, 1));
  ASSERT_TRUE(feed(d, s));
  std::vector<PicturePtr> all;
  for (int i = 0; i < 3; ++i) {
    auto r = feed(d, test::picture_header(i == 0 ? 1 : 2), static_cast<std::uint64_t>(i + 1));
    ASSERT_TRUE(r);
    all.insert(all.end(), r.value().begin(), r.value().end());
  }
  // The third picture is still open after the loop; the end code finishes it.
  auto r = feed(d, test::end_code());
  ASSERT_TRUE(r);
  all.insert(all.end(), r.value().begin(), r.value().end());
  EXPECT_EQ(pts_of(all), (std::vector<std::uint64_t>{1, 2, 3}));
  auto rest = d.flush();
  ASSERT_TRUE(rest);
  // Without low delay the last reference would still be waiting here, as P5 does in the reordering
  // test.
  EXPECT_TRUE(rest.value().empty());
}

// An MPEG-1 I picture of w x h whose slices are given as bit strings per row.
Bytes i_picture(unsigned w, unsigned h, const std::vector<BitWriter>& slices) {
  Bytes s = test::sequence_header(w, h);
  append(s, test::picture_header(1));
  for (std::size_t i = 0; i < slices.size(); ++i) {
    // The start code of a slice is its row plus one: row 0 has code 0x01, row 1 has 0x02. An empty
    // list gives a picture without slices.
    append(s, test::unit(static_cast<std::uint8_t>(i + 1), slices[i].bytes()));
  }
  return s;
}

// Intra macroblocks that decode to 128 everywhere. The writer itself is returned, not its bytes,
// so a test can append further bits to a good beginning.
BitWriter flat_slice(int macroblocks) {
  BitWriter b;
  b.put(4, 5).bits("0");  // quantiser_scale_code 4, no extra information
  for (int i = 0; i < macroblocks; ++i) {
    b.bits("1");  // address increment 1
    test::flat_intra_macroblock(b);
  }
  return b;
}

TEST(MpegFraming, FlushDecodesALastSliceWithoutEndCode) {
  MpegVideoDecoder d;
  Bytes s = i_picture(16, 32, {flat_slice(1), flat_slice(1)});
  // Calls decode() and not feed(): no start code follows, so the second slice is still pending
  // when flush() runs. If it were left undecoded, its luma would read 0.
  ASSERT_TRUE(d.decode(s, std::nullopt));
  auto out = d.flush();
  ASSERT_TRUE(out);
  ASSERT_EQ(out.value().size(), 1u);
  const MpegPicture& p = *out.value()[0];
  EXPECT_EQ(p.y[0], 128);
  EXPECT_EQ(p.y[31 * 16 + 15], 128);  // the last row came from the unit flush decoded
}

// The width is part of the case: a row of 16 samples is complete after one macroblock, so cases
// that go wrong after the first one need 32 or more.
struct SliceCase {
  const char* name;
  unsigned width;
  BitWriter bits;
  const char* warning;  // nullptr: no warning expected
};

TEST(MpegSlices, ErrorsAreLoggedAndDecodingGoesOn) {
  std::vector<SliceCase> cases;
  {
    BitWriter b;
    // The remaining bits are in order (no extra information, address increment 1), so the zero
    // quantiser code is the only reason to fail.
    b.put(0, 5).bits("0 1");
    cases.push_back({"quantiser code 0", 16, b, "invalid data: qscale==0"});
  }
  {
    BitWriter b = flat_slice(1);
    b.bits("00000000 000000000000001");  // eight 0 bits, then a 1 within the next 15
    cases.push_back({"eight zero bits then a one", 32, b, "invalid data: slice mismatch"});
  }
  {
    BitWriter b = flat_slice(1);
    // A start code prefix 00 00 01 has 23 zeros before its 1, so 23 zero bits mean that the slice
    // is over, here without a warning although the second macroblock is absent. In the case
    // before, the 23rd bit is a 1 and the same eight leading zeros are an error.
    b.bits("00000000 000000000000000 1");
    cases.push_back({"23 zero bits end the slice", 32, b, nullptr});
  }
  {
    BitWriter b;
    // Each escape adds 33, so 3 * 33 + 1 = 100 leads to column 99, counted from 0. A width of 1584
    // has 99 columns, 0 to 98, so this is the first column outside.
    b.put(4, 5).bits("0 00000001000 00000001000 00000001000 1");
    test::flat_intra_macroblock(b);
    cases.push_back({"three escapes beyond the width", 1584, b, "invalid data: initial mb_x overflow"});
  }
  {
    BitWriter b = flat_slice(1);
    // From column 0 the increment leads to column 2, still inside the three columns of a 48-sample
    // row. So the skip itself is what fails, not the row's end.
    b.bits("011");  // increment 2 in an I picture
    cases.push_back({"skip in I picture", 48, b, "invalid data: skipped MB in I-picture"});
  }
  {
    BitWriter b;
    // The DC is at position 0 (100 is a size of 0), and the escape moves on by run + 1: 0 + 63 + 1
    // = 64, one past the last coefficient.
    b.put(4, 5).bits("0 1 1 100 000001 111111 00000001");  // escape run 63 after the DC
    cases.push_back({"escape beyond 63", 16, b, "invalid data: ac"});
  }
  {
    BitWriter b;
    b.put(4, 5).bits("0 1 00");
    cases.push_back({"I mb_type 00", 16, b, "invalid data: I mb_type"});
  }
  {
    BitWriter b;
    // One bit away from the escape 00000001000 and no increment code at all. The first increment
    // of a slice has an error text of its own, hence this case and the next.
    b.put(4, 5).bits("0 00000001001");
    cases.push_back({"invalid first increment", 16, b, "invalid data: first mb_incr"});
  }
  {
    BitWriter b = flat_slice(1);
    b.bits("00000001001");
    cases.push_back({"invalid increment after a macroblock", 32, b, "invalid data: mb_incr"});
  }
  {
    BitWriter b;
    // 5 + 3 * 9 = 32 bits fill four bytes exactly, with no 0 flag to close the list of extra
    // bytes.
    b.put(4, 5).bits("1 00000000 1 00000000 1 00000000");  // the payload ends inside the loop
    cases.push_back({"extra slice information runs out", 16, b, "invalid data: slice extra bits"});
  }
  for (const SliceCase& c : cases) {
    LogCapture log;
    MpegVideoDecoder d;
    auto r = feed(d, i_picture(c.width, 16, {c.bits}));
    // The faulty slice does not fail the call: the error goes to the log and the picture is kept.
    ASSERT_TRUE(r) << c.name << ": " << error_of(r);
    if (c.warning) {
      ASSERT_EQ(log.records.size(), 1u) << c.name;
      EXPECT_EQ(log.records[0],
                kTarget + "Video slice decode error (row=0 pict_type=1): " + c.warning)
          << c.name;
    } else {
      // The streamed text is evaluated only when the check fails, that is when a record exists, so
      // records[0] is not read from an empty list. The same form is used in the tests below.
      EXPECT_TRUE(log.records.empty()) << c.name << ": " << log.records[0];
    }
  }
}

// An MPEG-2 stream of 32 x 16: a flat I picture, then a picture of `type` whose one slice is
// `bits`, with the given picture coding extension.
Bytes mpeg2_stream(int type, const test::CodingExt& ext, const BitWriter& bits) {
  Bytes s = test::sequence_header(32, 16);
  append(s, test::sequence_extension(1, 1));
  append(s, test::picture_header(1));
  append(s, test::picture_coding_extension({}));
  append(s, test::unit(0x01, flat_slice(2).bytes()));
  if (type == 3) {
    append(s, test::picture_header(2));
    append(s, test::picture_coding_extension({}));
    append(s, test::unit(0x01, flat_slice(2).bytes()));
  }
  append(s, test::picture_header(type));
  append(s, test::picture_coding_extension(ext));
  append(s, test::unit(0x01, bits.bytes()));
  return s;
}

TEST(MpegSlices, Mpeg2MacroblockErrors) {
  // frame_pred_frame_dct 0 puts motion_type and dct_type into the stream. 1 001 11 is increment 1,
  // P type 001 (forward vector only) and motion type 3, dual prime, which needs interlaced
  // material. In the last row the flag is 1 and neither field is sent: increment 1, intra type 1,
  // two zero motion codes for the concealment vector, then a 0 where the marker must be 1.
  struct Case {
    const char* name;
    int type;
    int frame_pred_frame_dct;
    int concealment;
    const char* bits;  // after quantiser_scale_code and the extra bit
    const char* warning;
  } cases[] = {
      {"invalid P type", 2, 0, 0, "1 000000", "P mb_type"},
      {"invalid B type", 3, 0, 0, "1 000000", "B mb_type"},
      {"motion type 0", 2, 0, 0, "1 001 00", "motion_type"},
      {"dual prime in a progressive sequence", 2, 0, 0, "1 001 11", "MT_DMV in progressive"},
      {"invalid motion code", 2, 0, 0, "1 001 10 0000000000", "mv"},
      {"invalid coded_block_pattern", 2, 0, 0, "1 01 0 000000000", "cbp"},
      {"concealment vector without marker", 1, 1, 1, "1 1 1 1 0", "cmv marker"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    MpegVideoDecoder d;
    test::CodingExt ext;
    ext.frame_pred_frame_dct = c.frame_pred_frame_dct;
    ext.concealment_motion_vectors = c.concealment;
    BitWriter b;
    b.put(4, 5).bits("0").bits(c.bits);
    auto r = feed(d, mpeg2_stream(c.type, ext, b));
    ASSERT_TRUE(r) << c.name << ": " << error_of(r);
    // Exactly one record also shows that the pictures before the tested one decoded without a
    // warning; pict_type in the text ties the record to the tested picture.
    ASSERT_EQ(log.records.size(), 1u) << c.name;
    EXPECT_EQ(log.records[0], kTarget + "Video slice decode error (row=0 pict_type=" + std::to_string(c.type) +
                                  "): invalid data: " + c.warning)
        << c.name;
  }
}

TEST(MpegSlices, SkippedMacroblocksCopyTheReference) {
  // A P picture whose second macroblock is skipped: it copies the reference (128), while the
  // first, an intra macroblock with DC difference +1 per luma block, differs.
  LogCapture log;
  MpegVideoDecoder d;
  BitWriter b;
  b.put(4, 5).bits("0 1 00011");  // increment 1, P intra
  for (int i = 0; i < 4; ++i) b.bits("00 1 10");  // dct_dc_size 1, differential +1, end of block
  for (int i = 0; i < 2; ++i) b.bits("00 10");
  // Column 0 plus 2 is past a row of two macroblocks, so column 1 is skipped and no macroblock
  // data follows.
  b.bits("011");                   // increment 2: the last macroblock is skipped
  Bytes s = mpeg2_stream(2, {}, b);
  append(s, test::end_code());
  ASSERT_TRUE(d.decode(s, std::nullopt));
  auto out = d.flush();
  ASSERT_TRUE(out);
  ASSERT_FALSE(out.value().empty());
  EXPECT_TRUE(log.records.empty()) << log.records[0];
  const MpegPicture& p = *out.value().back();
  // The differences add up in the DC predictor, giving 129, 130, 131 and 132 for the four blocks,
  // so the first sample is 129.
  EXPECT_NE(p.y[0], 128);
  // Sample 16 is the first one of the second macroblock.
  EXPECT_NEAR(p.y[16], 128, 1);
}

TEST(MpegSlices, FieldPicturesFillTheirOwnLines) {
  // Structure 1 is the top field on the even lines, 2 the bottom field on the odd ones. A field of
  // a 32-line picture has 16 lines, one macroblock row, so a single slice fills it.
  for (int structure : {1, 2}) {
    LogCapture log;
    MpegVideoDecoder d;
    Bytes s = test::sequence_header(16, 32);
    append(s, test::sequence_extension(0, 1));
    append(s, test::picture_header(1));
    test::CodingExt ext;
    ext.picture_structure = structure;
    ext.frame_pred_frame_dct = 0;
    append(s, test::picture_coding_extension(ext));
    BitWriter b;
    b.put(4, 5).bits("0 1 1");  // increment 1, intra (no dct_type in a field picture)
    for (int i = 0; i < 4; ++i) b.bits("100 10");
    for (int i = 0; i < 2; ++i) b.bits("00 10");
    append(s, test::unit(0x01, b.bytes()));
    append(s, test::end_code());
    ASSERT_TRUE(d.decode(s, std::nullopt));
    auto out = d.flush();
    ASSERT_TRUE(out);
    // The other field is never sent, and the frame is still handed out.
    ASSERT_EQ(out.value().size(), 1u);
    EXPECT_TRUE(log.records.empty()) << log.records[0];
    const MpegPicture& p = *out.value()[0];
    ASSERT_EQ(p.height, 32u);
    for (int line = 0; line < 32; ++line) {
      const bool own = (line % 2) == (structure == 2 ? 1 : 0);
      // The lines of the absent field keep the 0 of a new picture. A decoder that wrote field
      // lines one after another would put 128 on them.
      EXPECT_NEAR(p.y[static_cast<std::size_t>(line * 16 + 5)], own ? 128 : 0, 1) << structure << " line " << line;
    }
  }
}

// Picture buffers are reused once nobody holds them, but a reused one shows none of its old
// samples: a frame picture missing the slice of its first row, or a field picture, has luma 0
// and chroma 128 wherever no slice wrote, like a new picture, after pictures that filled the
// whole buffer with 128.
TEST(MpegSlices, ReusedPictureBuffersKeepNoOldSamples) {
  // 3 is a frame picture, tested with its first slice left out; 1 is a top field picture. The
  // first needs a progressive sequence here, the second an interlaced one.
  for (const int structure : {3, 1}) {
    LogCapture log;
    MpegVideoDecoder d;
    Bytes head = test::sequence_header(16, 32);
    // Low delay makes each picture come out at its own end code, so each round can check the
    // picture it has just sent.
    append(head, test::sequence_extension(structure == 3 ? 1 : 0, 1, 1));
    ASSERT_TRUE(feed(d, head));
    for (int k = 0; k < 12; ++k) {
      // Two full pictures, then one with a gap, four times over: 12 rounds give released buffers
      // the chance to come back with 128 in all lines.
      const bool gap = k % 3 == 2;
      Bytes s = test::picture_header(1);
      test::CodingExt ext;
      ext.picture_structure = gap ? structure : 3;
      // With 1, a frame picture has no dct_type bit; a field picture has none in any case. So the
      // same macroblock bits serve both kinds.
      ext.frame_pred_frame_dct = gap && structure != 3 ? 0 : 1;
      append(s, test::picture_coding_extension(ext));
      const bool field = ext.picture_structure != 3;
      // A field picture sends row 1 only, a frame picture with a gap row 2 only, and a full one
      // rows 1 and 2. Rows count from 1 here because they are used as start codes.
      for (int row = field ? 1 : (gap ? 2 : 1); row <= (field ? 1 : 2); ++row) {
        BitWriter b;
        b.put(4, 5).bits("0 1");  // quantiser_scale_code 4, no extra information, increment 1
        test::flat_intra_macroblock(b);
        append(s, test::unit(static_cast<std::uint8_t>(row), b.bytes()));
      }
      auto r = feed(d, s);
      ASSERT_TRUE(r);
      // done and the picture in it end with the round, so the test itself holds no buffer when the
      // next picture begins.
      auto done = feed(d, test::end_code());
      ASSERT_TRUE(done);
      ASSERT_EQ(done.value().size(), 1u) << k;
      const MpegPicture& p = *done.value()[0];
      for (int line = 0; line < 32; ++line) {
        // A top field fills the even lines. A frame whose first slice is absent has its upper 16
        // lines unwritten.
        const bool written = field ? line % 2 == 0 : (!gap || line >= 16);
        EXPECT_NEAR(p.y[static_cast<std::size_t>(line * 16 + 3)], written ? 128 : 0, 1)
            << "structure " << structure << " picture " << k << " line " << line;
        // Chroma rests at 128, not 0: clearing a reused buffer to one value throughout would fail
        // here. The chroma planes have half the lines and a width of 8.
        if (!field && !written) {
          EXPECT_EQ(p.cb[static_cast<std::size_t>((line / 2) * 8 + 3)], 128) << "picture " << k;
        }
      }
    }
    EXPECT_TRUE(log.records.empty()) << log.records[0];
  }
}

TEST(MpegSlices, FieldDctPlacesBlocksOnAlternateLines) {
  // An interlaced frame picture whose intra macroblock uses field DCT: block 0 (DC +1 over the
  // predictor) covers the even lines of the left half, block 2 (back to the predictor) the odd
  // ones.
  LogCapture log;
  MpegVideoDecoder d;
  Bytes s = test::sequence_header(16, 32);
  append(s, test::sequence_extension(0, 1));
  append(s, test::picture_header(1));
  test::CodingExt ext;
  // With 0 the dct_type bit is part of the macroblock, which the 1 after the intra type then sets
  // to field DCT.
  ext.frame_pred_frame_dct = 0;
  append(s, test::picture_coding_extension(ext));
  BitWriter b;
  b.put(4, 5).bits("0 1 1 1");  // increment 1, intra, dct_type 1
  b.bits("01 11 10");    // block 0: size 2, +3
  b.bits("100 10");      // block 1: +0
  // A difference of size 2 with a leading 0 bit is negative: 00 means 0 - 3 = -3, just as 11 above
  // means +3. This brings the predictor from 131 back to 128.
  b.bits("01 00 10");    // block 2: size 2, -3
  b.bits("100 10");      // block 3: +0
  for (int i = 0; i < 2; ++i) b.bits("00 10");
  append(s, test::unit(0x01, b.bytes()));
  append(s, test::end_code());
  ASSERT_TRUE(d.decode(s, std::nullopt));
  auto out = d.flush();
  ASSERT_TRUE(out);
  ASSERT_EQ(out.value().size(), 1u);
  EXPECT_TRUE(log.records.empty()) << log.records[0];
  const MpegPicture& p = *out.value()[0];
  // Predictor 128 -> 131 (block 0), 131 (block 1), 128 (block 2), 128 (block 3).
  for (int line = 0; line < 16; ++line) {
    const int left = p.y[static_cast<std::size_t>(line * 16 + 2)];
    EXPECT_NEAR(left, line % 2 == 0 ? 131 : 128, 1) << "line " << line;
    const int right = p.y[static_cast<std::size_t>(line * 16 + 12)];
    EXPECT_NEAR(right, line % 2 == 0 ? 131 : 128, 1) << "line " << line;
  }
}

TEST(MpegSlices, ThreeEscapesAndIncrementOneStartAtColumn99) {
  LogCapture log;
  MpegVideoDecoder d;
  BitWriter b;
  b.put(4, 5).bits("0 00000001000 00000001000 00000001000 1");
  test::flat_intra_macroblock(b);
  // 1600 samples are 100 columns, so column 99 is the last one inside. The same bits at a width of
  // 1584 are an error in the slice table above.
  ASSERT_TRUE(d.decode(i_picture(1600, 16, {b}), std::nullopt));
  auto out = d.flush();
  ASSERT_TRUE(out);
  ASSERT_EQ(out.value().size(), 1u);
  const MpegPicture& p = *out.value()[0];
  EXPECT_EQ(p.y[99 * 16], 128);
  // The sample just before column 99 was not written by the slice and stays 0, so the position is
  // exact on this side too.
  EXPECT_EQ(p.y[99 * 16 - 1], 0);
  EXPECT_TRUE(log.records.empty());
}

TEST(MpegSlices, SkipAfterIntraInBPicture) {
  LogCapture log;
  MpegVideoDecoder d;
  Bytes s = i_picture(48, 16, {flat_slice(3)});
  append(s, test::picture_header(3));
  BitWriter b;
  b.put(4, 5).bits("0 1 00011");  // increment 1, B intra
  for (int i = 0; i < 4; ++i) b.bits("100 10");
  for (int i = 0; i < 2; ++i) b.bits("00 10");
  b.bits("011");  // increment 2: one skipped macroblock after an intra one
  append(s, test::unit(0x01, b.bytes()));
  ASSERT_TRUE(feed(d, s));
  ASSERT_EQ(log.records.size(), 1u);
  // A skipped macroblock in a B picture repeats the prediction of the one before it, and an intra
  // macroblock has none to repeat. The row of three columns keeps the target, column 2, inside the
  // picture.
  EXPECT_EQ(log.records[0], kTarget + "Video slice decode error (row=0 pict_type=3): invalid data: skip with prev intra");
}

TEST(MpegSlices, NoCurrentPicture) {
  MpegVideoDecoder d;
  // Starts like a good slice: 00100 is quantiser code 4 and the next 0 says no extra information.
  // So the lack of a picture is what fails.
  const Bytes payload = {0x20, 0x80};
  // Calls the slice decoder directly, without headers or framing, so the error is returned here
  // and not turned into a log record.
  MpegStatus st = d.decode_slice(0, payload);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().display(), "internal: no current frame");
}

TEST(MpegSlices, Cbp422ExtensionCodesLowerCrBlock) {
  LogCapture log;
  MpegVideoDecoder d;
  Bytes s = test::sequence_header(16, 16);
  append(s, test::sequence_extension(1, 2));
  append(s, test::picture_header(1));
  append(s, test::picture_coding_extension({}));
  BitWriter ib;
  ib.put(4, 5).bits("0 1");
  // 4:2:2 has four chroma blocks per macroblock instead of two, hence the 4.
  test::flat_intra_macroblock(ib, 4);
  append(s, test::unit(0x01, ib.bytes()));
  append(s, test::picture_header(2));
  append(s, test::picture_coding_extension({}));
  BitWriter pb;
  // quantiser code 16; increment 1; P type '01' (pattern, no motion); cbp 0 + cbp_1 '01';
  // block 7: first coefficient '1s' = +1, end of block.
  pb.put(16, 5).bits("0 1 01 000000001 01 10 10");
  append(s, test::unit(0x01, pb.bytes()));
  append(s, test::end_code());
  auto r = d.decode(s, std::nullopt);
  ASSERT_TRUE(r) << error_of(r);
  auto rest = d.flush();
  ASSERT_TRUE(rest);
  ASSERT_EQ(r.value().size() + rest.value().size(), 2u);
  // The last reference waits for the flush, so the P picture is the last entry of rest.
  const MpegPicture& p = *rest.value().back();
  EXPECT_TRUE(log.records.empty()) << log.records[0];
  ASSERT_EQ(p.chroma_format_index, 1);
  // (3 * 16 * 32) >> 5 = 48 at DC: about +6 over the lower Cr block only.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int cr = p.cr[static_cast<std::size_t>(y * 8 + x)];
      const int cb = p.cb[static_cast<std::size_t>(y * 8 + x)];
      EXPECT_NEAR(cb, 128, 1) << x << "," << y;
      if (y < 8) {
        EXPECT_NEAR(cr, 128, 1) << x << "," << y;
      } else {
        EXPECT_NEAR(cr, 134, 1) << x << "," << y;
      }
    }
  }
}

TEST(MpegBlocks, DequantisationRules) {
  const std::uint8_t* zz = scan_zigzag();
  const MpegVlcTables& t = init_mpeg_vlc_tables();
  {
    // MPEG-1 intra: level 1, quantiser code 1 (scale 2), matrix 7: 2 * 7 = 14, 14 >> 4 = 0.
    std::uint16_t m[64];
    for (auto& v : m) v = 7;
    BitWriter b;
    // Intra AC coefficients start at scan position 1, so run 0 lands there. Level 1 needs the code
    // 11 here; the short code 1 is for the first coefficient of a non-intra block, where an end of
    // block (10) cannot occur.
    b.bits("11 0 10");  // run 0 level +1, end of block
    Bytes bytes = b.bytes();
    BitReader br(bytes.data(), bytes.size());
    std::int16_t blk[64] = {};
    auto r = decode_intra_ac_mpeg1(br, BlockParams{zz, m, 2, &t.dct_b14}, blk);
    ASSERT_TRUE(r);
    // The rule that makes values odd leaves 0 alone, otherwise a 1 or -1 would appear here.
    EXPECT_EQ(blk[1], 0);
    // With matrix 16 the value is (1 * 2 * 16) >> 4 = 2, made odd: 1.
    for (auto& v : m) v = 16;
    BitReader br2(bytes.data(), bytes.size());
    std::int16_t blk2[64] = {};
    ASSERT_TRUE(decode_intra_ac_mpeg1(br2, BlockParams{zz, m, 2, &t.dct_b14}, blk2));
    EXPECT_EQ(blk2[1], 1);
  }
  {
    // MPEG-2 non-intra '1s' with matrix 16 and scale 2: (3 * 16 * 2) >> 5 = 3; the sum is odd,
    // so position 63 stays 0.
    std::uint16_t m[64];
    for (auto& v : m) v = 16;
    BitWriter b;
    b.bits("1 0 10");
    Bytes bytes = b.bytes();
    BitReader br(bytes.data(), bytes.size());
    std::int16_t blk[64] = {};
    auto r = decode_non_intra_mpeg2(br, BlockParams{zz, m, 2, &t.dct_b14}, blk);
    ASSERT_TRUE(r);
    // The result is the number of coefficients read, not the last position.
    EXPECT_EQ(r.value(), 1);
    EXPECT_EQ(blk[0], 3);
    EXPECT_EQ(blk[63], 0);
    // Negative: -3, sum odd too. A second coefficient +1 at scan 1 (3): sum 6 even, toggled.
    BitWriter b2;
    // The first +1 uses the short code 1, the second the full code 11; the 0 after each is the
    // sign.
    b2.bits("1 0 11 0 10");
    Bytes bytes2 = b2.bytes();
    BitReader br2(bytes2.data(), bytes2.size());
    std::int16_t blk2[64] = {};
    ASSERT_TRUE(decode_non_intra_mpeg2(br2, BlockParams{zz, m, 2, &t.dct_b14}, blk2));
    EXPECT_EQ(blk2[0], 3);
    EXPECT_EQ(blk2[1], 3);
    EXPECT_EQ(blk2[63], 1);
  }
  {
    // MPEG-1 escapes: 0x00 prefix gives 128..255, 0x80 prefix the value minus 256.
    std::uint16_t m[64];
    for (auto& v : m) v = 16;
    BitWriter b;
    // After the first coefficient come two escapes of run 0: 0x00 then 200 is level 200, and 0x80
    // then 56 is 56 - 256 = -200.
    b.bits("1 0").bits("000001").put(0, 6).put(0x00, 8).put(200, 8).bits("000001").put(0, 6).put(0x80, 8).put(56, 8).bits("10");
    Bytes bytes = b.bytes();
    BitReader br(bytes.data(), bytes.size());
    std::int16_t blk[64] = {};
    ASSERT_TRUE(decode_non_intra_mpeg1(br, BlockParams{zz, m, 2, &t.dct_b14}, blk));
    // 401 * 32 = 12832 and 12832 >> 5 = 401. That is odd already, so | 1 changes nothing, and the
    // two results are 401 and -401.
    EXPECT_EQ(blk[zz[1]], ((2 * 200 + 1) * 16 * 2) >> 5 | 1);
    EXPECT_EQ(blk[zz[2]], -((((2 * 200 + 1) * 16 * 2) >> 5) | 1));
  }
}

// Non-intra blocks against the dequantisation formula, for every (run, level) code of the table
// with both signs and escapes up to the ends of their range, on weights on both sides of the
// point where table levels start to need the -2048..2047 limit (the loops leave the limit to
// escapes below it), in both scans, MPEG-1 and MPEG-2.
TEST(MpegBlocks, NonIntraLevelsAndTheLimitOnBothSidesOfTheWeightBound) {
  const MpegVlcTables& t = init_mpeg_vlc_tables();
  struct Weights {
    int matrix, scale;
    bool table_levels_reach_limit;  // (2 * 40 + 1) * matrix * scale >> 5 > 2047
  };
  // The highest table level is 40, so the bound is where 81 * matrix * scale >> 5 passes 2047. 101
  // * 8 = 808 gives 2045 and stays below; 81 * 10 = 810 gives 2050 and is above.
  const Weights cases[] = {{16, 2, false},  {16, 50, false}, {101, 8, false}, {81, 10, true},
                           {16, 52, true},  {255, 2, false}, {255, 4, true},  {255, 112, true}};
  // A block: "1 0" (first coefficient +1), one more coefficient, end of block. The escape levels
  // are MPEG-2's 12-bit ones (MPEG-1 takes the 8-bit form, so only -127..127 there).
  struct Coefficient {
    int run, level;  // level signed
    bool escape;
  };
  std::vector<Coefficient> coefficients;
  for (const tables::DctCode& c : tables::kDctCoefficientsB14) {
    // Kind 0 is a run and level code, which is followed by a sign bit; kind 1 is the escape and
    // kind 2 the end of block, as the search for eob and esc below uses them.
    if (c.kind != 0) continue;
    coefficients.push_back({c.run, c.level, false});
    coefficients.push_back({c.run, -c.level, false});
  }
  for (const int level : {1, -1, 127, -127, 128, 2047, -2047, -2048, 1000}) coefficients.push_back({5, level, true});
  // 1 + 62 = 63 is the last position, where MPEG-2's parity toggle falls on a coded coefficient
  // and not on a 0.
  coefficients.push_back({62, 3, true});
  auto code_of = [&](int run, int level) -> const tables::DctCode* {
    for (const tables::DctCode& c : tables::kDctCoefficientsB14) {
      if (c.kind == 0 && c.run == run && c.level == level) return &c;
    }
    return nullptr;
  };
  const tables::DctCode* eob = nullptr;
  const tables::DctCode* esc = nullptr;
  for (const tables::DctCode& c : tables::kDctCoefficientsB14) {
    if (c.kind == 2) eob = &c;
    if (c.kind == 1) esc = &c;
  }
  ASSERT_TRUE(eob && esc);
  for (const bool mpeg2 : {true, false}) {
    for (const std::uint8_t* scan : {scan_zigzag(), scan_alternate()}) {
      for (const Weights& w : cases) {
        std::uint16_t matrix[64];
        // Only raster position 40 has the heavy weight, the other 63 have 16. The flag checked
        // below must therefore come from all weights and not from the first few.
        for (int i = 0; i < 64; ++i) matrix[i] = static_cast<std::uint16_t>(i == 40 ? w.matrix : std::min(w.matrix, 16));
        const BlockParams bp{scan, matrix, w.scale, &t.dct_b14};
        std::uint16_t weights[kNonIntraWeights];
        non_intra_weights(bp, weights);
        // The entry after the 64 weights is a flag: 1 when no table level can reach the limit, so
        // that only escapes need it, and 0 when table levels need it as well.
        EXPECT_EQ(weights[64], w.table_levels_reach_limit ? 0 : 1) << w.matrix << " x " << w.scale;
        for (const Coefficient& c : coefficients) {
          // In the 8-bit form 0x00 and 0x80 are prefixes of the longer form, so its own levels end
          // at -127 and 127.
          if (!mpeg2 && c.escape && (c.level < -127 || c.level > 127)) continue;
          BitWriter b;
          b.bits("1 0");
          if (c.escape) {
            b.put(esc->code, esc->length).put(static_cast<std::uint32_t>(c.run), 6);
            if (mpeg2) {
              // Two's complement in 12 bits: -2048 becomes 0x800 and -1 becomes 0xFFF.
              b.put(static_cast<std::uint32_t>(c.level) & 0xFFF, 12);
            } else {
              b.put(static_cast<std::uint32_t>(c.level) & 0xFF, 8);
            }
          } else {
            const tables::DctCode* code = code_of(c.run, c.level < 0 ? -c.level : c.level);
            ASSERT_NE(code, nullptr);
            b.put(code->code, code->length).put(c.level < 0 ? 1 : 0, 1);
          }
          b.put(eob->code, eob->length);
          const Bytes bytes = b.bytes();
          auto value = [&](int n, int level) {
            const int mag = level < 0 ? -level : level;
            // The dequantisation formula written out plainly. The order counts: MPEG-1 makes an
            // even value odd towards zero before the sign and the limit are applied. For level
            // -2048 with matrix 16 and scale 2, 4097 * 32 >> 5 = 4097, which becomes -4097 and is
            // then limited to -2048.
            int x = ((2 * mag + 1) * matrix[scan[n]] * w.scale) >> 5;
            if (!mpeg2 && x != 0 && (x & 1) == 0) x -= 1;
            x = level < 0 ? -x : x;
            return std::clamp(x, -2048, 2047);
          };
          std::int16_t expected[64] = {};
          // The first coefficient is at scan position 0, and the run counts the zeros after it, so
          // run 0 means position 1.
          const int n = 1 + c.run;
          expected[scan[0]] = static_cast<std::int16_t>(value(0, 1));
          expected[scan[n]] = static_cast<std::int16_t>(value(n, c.level));
          // MPEG-2 wants an odd sum of coefficients, taken after the limit; when it is even, the
          // lowest bit of the last coefficient flips. MPEG-1 has no such step.
          if (mpeg2 && ((expected[scan[0]] + expected[scan[n]]) & 1) == 0) expected[63] ^= 1;
          std::int16_t blk[64] = {};
          BitReader br(bytes.data(), bytes.size());
          const MpegResult<int> r = decode_non_intra_weighted(br, bp, weights, mpeg2, blk);
          const std::string what = std::string(mpeg2 ? "MPEG-2" : "MPEG-1") + (scan == scan_zigzag() ? " zigzag" : " alternate") +
                                   " weights " + std::to_string(w.matrix) + "x" + std::to_string(w.scale) + " run " +
                                   std::to_string(c.run) + " level " + std::to_string(c.level) + (c.escape ? " escape" : "");
          ASSERT_TRUE(r) << what;
          EXPECT_EQ(r.value(), 2) << what;
          // The reader must stand right behind the end-of-block code, not in the padding of the
          // last byte, because the next block would start there.
          EXPECT_EQ(br.position(), b.size_bits()) << what;
          for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], expected[i]) << what << " at " << i;
        }
      }
    }
  }
}

// Non-intra blocks cut at every byte, against a plain reading of the rules with the one-code
// table read (bits past the end read as 0, the block ends where the data ends): random code
// strings of table codes, escapes and end of block, MPEG-2 and MPEG-1, weights on both sides of
// the limit bound. Result, coefficients and end position must agree.
TEST(MpegBlocks, NonIntraBlocksCutAnywhereMatchThePlainReading) {
  const MpegVlcTables& t = init_mpeg_vlc_tables();
  // A fixed seed gives the same numbers on each run, so the round named in a failure can be
  // repeated.
  std::mt19937 rng(55);
  auto reference = [&](const Bytes& data, std::size_t size, bool mpeg2, const std::uint16_t* weights,
                       const std::uint8_t* scan, std::int16_t* blk, std::size_t& end) -> int {
    BitReader br(data.data(), size);
    // n is the scan position last written. It starts at -1 so that a first coefficient with run 0
    // lands on position 0.
    int n = -1, count = 0, sum = 0;
    auto put = [&](int level) {
      const int mag = level < 0 ? -level : level;
      // weights is indexed by scan position and takes the place of matrix times scale in the
      // formula.
      int x = ((2 * mag + 1) * weights[n]) >> 5;
      if (!mpeg2 && x != 0 && (x & 1) == 0) x -= 1;
      x = std::clamp(level < 0 ? -x : x, -2048, 2047);
      blk[scan[n]] = static_cast<std::int16_t>(x);
      sum += x;
      ++count;
    };
    // Only at the start of the block does a 1 bit stand for level 1; the bit after it is the sign.
    // Any other start goes through the table below.
    if (br.bits_remain() && br.peek(1) == 1) {
      br.skip(1);
      n = 0;
      put(br.read1() ? -1 : 1);
    }
    while (br.bits_remain()) {
      const DctEntry e = t.dct_b14.read(br);
      int level = 0;
      if (e.run1 == 0 && e.level == kDctEob) break;
      // run1 is the run plus one, so 0 is free to mark the special entries. With the end of block
      // handled above, this is the escape.
      if (e.run1 == 0) {
        n += static_cast<int>(br.read(6)) + 1;
        if (mpeg2) {
          level = static_cast<int>(br.read(12));
          // Sign extension from 12 bits: 4095 becomes -1 and 2048 becomes -2048.
          if (level >= 2048) level -= 4096;
        } else {
          level = static_cast<int>(br.read(8));
          if (level == 0) {
            level = static_cast<int>(br.read(8));
          } else if (level == 128) {
            level = static_cast<int>(br.read(8)) - 256;
          } else if (level > 128) {
            level -= 256;
          }
        }
      } else {
        // Even from n = -1 this gives 64, so an unreached code fails the range check below without
        // a test of its own.
        n += e.run1;  // 65 for an unreached code
        level = br.read1() ? -e.level : e.level;
      }
      // Must come before put(), which uses n as an index into weights and scan.
      if (n > 63) return -1;
      put(level);
    }
    // A block without coefficients has the even sum 0 but stays all zero, hence the test of count.
    if (mpeg2 && count > 0 && (sum & 1) == 0) blk[63] ^= 1;
    end = br.position();
    return count;
  };
  std::vector<const tables::DctCode*> codes;
  for (const tables::DctCode& c : tables::kDctCoefficientsB14) codes.push_back(&c);
  for (int round = 0; round < 60; ++round) {
    const bool mpeg2 = round % 2 == 0;
    BitWriter b;
    const int length = 1 + static_cast<int>(rng() % 12);
    // The end-of-block code is among the choices, so a block may stop early with further codes
    // left unread behind it.
    for (int i = 0; i < length; ++i) {
      const tables::DctCode& c = *codes[rng() % codes.size()];
      b.put(c.code, c.length);
      if (c.kind == 0) b.put(rng() & 1, 1);
      // Escape runs stay at 0 to 3, which lets several coefficients fit before position 63 is
      // passed.
      if (c.kind == 1) b.put(rng() % 4, 6).put(rng(), mpeg2 ? 12 : 8);
    }
    if (round % 3 == 0) b.put(static_cast<std::uint32_t>(rng()), 1 + static_cast<int>(rng() % 20));  // noise
    const Bytes bytes = b.bytes();
    // With matrix 16 the weights are 64 and 960, below and above the 810 at which table levels
    // start to need the limit.
    for (const int scale : {4, 60}) {
      std::uint16_t matrix[64];
      for (auto& m : matrix) m = 16;
      // Parity of the round picks the standard and round % 4 the scan, so four rounds in a row
      // cover the four pairings.
      const BlockParams bp{round % 4 < 2 ? scan_zigzag() : scan_alternate(), matrix, scale, &t.dct_b14};
      std::uint16_t weights[kNonIntraWeights];
      non_intra_weights(bp, weights);
      // Starts with no data at all, where both readings must give 0 coefficients, and ends with
      // the full string.
      for (std::size_t size = 0; size <= bytes.size(); ++size) {
        std::int16_t want[64] = {}, got[64] = {};
        std::size_t want_end = 0;
        const int want_count = reference(bytes, size, mpeg2, weights, bp.scan, want, want_end);
        BitReader br(bytes.data(), size);
        const MpegResult<int> r = decode_non_intra_weighted(br, bp, weights, mpeg2, got);
        const std::string what = "round " + std::to_string(round) + " scale " + std::to_string(scale) + " size " +
                                 std::to_string(size);
        if (want_count < 0) {
          // When the plain reading fails, only the failure has to match; coefficients written
          // before it are not compared.
          EXPECT_FALSE(r) << what;
          continue;
        }
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r.value(), want_count) << what;
        // Blocks that simply run out of data must agree on the end position too, not only those
        // closed by an end of block.
        EXPECT_EQ(br.position(), want_end) << what;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << what << " at " << i;
      }
    }
  }
}

TEST(MpegBlocks, MotionVectorWrapsIntoRange) {
  // For f_code 1 the range is -16 to 15, and a sum outside it moves by 32: -16 - 1 = -17 becomes
  // 15, and 15 + 16 = 31 becomes -1. f_code 2 adds one residual bit and doubles the range to -32
  // to 31.
  struct Case {
    const char* bits;
    int f_code;
    std::int32_t predictor;
    std::int32_t expected;
  } cases[] = {
      {"1", 1, 5, 5},            // motion_code 0: the predictor
      {"01 0", 1, 5, 6},         // +1
      {"01 1", 1, -16, 15},      // -16 - 1 wraps to 15
      {"001 0 1", 2, 0, 4},      // code 2 with residual 1: ((1 << 1) | 1) + 1 = 4
      {"0000 0011 00 0", 1, 15, -1},  // +16 from 15 wraps to -1
  };
  for (const Case& c : cases) {
    BitWriter b;
    b.bits(c.bits);
    Bytes bytes = b.bytes();
    BitReader br(bytes.data(), bytes.size());
    auto r = read_motion_vector(br, c.f_code, c.predictor);
    ASSERT_TRUE(r) << c.bits;
    EXPECT_EQ(r.value(), c.expected) << c.bits;
  }
}

}  // namespace
}  // namespace quibrel::mpeg2

namespace quibrel::mpeg2 {
namespace {

TEST(MpegErrors, DisplayTexts) {
  EXPECT_EQ(MpegVideoError::invalid_data("cbp").display(), "invalid data: cbp");
  EXPECT_EQ(MpegVideoError::bitstream_overread().display(), "bitstream overread");
  EXPECT_EQ(MpegVideoError::unsupported("picture type").display(), "unsupported: picture type");
  EXPECT_EQ(MpegVideoError::internal("no current frame").display(), "internal: no current frame");
  // The outer error keeps the whole inner text behind its own prefix. The framework form below
  // puts the given name first instead of a fixed word.
  EXPECT_EQ(MpegError::video(MpegVideoError::invalid_data("matrix")).display(), "video decode error: invalid data: matrix");
  EXPECT_EQ(MpegError::audio("bad frame").display(), "audio decode error: bad frame");
  EXPECT_EQ(MpegError::framework("MediaCodec", "no decoder").display(), "MediaCodec error: no decoder");
}

}  // namespace
}  // namespace quibrel::mpeg2
