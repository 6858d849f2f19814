/*
 * Checks how a TGA strip becomes a row of square icon cells of quantised coverage. Most tests
 * describe an image with TgaSpec, let write_tga produce the bytes and pass them to
 * ExFont::from_tga, which either returns the cells or an InvalidImage error. The error tests go
 * through error_of and compare exact messages, and they also watch the pixel reservation so that a
 * header cannot cause a huge allocation by itself. The others compare cells across row orders,
 * compression and pixel formats, the last one against a file made by ImageMagick.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "quibrel-text/ex_font.h"
#include "support/quibrel-text/tga_writer.h"

namespace quibrel::text {
namespace {

using test::TgaSpec;
using test::write_tga;

// A grey picture, top row first: value (x * 7 + y * 13) % 256.
std::vector<std::uint8_t> picture(int w, int h) {
  // The cast comes before the multiplication so the product is computed as size_t, not int.
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
  return p;
}

// Restates the expected quantisation apart from the reader: levels 0, 3, 7 and so on up to 255.
// For example 9 gives k = 10 / 4 = 2 and so 7, and 255 gives k = 64 and so 255.
std::uint8_t q(std::uint8_t p) {
  const int k = (p + 1) / 4;
  return static_cast<std::uint8_t>(k == 0 ? 0 : 4 * k - 1);
}

// Returns an empty string when the image parses, so a case that wrongly succeeds fails the message
// comparison. The kind and context checks apply to each refused image, whichever test calls this.
std::string error_of(const std::vector<std::uint8_t>& bytes) {
  auto r = ExFont::from_tga(bytes);
  if (r) return "";
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidImage);
  EXPECT_EQ(r.error().context(), "FONT_EX.TGA");
  return r.error().message();
}

TEST(ExFont, HeaderErrors) {
  struct ErrCase {
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // The strip is cut into cells as wide as the image is high, so an image taller than it is wide
  // has no full cell.
  TgaSpec tall{.image_type = 3, .width = 32, .height = 48, .depth = 8};
  TgaSpec zero{.image_type = 3, .width = 0, .height = 4, .depth = 8};
  TgaSpec bpp16{.image_type = 2, .width = 4, .height = 4, .depth = 16};
  TgaSpec mapped{.image_type = 1, .width = 4, .height = 4, .depth = 8};
  TgaSpec offset{.id_length = 10, .image_type = 3, .width = 4, .height = 4, .depth = 8};
  auto offset_bytes = write_tga(offset, {});
  // With a 10-byte id the pixels would start at 18 + 10 = 28, beyond the 20 bytes that are left.
  offset_bytes.resize(20);
  // The three 24-bit palette entries must be skipped even though a grey image has no use for them.
  // If they were counted as pixels, the payload would look long enough and the expected 3 < 4
  // would not appear.
  TgaSpec cmap{.colour_map_type = 1, .image_type = 3, .colour_map_length = 3, .colour_map_entry_bits = 24,
               .width = 2, .height = 2, .depth = 8};
  TgaSpec short_payload{.image_type = 2, .width = 4, .height = 2, .depth = 24};
  // 65535 * 65535 * 4 = 17179344900 does not fit in 32 bits, so the size has to be computed in a
  // wider type to give the expected message.
  TgaSpec huge{.image_type = 2, .width = 65535, .height = 65535, .depth = 32};
  const ErrCase cases[] = {
      {std::vector<std::uint8_t>(17, 0), "TGA header too short (17 bytes)"},
      {write_tga(tall, {}), "invalid icon strip dimensions 32x48"},
      {write_tga(zero, {}), "invalid icon strip dimensions 0x4"},
      {write_tga(bpp16, {}), "unsupported TGA bpp=16"},
      {write_tga(mapped, std::vector<std::uint8_t>(16)), "unsupported TGA image_type=1"},
      {offset_bytes, "TGA pixel data offset out of bounds"},
      {write_tga(cmap, std::vector<std::uint8_t>(3)), "truncated TGA pixel payload: 3 < 4"},
      {write_tga(short_payload, std::vector<std::uint8_t>(23)), "truncated TGA pixel payload: 23 < 24"},
      {write_tga(huge, std::vector<std::uint8_t>(50)), "truncated TGA pixel payload: 50 < 17179344900"},
  };
  for (const ErrCase& c : cases) EXPECT_EQ(error_of(c.bytes), c.message);
  // The last case announced about 17 GB with 50 bytes of payload, so memory must not be reserved
  // from the header's numbers.
  EXPECT_LT(test_hooks::last_tga_pixel_reservation(), 4096u);
}

TEST(ExFont, RleErrors) {
  // The image has 4 * 2 = 8 pixels. In a packet header the top bit marks a run and the low seven
  // bits hold the count minus one, so 0x83 is a run of 4 and 0x03 a raw packet of 4.
  TgaSpec s{.image_type = 11, .width = 4, .height = 2, .depth = 8};
  const std::uint8_t run8 = 0x87;  // run of 8
  struct ErrCase {
    std::vector<std::uint8_t> payload;
    const char* message;
  };
  // In order: 4 + 5 pixels exceed 8; the data ends after 4 pixels; a run header has no pixel after
  // it; a raw packet of 4 has 3 bytes. A null message marks a payload that must parse.
  const ErrCase cases[] = {
      {{0x83, 1, 0x84, 2}, "RLE TGA packet overflows image dimensions"},
      {{0x83, 1}, "unexpected EOF in RLE TGA stream"},
      {{0x83, 1, 0x83}, "truncated RLE TGA run pixel"},
      {{0x03, 1, 2, 3}, "truncated RLE TGA raw packet"},
      {{run8, 9}, nullptr},
      {{run8, 9, 0xFF, 0xFF}, nullptr},  // trailing bytes ignored
  };
  for (const ErrCase& c : cases) {
    auto bytes = write_tga(s, c.payload);
    if (c.message) {
      EXPECT_EQ(error_of(bytes), c.message);
    } else {
      auto r = ExFont::from_tga(bytes);
      ASSERT_TRUE(r);
      // A 4x2 image gives two 2x2 cells, hence four values in each.
      EXPECT_EQ(r->cells.size(), 2u);
      EXPECT_EQ(r->cells[0], std::vector<std::uint8_t>(4, 7));  // 9 -> k=2 -> 7
    }
  }
  // A huge RLE header with a short stream stays small in memory.
  TgaSpec huge{.image_type = 10, .width = 65535, .height = 65535, .depth = 32};
  // The two runs of 128 supply 256 pixels out of more than four billion, so the decoder reaches
  // the end of the stream long before the announced size.
  EXPECT_EQ(error_of(write_tga(huge, {0xFF, 1, 2, 3, 4, 0xFF, 1, 2, 3, 4})), "unexpected EOF in RLE TGA stream");
  EXPECT_LT(test_hooks::last_tga_pixel_reservation(), 4096u);
}

TEST(ExFont, OrientationAndCells) {
  // The width is no multiple of the height on purpose: 100 / 24 gives 4 cells, and the last 4
  // columns belong to none.
  const int w = 100, h = 24;
  const auto pic = picture(w, h);
  std::vector<std::vector<std::uint8_t>> reference;
  // Bit 0x20 means the top row is stored first and bit 0x10 means pixels run right to left.
  // tga_store_order arranges the same picture to match, so the decoded cells must not differ.
  for (std::uint8_t desc : {0x00, 0x20, 0x10, 0x30}) {
    TgaSpec s{.image_type = 3, .width = w, .height = h, .depth = 8, .descriptor = desc};
    auto r = ExFont::from_tga(write_tga(s, test::tga_store_order(pic, w, h, 1, desc)));
    ASSERT_TRUE(r) << int(desc);
    EXPECT_EQ(r->cell_size, 24u);
    ASSERT_EQ(r->cells.size(), 4u);
    if (reference.empty()) reference = r->cells;
    EXPECT_EQ(r->cells, reference) << "descriptor " << int(desc);
  }
  // Cell 1, row 2, column 3 is picture pixel (27, 2).
  EXPECT_EQ(reference[1][2 * 24 + 3], q(pic[2 * w + 27]));
  // RLE of the same picture gives the same cells.
  TgaSpec rle{.image_type = 11, .width = w, .height = h, .depth = 8, .descriptor = 0x20};
  auto r = ExFont::from_tga(write_tga(rle, test::tga_rle_encode(pic, 1)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cells, reference);
  // A square image is one cell.
  TgaSpec sq{.image_type = 3, .width = 24, .height = 24, .depth = 8};
  auto one = ExFont::from_tga(write_tga(sq, std::vector<std::uint8_t>(24 * 24, 255)));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cells.size(), 1u);
  EXPECT_EQ(one->cells[0][0], 255);
}

TEST(ExFont, GreyLevels) {
  struct PixelCase {
    std::uint8_t depth;
    std::vector<std::uint8_t> pixel;  // as stored
    std::uint8_t expected;
  };
  // Colour bytes are stored blue, green, red. Because of the quantisation an expected value stands
  // for four greys: 23 covers 23 to 26, so the blue case accepts small changes in the weights.
  const PixelCase cases[] = {
      {24, {0, 0, 255}, 75},          // pure red: 76 -> 75
      {24, {255, 255, 255}, 255},
      {24, {255, 0, 0}, 23},          // pure blue: 25 -> 23
      {32, {10, 20, 30, 255}, 255},   // alpha only
      {32, {255, 255, 255, 0}, 0},
      {8, {2}, 0},
      {8, {3}, 3},
      {8, {254}, 251},
  };
  for (const PixelCase& c : cases) {
    // The conditional has type int, and narrowing it to a byte inside braces would not compile
    // without the cast.
    TgaSpec s{.image_type = static_cast<std::uint8_t>(c.depth == 8 ? 3 : 2), .width = 1, .height = 1, .depth = c.depth};
    auto r = ExFont::from_tga(write_tga(s, c.pixel));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cells[0][0], c.expected) << int(c.depth) << " " << int(c.pixel[0]);
  }
}

TEST(ExFont, MatchesImageMagickStrip) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "convert not installed";
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("qbr_exfont_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const int w = 48, h = 16;
  const auto pic = picture(w, h);
  {
    // The inner block closes the stream, which flushes the data to disk before convert opens the
    // file.
    std::ofstream raw(dir / "in.gray", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(pic.data()), static_cast<std::streamsize>(pic.size()));
  }
  // The grey picture becomes the alpha channel of a 32-bit TGA. "-orient TopLeft" makes the
  // descriptor say top-first, which is the row order this ImageMagick writes.
  const std::string cmd = "cd '" + dir.string() + "' && convert -size 48x16 -depth 8 gray:in.gray -alpha copy -orient TopLeft "
                          "-type TrueColorAlpha strip.tga 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "strip.tga", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is already in memory, so the folder goes before the checks that could leave the test
  // early.
  std::filesystem::remove_all(dir);
  ASSERT_GE(bytes.size(), 18u);
  // Byte 16 of the header is the pixel depth. If convert wrote another depth, the comparison would
  // no longer go through the alpha channel.
  EXPECT_EQ(bytes[16], 32);
  auto r = ExFont::from_tga(bytes);
  ASSERT_TRUE(r) << r.error().fmt();
  TgaSpec s{.image_type = 3, .width = w, .height = h, .depth = 8, .descriptor = 0x20};
  auto ours = ExFont::from_tga(write_tga(s, pic));
  ASSERT_TRUE(ours);
  ASSERT_EQ(r->cells.size(), 3u);
  // The same picture arrives once as alpha and once as plain grey, so both paths must quantise
  // alike.
  EXPECT_EQ(r->cells, ours->cells);
}

}  // namespace
}  // namespace quibrel::text
