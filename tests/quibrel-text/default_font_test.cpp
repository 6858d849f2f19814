/*
 * Checks the DAT font reader from raw bytes to drawn pixels. The helpers build a font file in
 * memory with write_default_font_dat, DefaultFont::parse accepts or refuses it as a whole, glyph
 * looks up one record by a two-byte code, and scaled_glyph turns that record into coverage,
 * position and advance for a pixel size. Damage in a single record shows up at lookup as a missing
 * glyph, while a bad size or height stops the parse. The last two tests cover the
 * character-to-code conversion and the bilinear scaler by themselves.
 */
#include <gtest/gtest.h>

#include "quibrel-text/default_font.h"
#include "support/quibrel-text/dat_writer.h"

namespace quibrel::text {
namespace {

using test::DatGlyph;
using test::DatSpec;
using test::write_default_font_dat;

// Fills the whole box with one grey level. The default of 64 is the lowest level that ScaledGlyph
// shows coming out as full coverage, 255.
DatGlyph simple_glyph(std::uint32_t w, std::uint32_t h, std::int16_t inc, std::uint8_t grey = 64) {
  DatGlyph g;
  g.width = w;
  g.height = h;
  g.origin_x = 1;
  g.origin_y = 12;
  g.inc_x = inc;
  g.grey.assign(static_cast<std::size_t>(w) * h, grey);
  return g;
}

// Uses EXPECT, not ASSERT, because gtest's fatal assertions need a function that returns void. A
// failed parse therefore reports its error text and still goes on to the return.
DefaultFont parse_ok(std::vector<std::uint8_t> bytes) {
  auto r = DefaultFont::parse(std::move(bytes));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().fmt());
  return std::move(r).value();
}

TEST(DefaultFont, ParseChecksInOrder) {
  struct ParseCase {
    std::vector<std::uint8_t> bytes;
    std::string message;  // empty: parses
  };
  // Gives a file of exactly n bytes with the wanted height in its trailer. min_size handles growth
  // and resize handles cutting, but a cut also removes the end of the trailer, so the height has
  // to be written again afterwards.
  auto sized = [](std::size_t n, std::int32_t height) {
    DatSpec s;
    s.tm_height = height;
    s.min_size = n;
    auto b = write_default_font_dat(s);
    b.resize(n);
    // keep the trailer at the end when shrinking
    if (n >= 56) {
      // The height is the first field of the 56-byte trailer, stored low byte first. The casts to
      // unsigned let negative heights such as -5 go through the shifts as plain bit patterns.
      for (int i = 0; i < 4; ++i) b[n - 56 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
    }
    return b;
  };
  // Large enough and with a valid height, so the first two bytes are the sole reason for the
  // refusal. The 1000-byte twin below has the same two bytes but must report its size, which fixes
  // the order: size first, then the compression check.
  std::vector<std::uint8_t> zlib_big = sized(200000, 16);
  zlib_big[0] = 0x78;
  zlib_big[1] = 0x9C;
  std::vector<std::uint8_t> zlib_small(1000, 0);
  zlib_small[0] = 0x78;
  zlib_small[1] = 0x9C;
  std::vector<ParseCase> cases;
  // The minimum is the index plus the trailer: 32385 entries * 4 bytes + 56 = 129596. One byte
  // less must fail.
  cases.push_back({sized(129595, 16), "DEFAULT_FONT.DAT too small: 129595 < 129596"});
  cases.push_back({sized(129596, 16), ""});
  cases.push_back({zlib_big, "DEFAULT_FONT.DAT appears to be zlib-compressed (fan-TL container); decompress before loading"});
  cases.push_back({zlib_small, "DEFAULT_FONT.DAT too small: 1000 < 129596"});
  // Heights 1 to 512 are accepted. The cases sit on both ends of that range and one step outside
  // it, plus a negative value that must be printed with its sign.
  cases.push_back({sized(129596, 0), "DEFAULT_FONT.DAT has invalid TEXTMETRICA tmHeight=0"});
  cases.push_back({sized(129596, 513), "DEFAULT_FONT.DAT has invalid TEXTMETRICA tmHeight=513"});
  cases.push_back({sized(129596, -5), "DEFAULT_FONT.DAT has invalid TEXTMETRICA tmHeight=-5"});
  cases.push_back({sized(129596, 1), ""});
  cases.push_back({sized(129596, 512), ""});
  for (auto& c : cases) {
    auto r = DefaultFont::parse(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << c.message;
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidConfig);
      EXPECT_EQ(r.error().message(), c.message);
      EXPECT_EQ(r.error().fmt(), "invalid configuration: " + c.message);
    }
  }
  // The smallest file has no glyph for any code.
  DefaultFont empty = parse_ok(sized(129596, 16));
  // The counter is 32 bits wide because a 16-bit one would wrap before reaching 0x10000 and the
  // loop would not end. The step of 7 samples the code range to keep the test short.
  for (std::uint32_t code = 0; code < 0x10000; code += 7)
    EXPECT_FALSE(empty.glyph(static_cast<std::uint16_t>(code)));
  // The count is the number of index entries, not of drawable glyphs, so it is the same for a font
  // that has none.
  EXPECT_EQ(empty.glyph_count(), 32385u);
}

TEST(DefaultFont, CodeIndexAndLookup) {
  struct IndexCase {
    std::uint16_t code;
    std::uint32_t index;
  };
  // A two-byte code maps to (high - 0x80) * 255 + low: 0x8140 gives 255 + 64 = 319 and 0xFEFE
  // gives 126 * 255 + 254 = 32384, the last entry. Rows are 255 wide while a low byte has 256
  // values, so 0x81FF and 0x8200 both land on 510.
  const IndexCase idx[] = {{0x0041, 65}, {0x8140, 319}, {0x81FF, 510}, {0x8200, 510}, {0x82A0, 670}, {0xFEFE, 32384}};
  for (const IndexCase& c : idx) EXPECT_EQ(DefaultFont::code_index(c.code), c.index) << std::hex << c.code;

  DatSpec s;
  s.glyphs[0x41] = simple_glyph(3, 2, 8);
  s.glyphs[0x82A0] = simple_glyph(5, 5, 16);
  s.glyphs[0x81FF] = simple_glyph(2, 2, 9);
  DefaultFont f = parse_ok(write_default_font_dat(s));
  auto a = f.glyph(0x41);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->black_box_width, 3u);
  EXPECT_EQ(a->black_box_height, 2u);
  EXPECT_EQ(a->origin_x, 1);
  EXPECT_EQ(a->origin_y, 12);
  EXPECT_EQ(a->cell_inc_x, 8);
  EXPECT_EQ(a->bitmap.size(), 8u);  // rows padded to 4 bytes
  auto hira = f.glyph(0x82A0);
  ASSERT_TRUE(hira);
  EXPECT_EQ(hira->cell_inc_x, 16);
  // 0x81FF and 0x8200 share entry 510.
  ASSERT_TRUE(f.glyph(0x8200));
  EXPECT_EQ(f.glyph(0x8200)->cell_inc_x, 9);
  // 0xFEFF would compute to 32385, one past the last entry, and 0xFF40 lies further out. 0x7F41
  // has a high byte below the two-byte range, and 0x0042 is a valid code whose entry was left
  // unset.
  for (std::uint16_t none : {0x7F41, 0xFF40, 0xFEFF, 0x0042}) EXPECT_FALSE(f.glyph(none)) << std::hex << none;
}

// Each bad record must cost just its own glyph: the parse succeeds and the bounds are applied at
// lookup.
TEST(DefaultFont, BadRecordsGiveNoGlyph) {
  DatSpec s;
  s.tm_height = 16;
  s.raw_index[65] = 4;  // points into the index
  // The index takes bytes 0 to 129539, so this offset is its very last byte and still not a
  // record.
  s.raw_index[66] = 129539;
  DatGlyph reach = simple_glyph(4, 4, 8);
  reach.bitmap_size_override = 100;  // bitmap runs into the trailer
  s.glyphs[0x43] = reach;
  auto bytes = write_default_font_dat(s);
  // An entry whose header would run into the trailer.
  const std::uint32_t near_end = static_cast<std::uint32_t>(bytes.size() - 56 - 10);
  // Entry 68 is code 0x44. It is patched after writing because its value depends on the final file
  // size: ten bytes before the trailer is too little room for a glyph header.
  for (int i = 0; i < 4; ++i) bytes[68 * 4 + i] = static_cast<std::uint8_t>(near_end >> (8 * i));
  DefaultFont f = parse_ok(bytes);
  EXPECT_FALSE(f.glyph(0x41));
  EXPECT_FALSE(f.glyph(0x42));
  EXPECT_FALSE(f.glyph(0x43));
  EXPECT_FALSE(f.glyph(0x44));
  EXPECT_FALSE(f.glyph(0x00));
}

TEST(DefaultFont, ScaledGlyph) {
  DatSpec s;
  s.tm_height = 16;
  s.tm_ascent = 14;
  DatGlyph levels;
  levels.width = 4;
  levels.height = 1;
  levels.origin_x = 2;
  levels.origin_y = 10;
  levels.inc_x = 0;
  // The stored greys run up to 64. The expected coverage fits v * 255 / 64 rounded down and
  // capped: 1 gives 3, 64 gives 255, and 200 is held at 255.
  levels.grey = {0, 1, 64, 200};
  s.glyphs[0x41] = levels;
  DatGlyph neg = simple_glyph(2, 2, -3);
  s.glyphs[0x42] = neg;
  DatGlyph wide = simple_glyph(1025, 1, 12);
  s.glyphs[0x43] = wide;
  DatGlyph odd = simple_glyph(3, 2, 8);
  odd.grey = {1, 2, 3, 4, 5, 6};
  s.glyphs[0x44] = odd;
  DefaultFont f = parse_ok(write_default_font_dat(s));

  // Native size: unscaled, stored advance (0 stays 0).
  GlyphBitmap g = f.scaled_glyph(*f.glyph(0x41), 16);
  EXPECT_EQ(g.coverage, (std::vector<std::uint8_t>{0, 3, 255, 255}));
  EXPECT_EQ(g.width, 4u);
  EXPECT_EQ(g.height, 1u);
  EXPECT_EQ(g.left, 2);
  // The top is measured down from the ascent: 14 - 10 = 4. At size 32 everything doubles, so it
  // becomes 8.
  EXPECT_EQ(g.top, 4);
  EXPECT_EQ(g.advance, 0);
  EXPECT_EQ(f.scaled_glyph(*f.glyph(0x42), 16).advance, -3);
  // Other sizes: scaled, advance at least 1.
  GlyphBitmap big = f.scaled_glyph(*f.glyph(0x41), 32);
  EXPECT_EQ(big.width, 8u);
  EXPECT_EQ(big.height, 2u);
  EXPECT_EQ(big.left, 4);
  EXPECT_EQ(big.top, 8);
  EXPECT_EQ(big.advance, 1);
  // Half of -3 is still negative, so the lower limit of 1 applies here too, while the native size
  // keeps the stored -3.
  EXPECT_EQ(f.scaled_glyph(*f.glyph(0x42), 8).advance, 1);
  // Size 0 behaves as size 1.
  EXPECT_EQ(f.scaled_glyph(*f.glyph(0x44), 0), f.scaled_glyph(*f.glyph(0x44), 1));
  // Row padding is honoured: the second row starts at byte 4.
  GlyphBitmap o = f.scaled_glyph(*f.glyph(0x44), 16);
  EXPECT_EQ(o.coverage, (std::vector<std::uint8_t>{3, 7, 11, 15, 19, 23}));
  // Over 1024 wide: empty, with the advance.
  GlyphBitmap w = f.scaled_glyph(*f.glyph(0x43), 16);
  EXPECT_TRUE(w.coverage.empty());
  EXPECT_EQ(w.width, 0u);
  EXPECT_EQ(w.advance, 12);
}

TEST(DefaultFont, HugeScaleGivesEmptyBitmapWithAdvance) {
  DatSpec s;
  s.tm_height = 1;
  s.tm_ascent = 1;
  s.glyphs[0x41] = simple_glyph(1024, 1024, 1);
  s.glyphs[0x42] = simple_glyph(16, 16, 1);
  DefaultFont f = parse_ok(write_default_font_dat(s));
  // With a font height of 1, size 256 scales by 256, which would make this glyph 262144 pixels on
  // a side. The bitmap is dropped but the advance of 1 * 256 is kept, so text after it keeps its
  // place.
  GlyphBitmap g = f.scaled_glyph(*f.glyph(0x41), 256);
  EXPECT_TRUE(g.coverage.empty());
  EXPECT_EQ(g.width, 0u);
  EXPECT_EQ(g.height, 0u);
  EXPECT_EQ(g.advance, 256);
  GlyphBitmap ok = f.scaled_glyph(*f.glyph(0x42), 256);  // 4096 px: still drawn
  EXPECT_EQ(ok.width, 4096u);
  EXPECT_EQ(ok.coverage.size(), 4096u * 4096u);
}

TEST(DefaultFont, LegacyCodes) {
  EXPECT_EQ(to_legacy_code(0x41, TextEncoding::Gbk), 0x41);
  // For UTF-8 text the expected code is the Shift_JIS one, the same as for ShiftJis on the next
  // line.
  EXPECT_EQ(to_legacy_code(0x3042, TextEncoding::Utf8), 0x82A0);
  EXPECT_EQ(to_legacy_code(0x3042, TextEncoding::ShiftJis), 0x82A0);
  EXPECT_EQ(to_legacy_code(0xFF5E, TextEncoding::ShiftJis), 0x8160);
  // A Hangul syllable has no Shift_JIS code, so the result is empty instead of a substitute
  // character. The EUC-KR case below does find a code for it.
  EXPECT_EQ(to_legacy_code(0xD55C, TextEncoding::ShiftJis), std::nullopt);
  EXPECT_EQ(to_legacy_code(0xFF76, TextEncoding::ShiftJis), 0xB6);  // half-width katakana: one byte
  EXPECT_EQ(to_legacy_code(0xD55C, TextEncoding::EucKr), 0xC7D1);
}

TEST(DefaultFont, ScaleBitmapBilinear) {
  EXPECT_EQ(scale_bitmap_bilinear(std::vector<std::uint8_t>{100}, 1, 1, 3, 3), std::vector<std::uint8_t>(9, 100));
  // Samples are taken at pixel centres: (i + 0.5) * 2 / 4 - 0.5 gives -0.25, 0.25, 0.75 and 1.25.
  // The outer two are clamped to the edge pixels, and the inner two give 63.75 and 191.25, rounded
  // to 64 and 191.
  EXPECT_EQ(scale_bitmap_bilinear(std::vector<std::uint8_t>{0, 255}, 2, 1, 4, 1),
            (std::vector<std::uint8_t>{0, 64, 191, 255}));
  EXPECT_EQ(scale_bitmap_bilinear(std::vector<std::uint8_t>{1, 2, 3, 4}, 2, 2, 2, 2),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(scale_bitmap_bilinear(std::vector<std::uint8_t>{1}, 1, 1, 0, 3).empty());
  EXPECT_TRUE(scale_bitmap_bilinear(std::vector<std::uint8_t>{}, 0, 1, 3, 3).empty());
  // Halving reads at 0.5 and 2.5, so each result is the mean of two neighbours: 50, and 227.5
  // rounded up to 228.
  EXPECT_EQ(scale_bitmap_bilinear(std::vector<std::uint8_t>{0, 100, 200, 255}, 4, 1, 2, 1),
            (std::vector<std::uint8_t>{50, 228}));
}

}  // namespace
}  // namespace quibrel::text
