// decode_cursor_image, parse_cursor_directory and load_cursor.
#include <gtest/gtest.h>

#include "cursor_fixtures.h"

namespace quibrel {
namespace {

using test::Bytes;
namespace tg = test::gfx;

// Rows run top down with 4 bytes per pixel, so pixel (1, 2) of a 5-wide frame starts at byte (2 *
// 5 + 1) * 4 = 44. The position is not checked against the frame, so callers must first know its
// width and height. The bytes are widened to 32-bit numbers so that they compare with a Px.
std::vector<std::uint32_t> pixel(const CursorFrame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.rgba.data() + (std::size_t{y} * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
using Px = std::vector<std::uint32_t>;

TEST(CursorImage, MaskAndAlphaRules) {
  // 1 bit: white under a set mask bit stays white and opaque; black under it is transparent.
  {
    // Pixels and mask together give the four combinations of white or black with a set or clear
    // mask bit, left to right: white set, black set, black clear, white clear. Only black under a
    // set bit may come out transparent.
    const Bytes dib = tg::cursor_dib({.width = 4, .rows = 1, .bits = 1, .pixels = {1, 0, 0, 1},
                                      .palette = {0x000000, 0xFFFFFF}, .mask = {1, 1, 0, 0}});
    const auto f = decode_cursor_image(dib, 0, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(pixel(*f, 0, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(pixel(*f, 1, 0), (Px{0, 0, 0, 0}));
    EXPECT_EQ(pixel(*f, 2, 0), (Px{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*f, 3, 0), (Px{255, 255, 255, 255}));
  }
  // 32 bits, every alpha 0: the mask decides (a coloured pixel stays drawn).
  {
    // RGBA order, with bytes 3, 7, 11 and 15 as the alphas. Pixels 0 and 1 lie under set mask
    // bits, but only pixel 1 is black, so only it may vanish.
    Bytes px = {10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 50, 60, 0};
    const Bytes dib = tg::cursor_dib({.width = 4, .rows = 1, .bits = 32, .pixels = px, .mask = {1, 1, 0, 0}});
    const auto f = decode_cursor_image(dib, 0, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(pixel(*f, 0, 0), (Px{10, 20, 30, 255}));
    EXPECT_EQ(pixel(*f, 1, 0)[3], 0u);
    EXPECT_EQ(pixel(*f, 2, 0)[3], 255u);
    EXPECT_EQ(pixel(*f, 3, 0)[3], 255u);
    // Without mask rows every pixel becomes opaque.
    const auto no_mask = decode_cursor_image(tg::cursor_dib({.width = 4, .rows = 1, .bits = 32, .pixels = px}), 0, 0);
    ASSERT_TRUE(no_mask);
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(*no_mask, x, 0)[3], 255u) << x;
    // One non-zero alpha: the stored alphas stand and the mask is ignored.
    px[7] = 128;
    // px[7] is the alpha of pixel 1. The clear mask would make pixel 0 opaque if it were
    // consulted, so its alpha of 0 below shows that the stored alphas won.
    const auto stored =
        decode_cursor_image(tg::cursor_dib({.width = 4, .rows = 1, .bits = 32, .pixels = px, .mask = {0, 0, 0, 0}}), 0, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(pixel(*stored, 0, 0)[3], 0u);
    EXPECT_EQ(pixel(*stored, 1, 0)[3], 128u);
  }
  // Fully transparent: none.
  EXPECT_FALSE(decode_cursor_image(tg::cursor_dib({.width = 2, .rows = 1, .bits = 8, .pixels = {0, 0},
                                                   .palette = {0, 0}, .mask = {1, 1}}),
                                   0, 0));
}

TEST(CursorImage, LayoutsAndLimits) {
  // The cases that decode all share this picture, so a single comparison loop can check each
  // layout against the same pixels.
  const Bytes pattern = tg::test_pattern(5, 3);
  struct Case {
    const char* what;
    tg::DibImage dib;
    bool decodes;
    std::uint32_t width, height;
  };
  auto base = [&](unsigned bits) { return tg::DibImage{.width = 5, .rows = 3, .bits = bits, .pixels = pattern}; };
  tg::DibImage top_down = base(24);
  top_down.top_down = true;
  // Compression 3 stores three colour masks between the header and the pixels. They go in through
  // the palette field, in the order red, green, blue. A decoder that took them for pixels would
  // shift the whole picture.
  tg::DibImage masks3 = base(32);
  masks3.compression = 3;
  masks3.palette = {0xFF0000, 0x00FF00, 0x0000FF};
  tg::DibImage odd = base(24);
  odd.stored_height = 3;  // odd stored heights are not halved
  // One pixel past the 256 limit. It needs its own pixel data because the shared pattern is only 5
  // wide.
  tg::DibImage wide = tg::DibImage{.width = 257, .rows = 1, .bits = 24, .pixels = tg::test_pattern(257, 1)};
  tg::DibImage bits16 = base(16);
  tg::DibImage rle = base(24);
  rle.compression = 1;
  tg::DibImage big_header = base(32);
  big_header.header_size = 108;
  const Case cases[] = {
      {"24 bits", base(24), true, 5, 3},
      {"32 bits", base(32), true, 5, 3},
      {"24 bits top down", top_down, true, 5, 3},
      {"compression 3, masks after a 40-byte header", masks3, true, 5, 3},
      {"108-byte header", big_header, true, 5, 3},
      {"odd stored height", odd, true, 5, 3},
      {"257 wide", wide, false, 0, 0},
      {"16 bits", bits16, false, 0, 0},
      {"RLE", rle, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto f = decode_cursor_image(tg::cursor_dib(c.dib), 0, 0);
    ASSERT_EQ(f.has_value(), c.decodes) << c.what;
    // A refused case has no frame to compare, so the zero width and height in its row are
    // placeholders that are not read.
    if (!f) continue;
    EXPECT_EQ(f->width, c.width) << c.what;
    EXPECT_EQ(f->height, c.height) << c.what;
    EXPECT_EQ(f->duration_ms, 0u);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        // The 5 is the width of the shared pattern, not of the case. It holds because every
        // decoding case is 5 wide; a new decoding case of another width needs its own expected
        // pixels here.
        const std::uint8_t* want = pattern.data() + (y * 5 + x) * 4;
        // Alpha is expected to be 255 whatever the fourth byte of the pattern holds, so only the
        // three colour bytes are taken from it.
        EXPECT_EQ(pixel(*f, x, y), (Px{want[0], want[1], want[2], 255})) << c.what << " " << x << "," << y;
      }
    }
  }
}

TEST(CursorImage, StoredHeightsAndPalettes) {
  // Stored height 64 on a 32-wide bitmap: 32 x 32 with a mask.
  {
    tg::DibImage d{.width = 32, .rows = 32, .bits = 24, .pixels = test::flat(32, 32, 0, 0, 0)};
    // One mask entry per pixel, row by row from the top. All are clear except the first, so pixel
    // (1, 0), just as black, has to stay opaque.
    d.mask.assign(32 * 32, 0);
    d.mask[0] = 1;  // top-left black pixel under a set bit: transparent
    const auto f = decode_cursor_image(tg::cursor_dib(d), 0, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 32u);
    EXPECT_EQ(f->height, 32u);
    EXPECT_EQ(pixel(*f, 0, 0)[3], 0u);
    EXPECT_EQ(pixel(*f, 1, 0)[3], 255u);
  }
  // Stored height 33: 32 x 33, and its mask counts only when 33 mask rows fit.
  for (bool mask_rows : {true, false}) {
    tg::DibImage d{.width = 32, .rows = 33, .bits = 24, .pixels = test::flat(32, 33, 0, 0, 0), .stored_height = 33};
    // Every bit is set except the one for pixel (5, 0). With an all-black picture the alpha then
    // tells directly whether the mask was used.
    d.mask.assign(32 * 33, 1);
    d.mask[5] = 0;
    Bytes dib = tg::cursor_dib(d);
    // A 1-bit row of 32 pixels takes 4 bytes, so this cuts exactly one mask row and leaves 32 for
    // a picture of 33 rows. The mask must then be dropped as a whole, not applied to the rows that
    // are left.
    if (!mask_rows) dib.resize(dib.size() - 4);
    const auto f = decode_cursor_image(dib, 0, 0);
    ASSERT_TRUE(f) << mask_rows;
    EXPECT_EQ(f->width, 32u);
    EXPECT_EQ(f->height, 33u);
    // Black under a set bit is transparent when the mask counts and opaque when it does not. Pixel
    // (5, 0) has a clear bit and is opaque either way.
    EXPECT_EQ(pixel(*f, 0, 0)[3], mask_rows ? 0u : 255u);
    EXPECT_EQ(pixel(*f, 5, 0)[3], 255u);
  }
  // 4 bits with two colours in use; an index past the palette is white (not 0) or black.
  {
    // Palette values are 0xRRGGBB, so 0x405060 reads back as 0x40, 0x50, 0x60. Index 7 is beyond
    // the two stored colours and must give white without a palette read.
    const auto f = decode_cursor_image(tg::cursor_dib({.width = 3, .rows = 1, .bits = 4, .pixels = {1, 7, 0},
                                                       .palette = {0x102030, 0x405060}, .colours_used = 2}),
                                       0, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(pixel(*f, 0, 0), (Px{0x40, 0x50, 0x60, 255}));
    EXPECT_EQ(pixel(*f, 1, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(pixel(*f, 2, 0), (Px{0x10, 0x20, 0x30, 255}));
  }
  // Colours used above 256 count as 256: the 256-entry palette is enough.
  {
    // The pixels follow the palette, so taking the 100000 literally would look for them far past
    // the end of this small file. Index 200 proves that the upper part of the palette is read too.
    std::vector<std::uint32_t> palette(256, 0);
    palette[200] = 0xABCDEF;
    const auto f = decode_cursor_image(tg::cursor_dib({.width = 1, .rows = 1, .bits = 8, .pixels = {200},
                                                       .palette = palette, .colours_used = 100000}),
                                       0, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(pixel(*f, 0, 0), (Px{0xAB, 0xCD, 0xEF, 255}));
  }
}

TEST(CursorImage, PngSizesAndHotspots) {
  struct Case {
    std::uint32_t side;
    bool decodes;
  };
  // 256 is the largest side accepted and 257 the first refused. The same limit is checked through
  // load_cursor below, so the general image path cannot let a larger PNG in.
  for (const Case c : {Case{1, true}, Case{256, true}, Case{257, false}, Case{512, false}}) {
    const Bytes png = tg::png_rgba(c.side, c.side, test::flat(c.side, c.side, 1, 2, 3));
    // The hotspot (300, 7) lies outside the smaller pictures and is clamped per axis: side 1 gives
    // (0, 0), side 256 gives (255, 7).
    const auto f = decode_cursor_image(png, 300, 7);
    ASSERT_EQ(f.has_value(), c.decodes) << c.side;
    if (f) {
      EXPECT_EQ(f->hotspot_x, static_cast<std::int32_t>(c.side - 1));
      EXPECT_EQ(f->hotspot_y, static_cast<std::int32_t>(std::min<std::uint32_t>(7, c.side - 1)));
    }
    EXPECT_EQ(load_cursor(png, std::nullopt).has_value(), c.decodes) << c.side;
  }
  // Bitmap hotspots are clamped into the picture.
  const auto f = decode_cursor_image(test::pattern_dib(4, 6), 10, 2);
  ASSERT_TRUE(f);
  // Width 4 limits x = 10 to 3, while y = 2 already lies within the 6 rows and is kept.
  EXPECT_EQ(f->hotspot_x, 3);
  EXPECT_EQ(f->hotspot_y, 2);
}

TEST(CursorDirectory, ChoosesDeepestThenNearest32) {
  // Builds a square picture of a single grey, so that the first byte of the decoded frame tells
  // which entry won. At 8 bits or fewer each pixel is index 1, and the multiplication copies the
  // shade into all three colour bytes: 10 becomes 0x0A0A0A.
  auto dib = [](std::uint32_t side, unsigned bits, std::uint8_t shade) {
    tg::DibImage d{.width = side, .rows = side, .bits = bits};
    if (bits <= 8) {
      d.pixels.assign(std::size_t{side} * side, 1);
      d.palette = {0, std::uint32_t{shade} * 0x010101u};
      d.colours_used = 2;
    } else {
      d.pixels = test::flat(side, side, shade, shade, shade);
    }
    return tg::cursor_dib(d);
  };
  struct Case {
    const char* what;
    std::uint16_t type;
    std::vector<tg::CursorEntry> entries;
    std::uint8_t shade;  // of the winner
  };
  // The size in the entry may differ from the size of the image, which lets a case set scores
  // without large pictures. In the case of size 0, a literal 0 would be nearer to 32 than 200 is
  // and win; counted as 256 it is farther away and loses. In the icon case the bit counts in the
  // entries contradict the images, and the 32-bit image must win.
  const Case cases[] = {
      {"32-bit 48 x 48 over 4-bit 32 x 32", 2,
       {{.image = dib(32, 4, 10), .width = 32, .height = 32}, {.image = dib(48, 32, 20), .width = 48, .height = 48}},
       20},
      {"32 x 32 over 16 x 16", 2,
       {{.image = dib(16, 32, 10), .width = 16, .height = 16}, {.image = dib(32, 32, 20), .width = 32, .height = 32}},
       20},
      {"equal scores: the earlier", 2,
       {{.image = dib(8, 32, 10), .width = 32, .height = 32}, {.image = dib(8, 32, 20), .width = 32, .height = 32}},
       10},
      {"size 0 counts as 256", 2,
       {{.image = dib(8, 32, 10), .width = 0, .height = 0}, {.image = dib(8, 32, 20), .width = 200, .height = 200}},
       20},
      {"icon bit count is the image's", 1,
       {{.image = dib(8, 32, 10), .width = 32, .height = 32, .field4 = 1, .field6 = 1},
        {.image = dib(8, 8, 20), .width = 32, .height = 32, .field4 = 1, .field6 = 32}},
       10},
      {"undecodable entries are skipped", 2,
       {{.image = Bytes(64, 0), .width = 32, .height = 32}, {.image = dib(8, 24, 20), .width = 8, .height = 8}},
       20},
  };
  for (const Case& c : cases) {
    const auto f = parse_cursor_directory(tg::cursor_directory(c.type, c.entries));
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->rgba[0], c.shade) << c.what;
  }
  // A valid file with one entry. Each variant below changes one thing in it, so a refusal can be
  // traced to that change.
  const Bytes good = tg::cursor_directory(2, {{.image = dib(8, 32, 1), .width = 8, .height = 8}});
  Bytes reserved = good;
  reserved[0] = 1;
  Bytes type3 = good;
  type3[2] = 3;
  Bytes no_entries = good;
  no_entries[4] = 0;
  Bytes image_past_end = good;
  // Dropping the last byte makes the only image reach one byte past the end of the file, which
  // rules out its entry and leaves nothing to choose.
  image_past_end.resize(image_past_end.size() - 1);
  // The last variant is 5 bytes long, one short of the 6-byte directory header.
  for (const Bytes& bad : {reserved, type3, no_entries, image_past_end, Bytes(good.begin(), good.begin() + 5)}) {
    EXPECT_FALSE(parse_cursor_directory(bad));
  }
}

TEST(LoadCursor, HotspotsFromFileOrOverride) {
  // An 8 x 6 picture with hotspot (3, 2). The icon copy keeps those two values in the same bytes,
  // so it shows that the type field decides whether they are read as a hotspot.
  const Bytes cur = test::pattern_cur(8, 6, 3, 2);
  Bytes ico = cur;
  ico[2] = 1;  // the icon layout: fields 4 and 6 are planes and bit count
  struct Case {
    const char* what;
    const Bytes* file;
    std::optional<CursorHotspot> over;
    std::int32_t x, y;
  };
  // An override replaces the hotspot of either file type and is then clamped like a stored one: in
  // an 8-wide picture x = 100 becomes 7, and y = -4 becomes 0.
  const Case cases[] = {
      {"cursor hotspot", &cur, std::nullopt, 3, 2},
      {"icon: (0, 0)", &ico, std::nullopt, 0, 0},
      {"override", &ico, CursorHotspot{5, 1}, 5, 1},
      {"override clamped", &cur, CursorHotspot{100, -4}, 7, 0},
  };
  for (const Case& c : cases) {
    const auto got = load_cursor(*c.file, c.over);
    ASSERT_TRUE(got) << c.what;
    // front() needs at least one frame, so the count is asserted before it is used.
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().hotspot_x, c.x) << c.what;
    EXPECT_EQ(got->front().hotspot_y, c.y) << c.what;
  }
  // Any picture the image decoder reads: a BMP file, hotspot (0, 0).
  const Bytes bmp = tg::bmp_file(3, 2, 24, tg::test_pattern(3, 2));
  const auto pic = load_cursor(bmp, std::nullopt);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->front().width, 3u);
  EXPECT_EQ(pic->front().hotspot_x, 0);
  // Three bytes are too short for any cursor or picture header, so the result is none and not an
  // empty cursor.
  EXPECT_FALSE(load_cursor(Bytes{1, 2, 3}, std::nullopt));
}

}  // namespace
}  // namespace quibrel
