/*
 * Builds small BMP and TGA files in memory, runs them through decode_image and compares the
 * resulting surface, the reported format or the exact error text. pattern supplies pixel bytes,
 * and opaque turns them into what a format without alpha has to give back, so one set of input
 * pixels serves both the 24-bit and the 32-bit cases. Broken files come from cutting a good file
 * short, from overwriting header bytes at fixed offsets, or from writer options that contradict
 * the data. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "quibrel-gfx/bmp_tga.h"
#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/image_compare.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

// The cast keeps the sum modulo 256. Fourth bytes vary like the rest, so alpha is rarely 255: with
// seed 5, byte 3 is 5 + 3 * 41 + 0 = 128. A reader that forces or drops alpha therefore shows up
// in the comparison.
Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 41 + i / 7);
  return b;
}

// Takes the pixels by value, so the caller's array keeps its own alpha and can still serve as the
// 32-bit expectation.
Bytes opaque(Bytes px) {
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

TEST(Bmp, OwnReaderLayouts) {
  // Width 3 gives 9 bytes per 24-bit row, padded to 12; width 4 gives exactly 12 without padding.
  // Both files come to 54 + 24 = 78 bytes, and only the reader's padding rule tells them apart.
  for (std::int32_t w : {3, 4}) {
    const Bytes px = pattern(std::size_t(w) * 2 * 4, 5);
    for (unsigned bpp : {24u, 32u}) {
      for (bool top_down : {false, true}) {
        // The same px is expected for both row orders, so the reader has to undo the bottom-up
        // storage and leave top-down rows alone.
        const Bytes file = tg::bmp_file(w, 2, bpp, px, {.top_down = top_down});
        if (bpp == 24) {
          EXPECT_EQ(file.size(), 54u + 12 * 2) << "rows of 12 bytes";
        }
        auto r = decode_image(file);
        ASSERT_TRUE(r) << r.error().fmt();
        EXPECT_EQ(r->format, ImageFormat::bmp(static_cast<std::uint16_t>(bpp)));
        // 24-bit files carry no alpha, hence the opaque expectation; at 32 bits the fourth byte
        // has to come through unchanged.
        EXPECT_TRUE(tg::images_equal(r->surface, static_cast<std::uint32_t>(w), 2, bpp == 24 ? opaque(px) : px,
                                     "bmp"));
      }
    }
  }
  // 32 bits keep a zero fourth byte as alpha 0.
  auto r = decode_image(tg::bmp_file(1, 1, 32, Bytes{1, 2, 3, 0}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->surface.pixels, (Bytes{1, 2, 3, 0}));
}

TEST(Bmp, Palette) {
  const Bytes idx = {0, 1, 2, 255};
  // Colours used 2: every index above 1 takes entry 1.
  auto r = decode_image(tg::bmp_file(4, 1, 8, idx, {.colours_used = 2, .palette = {0x102030, 0x405060}}));
  ASSERT_TRUE(r) << r.error().fmt();
  // A palette value reads as 0xRRGGBB: 0x102030 becomes red 0x10, green 0x20, blue 0x30 with alpha
  // 255. Indices 2 and 255 both lie past the two entries and repeat entry 1.
  EXPECT_EQ(r->surface.pixels, (Bytes{0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255, 0x40, 0x50, 0x60, 255, 0x40,
                                      0x50, 0x60, 255}));
  std::vector<std::uint32_t> full(256);
  for (std::uint32_t i = 0; i < 256; ++i) full[i] = i * 0x010101u;
  // A count of 0 and a count above 256 both mean a full table of 256 entries at 8 bits.
  for (std::uint32_t used : {0u, 300u}) {
    auto ok256 = decode_image(tg::bmp_file(4, 1, 8, idx, {.colours_used = used, .palette = full}));
    ASSERT_TRUE(ok256) << ok256.error().fmt();
    // Byte 12 is the red channel of the fourth pixel, whose index is 255. The grey ramp makes that
    // 255 only if the whole table was read.
    EXPECT_EQ(ok256->surface.pixels[12], 255);
    // 2 entries where 256 are expected, and the pixel data moved in front of the palette end.
    Bytes short_pal = tg::bmp_file(4, 1, 8, idx, {.colours_used = used, .palette = {1, 2}});
    auto bad = decode_image(short_pal);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().fmt(), "invalid image format (decode_bmp): BMP 8bpp palette truncated");
  }
}

TEST(Bmp, Errors) {
  // A complete 1 x 1 file at 24 bits has 54 + 4 bytes; cutting it to 53 leaves the header one byte
  // short.
  Bytes b53 = tg::bmp_file(1, 1, 24, Bytes(4));
  b53.resize(53);
  // Two padded rows of 12 bytes make 78 bytes in total, so dropping the last one gives the 77 in
  // the message.
  Bytes truncated = tg::bmp_file(3, 2, 24, Bytes(24));
  truncated.pop_back();
  Bytes huge = tg::bmp_file(1, 1, 24, Bytes(4));
  // Width and height are little-endian at offsets 18 and 22: 01 40 00 00 is 0x4001. The file still
  // holds a single pixel, so the expected text also fixes that the size limit is tested before the
  // data length.
  huge[18] = 0x01, huge[19] = 0x40, huge[20] = 0, huge[21] = 0;  // width 16385
  huge[22] = 0x00, huge[23] = 0x40;                               // height 16384
  Bytes min_height = tg::bmp_file(1, 1, 24, Bytes(4));
  // The magnitude of INT32_MIN does not fit in 32 signed bits. The message expects 2147483648, so
  // the reader has to widen the height before negating it.
  min_height[22] = 0, min_height[23] = 0, min_height[24] = 0, min_height[25] = 0x80;  // INT32_MIN
  const std::vector<std::pair<Bytes, const char*>> cases = {
      {b53, "invalid image format (decode_bmp): BMP header too short (53 < 54)"},
      {truncated, "invalid image format (decode_bmp): BMP pixel data truncated: 54 + 24 > 77"},
      {huge, "invalid image format (decode_bmp): image too large (16385x16384 exceeds 67108864 pixels)"},
      {min_height, "invalid image format (decode_bmp): image too large (1x2147483648 exceeds 67108864 pixels)"},
  };
  for (const auto& [bytes, text] : cases) {
    auto r = decode_image(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().fmt(), text);
  }
  // Declined by the own reader: the standard path, with its own context.
  Bytes bpp16 = tg::bmp_file(2, 2, 24, Bytes(16));
  // Offset 28 holds the bits per pixel and offset 30 the compression. The different context string
  // in the message proves which path handled the file.
  bpp16[28] = 16;
  bpp16[30] = 9;  // compression 9
  auto r = decode_image(bpp16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "invalid image format (decode_Bmp { bpp: 16 }): unsupported BMP compression 9 at 16 bpp");
  Bytes core = tg::bmp_file(2, 2, 24, Bytes(16));
  core[14] = 12;  // a core header: read by the standard path
  r = decode_image(core);
  ASSERT_FALSE(r);
  // Only the context is compared here; the wording of the failure is left open.
  EXPECT_EQ(r.error().context(), "decode_Bmp { bpp: 24 }");
}

Bytes bgr_of(const Bytes& rgba, unsigned bpp) { return tg::rgba_to_bgr(rgba, bpp); }

TEST(Tga, Layouts) {
  // 3 x 2 image, file rows bottom first unless 0x20.
  const Bytes px = pattern(3 * 2 * 4, 9);
  // Output row y is input row h - 1 - y. With 2 rows they simply swap.
  auto flip_rows = [](const Bytes& p, std::size_t w, std::size_t h) {
    Bytes o(p.size());
    for (std::size_t y = 0; y < h; ++y)
      std::copy_n(p.begin() + static_cast<long>((h - 1 - y) * w * 4), w * 4, o.begin() + static_cast<long>(y * w * 4));
    return o;
  };
  // Pixel x of a row moves to w - 1 - x while the row stays in place: columns 0, 1, 2 become 2, 1,
  // 0.
  auto mirror = [](const Bytes& p, std::size_t w, std::size_t h) {
    Bytes o(p.size());
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        std::copy_n(p.begin() + static_cast<long>((y * w + x) * 4), 4, o.begin() + static_cast<long>((y * w + w - 1 - x) * 4));
    return o;
  };
  // File pixels in file order are `px`; the expected surfaces follow from the descriptor.
  struct Case {
    const char* name;
    std::uint8_t desc;
    Bytes expected;
  };
  // Bit 0x20 means the first file row is the top one, and bit 0x10 means rows run right to left.
  // 0x30 sets both, so only the mirroring remains to be undone.
  for (const Case& c : {Case{"0x20 top first", 0x20, px}, Case{"0x00 bottom first", 0x00, flip_rows(px, 3, 2)},
                        Case{"0x30 mirrored", 0x30, mirror(px, 3, 2)}}) {
    auto r = decode_image(tg::tga_file(2, 32, 3, 2, bgr_of(px, 32), {.descriptor = c.desc}));
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->format, ImageFormat::tga(2, 32));
    EXPECT_TRUE(tg::images_equal(r->surface, 3, 2, c.expected, c.name)) << c.name;
  }
  // 0x10 alone: bottom first and mirrored.
  auto r = decode_image(tg::tga_file(2, 24, 3, 2, bgr_of(px, 24), {.descriptor = 0x10}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(tg::images_equal(r->surface, 3, 2, opaque(mirror(flip_rows(px, 3, 2), 3, 2)), "0x10"));
  // Greyscale.
  r = decode_image(tg::tga_file(3, 8, 2, 1, Bytes{7, 200}, {.descriptor = 0x20}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->surface.pixels, (Bytes{7, 7, 7, 255, 200, 200, 200, 255}));
  // Colour-mapped with 3- and 4-byte entries; an index past the map takes the last entry.
  r = decode_image(tg::tga_file(1, 8, 3, 1, Bytes{0, 1, 9},
                                {.descriptor = 0x20, .colour_map_type = 1, .colour_map_length = 2,
                                 .colour_map_bits = 24, .colour_map = {1, 2, 3, 4, 5, 6}}));
  ASSERT_TRUE(r) << r.error().fmt();
  // Map entries are stored blue first: bytes 1, 2, 3 give red 3, green 2, blue 1.
  EXPECT_EQ(r->surface.pixels, (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 6, 5, 4, 255}));
  r = decode_image(tg::tga_file(1, 8, 1, 1, Bytes{0},
                                {.descriptor = 0x20, .colour_map_type = 1, .colour_map_length = 1,
                                 .colour_map_bits = 32, .colour_map = {1, 2, 3, 4}, .id = {'x', 'y'}}));
  ASSERT_TRUE(r) << r.error().fmt();
  // The two id bytes lie between header and colour map. Without skipping them the entry would
  // start at 'x'. The fourth byte of a 32-bit entry becomes alpha.
  EXPECT_EQ(r->surface.pixels, (Bytes{3, 2, 1, 4}));
  // RLE: a run of 2 and a raw packet of 1 (type 10, 24 bits), and a 0 x 0 image without packets.
  r = decode_image(tg::tga_file(10, 24, 3, 1, Bytes{0x81, 1, 2, 3, 0x00, 4, 5, 6}, {.descriptor = 0x20}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->format, ImageFormat::tga(10, 24));
  // In a packet header the top bit marks a run and the low seven bits hold the count minus one:
  // 0x81 repeats a pixel twice, 0x00 announces one raw pixel.
  EXPECT_EQ(r->surface.pixels, (Bytes{3, 2, 1, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
  r = decode_image(tg::tga_file(10, 24, 0, 0, {}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->surface.pixels.empty());
  // A run of 128 over a 2-pixel image writes 2 and stops.
  r = decode_image(tg::tga_file(11, 8, 2, 1, Bytes{0xFF, 77}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->surface.pixels, (Bytes{77, 77, 77, 255, 77, 77, 77, 255}));
}

TEST(Tga, Errors) {
  // All fields are zero except byte 16, the pixel depth, so type 0 is what gets rejected.
  Bytes unknown(20, 0);
  unknown[16] = 24;
  // The combinations pass the separate checks on type and depth but do not belong together. In the
  // run-length cases, 0x80 is a run of one: with three colour bytes the second pixel finds no
  // packet, with two the run itself is cut.
  const std::vector<std::pair<Bytes, const char*>> cases = {
      {unknown, "unsupported TGA type=0, bpp=24"},
      {tg::tga_file(2, 16, 1, 1, Bytes(2)), "unsupported TGA type=2, bpp=16"},
      {tg::tga_file(2, 8, 1, 1, Bytes(1)), "unsupported TGA combination type=2, bpp=8"},
      {tg::tga_file(10, 8, 1, 1, Bytes{0x00, 1}), "unsupported TGA combination type=10, bpp=8"},
      {tg::tga_file(3, 24, 1, 1, Bytes(3)), "unsupported TGA combination type=3, bpp=24"},
      {tg::tga_file(1, 8, 1, 1, Bytes{0},
                    {.colour_map_type = 1, .colour_map_length = 1, .colour_map_bits = 16, .colour_map = {1, 2}}),
       "paletted TGA missing color map"},
      // Colour-map type 0 with a length: the map bytes were never counted, so it is missing.
      {tg::tga_file(1, 8, 1, 1, Bytes{0, 1, 2, 3}, {.colour_map_length = 1, .colour_map_bits = 24}),
       "paletted TGA missing color map"},
      {tg::tga_file(1, 24, 1, 1, Bytes(3)), "unsupported TGA combination type=1, bpp=24"},
      {tg::tga_file(2, 24, 1, 1, Bytes{}, {.colour_map_type = 1, .colour_map_length = 5, .colour_map_bits = 24}),
       "TGA color map or ID exceeds buffer length"},
      {tg::tga_file(2, 24, 2, 2, Bytes(11)), "uncompressed TGA truncated: 18 + 12 > 29"},
      {tg::tga_file(10, 24, 2, 1, Bytes{0x80, 1, 2, 3}), "RLE TGA unexpected EOF"},
      {tg::tga_file(10, 24, 2, 1, Bytes{0x80, 1, 2}), "RLE TGA run packet truncated"},
      // A raw packet whose full length lies past the file fails even if fewer pixels were needed.
      {tg::tga_file(10, 24, 1, 1, Bytes{0x01, 1, 2, 3}), "RLE TGA raw packet truncated"},
      {tg::tga_file(2, 24, 65535, 65535, {}), "image too large (65535x65535 exceeds 67108864 pixels)"},
  };
  for (const auto& [bytes, text] : cases) {
    auto r = decode_image(bytes);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().context(), "decode_tga") << text;
    EXPECT_EQ(r.error().message(), text);
  }
}

TEST(Tga, RleMemoryFollowsInput) {
  // 65535 x 1024 declared (within the pixel limit), 5 bytes of packets: fails without allocating
  // the declared size.
  auto r = decode_image(tg::tga_file(10, 32, 65535, 1024, Bytes{0xFF, 1, 2, 3, 4}));
  // 65535 * 1024 is 67107840 pixels, 1024 under the limit, so the size check lets it through. The
  // only packet yields 128 pixels, and the next header read meets the end of the data.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "RLE TGA unexpected EOF");
}

}  // namespace
}  // namespace quibrel::gfx
