/*
 * Checks decode_image on ordinary picture files: fixtures read from disk are decoded and their
 * pixels compared with reference dumps, then encoded with encode_png_rgba and decoded again. The
 * failure tests derive damaged inputs from good fixtures by cutting them, flipping a byte or
 * rewriting the declared size, and compare the error's context or full text. The last test builds
 * its own PNGs in memory through libpng, so the expected pixels come straight from the generated
 * bytes.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>

#include "quibrel-gfx/image.h"
#include "quibrel-gfx/image_compare.h"
#include "quibrel-gfx/png_writer.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

std::string fixture(const std::string& name) {
  return std::string(QUIBREL_SOURCE_DIR) + "/tests/quibrel-gfx/fixtures/" + name;
}

// One row of the table: the expected size and format of a fixture. Its reference pixels are found
// by appending .rgba or .rgba16 to the file name.
struct Fixture {
  const char* file;
  std::uint32_t w, h;
  ImageFormat format;
};

// Each file against ImageMagick's 8-bit RGBA dump (lossless formats) or djpeg's output (JPEG).
TEST(StandardImage, PublicFormatsMatchReferenceDumps) {
  const std::vector<Fixture> cases = {
      {"bmp24_w3.bmp", 3, 5, ImageFormat::bmp(24)},
      {"bmp24_w4.bmp", 4, 5, ImageFormat::bmp(24)},
      {"bmp8_palette.bmp", 23, 15, ImageFormat::bmp(8)},
      {"bmp8_rle.bmp", 23, 15, ImageFormat::bmp(8)},
      {"bmp4.bmp", 23, 15, ImageFormat::bmp(4)},
      {"bmp1.bmp", 23, 15, ImageFormat::bmp(1)},
      {"bmp16_565.bmp", 23, 15, ImageFormat::bmp(16)},
      {"bmp32_alpha.bmp", 23, 15, ImageFormat::bmp(32)},
      {"tga24.tga", 23, 15, ImageFormat::tga(2, 24)},
      {"tga32.tga", 23, 15, ImageFormat::tga(2, 32)},
      {"tga32_rle.tga", 23, 15, ImageFormat::tga(10, 32)},
      {"tga_grey.tga", 23, 15, ImageFormat::tga(3, 8)},
      {"tga_grey_rle.tga", 23, 15, ImageFormat::tga(11, 8)},
      {"tga_palette.tga", 23, 15, ImageFormat::tga(1, 8)},
      {"tga_palette_rle.tga", 23, 15, ImageFormat::tga(9, 8)},
      {"png_rgba.png", 23, 15, ImageFormat::png()},
      {"png_rgb.png", 23, 15, ImageFormat::png()},
      {"png_grey.png", 23, 15, ImageFormat::png()},
      {"png_grey_alpha.png", 23, 15, ImageFormat::png()},
      {"png_palette_trns.png", 23, 15, ImageFormat::png()},
      {"png_16bit.png", 23, 15, ImageFormat::png()},
      {"png_adam7.png", 23, 15, ImageFormat::png()},
      {"png_gama.png", 23, 15, ImageFormat::png()},  // stored samples, gAMA ignored
      {"jpeg_420.jpg", 23, 15, ImageFormat::jpeg()},
      {"jpeg_444.jpg", 23, 15, ImageFormat::jpeg()},
      {"jpeg_progressive.jpg", 23, 15, ImageFormat::jpeg()},
      {"jpeg_grey.jpg", 23, 15, ImageFormat::jpeg()},
  };
  for (const auto& c : cases) {
    const Bytes file = tg::read_file(fixture(c.file));
    Bytes ref = tg::read_file(fixture(std::string(c.file) + ".rgba"));
    // An empty read is taken to mean that there is no 8-bit dump for this fixture.
    if (ref.empty()) {
      // 16-bit stored samples, scaled to 8 bits with rounding: round(v / 257).
      const Bytes ref16 = tg::read_file(fixture(std::string(c.file) + ".rgba16"));
      for (std::size_t i = 0; i + 1 < ref16.size(); i += 2) {
        // Samples are stored low byte first.
        const unsigned v = ref16[i] | ref16[i + 1] << 8;
        // Adding half the divisor before dividing gives rounding in integers: 128 becomes 513 /
        // 514 = 0, 129 becomes 515 / 514 = 1, and 65535 becomes 255.
        ref.push_back(static_cast<std::uint8_t>((v * 2 + 257) / 514));
      }
    }
    ASSERT_FALSE(file.empty()) << c.file;
    auto r = decode_image(file);
    ASSERT_TRUE(r) << c.file << ": " << r.error().fmt();
    EXPECT_EQ(r->format, c.format) << c.file;
    EXPECT_TRUE(tg::images_equal(r->surface, c.w, c.h, ref, c.file));
    EXPECT_EQ(r->surface.canvas_width, c.w);
    // The PNG writer gives back exactly the surface's bytes.
    auto png = encode_png_rgba(r->surface);
    ASSERT_TRUE(png);
    auto again = decode_image(*png);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->surface.pixels, r->surface.pixels) << c.file;
  }
}

TEST(StandardImage, Errors) {
  const Bytes png = tg::read_file(fixture("png_rgba.png"));
  // The signature and IHDR take 33 bytes, so the cut leaves the header whole and the failure comes
  // from the chunks after it.
  auto r = decode_image(Bytes(png.begin(), png.begin() + 100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().context(), "decode_Png");
  EXPECT_FALSE(r.error().message().empty());

  Bytes bad_crc = png;
  // Offset 40 is the last type byte of the chunk after IHDR. A chunk's CRC covers its type, so the
  // stored value no longer matches.
  bad_crc[40] ^= 0xFF;
  r = decode_image(bad_crc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().context(), "decode_Png");

  const Bytes jpg = tg::read_file(fixture("jpeg_420.jpg"));
  r = decode_image(Bytes(jpg.begin(), jpg.begin() + 40));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().context(), "decode_Jpeg");

  r = decode_image(tg::read_file(fixture("jpeg_cmyk.jpg")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "invalid image format (decode_Jpeg): unsupported JPEG color space 5");

  // A PNG declaring 20000 x 20000 is refused after its header, before any allocation; one
  // declaring 8192 x 8192 (within the budget) is refused because its 23 x 15 image data could
  // never fill that frame.
  auto png_of_size = [&](std::uint32_t dim) {
    Bytes big = png;
    for (int i = 0; i < 4; ++i) {
      // Width starts at 16, after the 8-byte signature and the chunk's length and type, and height
      // at 20, both high byte first: 20000 is stored as 00 00 4E 20.
      big[16 + i] = static_cast<std::uint8_t>(dim >> (24 - 8 * i));
      big[20 + i] = static_cast<std::uint8_t>(dim >> (24 - 8 * i));
    }
    // Fix the IHDR CRC so the library accepts the chunk.
    std::uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the chunk type and its 13 data bytes, offsets 12 to 28, but not the length
    // field. The result goes into 29 to 32.
    for (std::size_t i = 12; i < 29; ++i) {
      crc ^= big[i];
      // The subtraction gives an all-ones mask when the low bit is set and zero otherwise, so the
      // polynomial is applied only for set bits.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) big[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return big;
  };
  r = decode_image(png_of_size(20000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "invalid image format (decode_Png): image too large (20000x20000 exceeds 67108864 pixels)");
  // 8192 x 8192 is exactly 67108864 pixels, the largest count that passes the size limit, so this
  // case has to fail on the amount of image data instead.
  r = decode_image(png_of_size(8192));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("too short for 8192x8192 pixels"), std::string::npos) << r.error().fmt();

  // A JPEG declaring 65500 x 65500 in its SOF.
  Bytes bigj = jpg;
  // Finds the first baseline or progressive frame header. After the two marker bytes come a 2-byte
  // length and one precision byte, which puts height at i + 5 and width at i + 7; 0xFFDC is 65500.
  // The loop bound keeps these writes inside the buffer.
  for (std::size_t i = 2; i + 9 < bigj.size(); ++i) {
    if (bigj[i] == 0xFF && (bigj[i + 1] == 0xC0 || bigj[i + 1] == 0xC2)) {
      bigj[i + 5] = 0xFF, bigj[i + 6] = 0xDC, bigj[i + 7] = 0xFF, bigj[i + 8] = 0xDC;
      break;
    }
  }
  r = decode_image(bigj);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "invalid image format (decode_Jpeg): image too large (65500x65500 exceeds 67108864 pixels)");
}

// Data that ends before the picture does is a failure, never a picture with grey blocks: the file
// cut inside its scan, or a scan's coded data cut short before the next marker.
TEST(StandardImage, TruncatedJpegFails) {
  for (const char* name : {"jpeg_420.jpg", "jpeg_progressive.jpg"}) {
    const Bytes jpg = tg::read_file(fixture(name));
    std::size_t sos = 0;
    // The search starts past the two-byte start marker, so 0 can stand for "not found".
    for (std::size_t i = 2; i + 1 < jpg.size() && sos == 0; ++i) {
      if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) sos = i;
    }
    ASSERT_NE(sos, 0u) << name;
    // The segment length counts its own two bytes, so sos + 2 + length is the first byte of coded
    // data, and 4 more bytes of it are kept. With a length of 12 the cut falls at sos + 18.
    const std::size_t cut = sos + 2 + (std::size_t{jpg[sos + 2]} << 8 | jpg[sos + 3]) + 4;
    // More than 8 bytes must lie beyond the cut, so that it removes more than the two-byte end
    // marker.
    ASSERT_LT(cut + 8, jpg.size()) << name;
    auto r = decode_image(Bytes(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_FALSE(r) << name;
    // libjpeg itself reports this condition, and the one below, as a warning and carries on with
    // filler data. The decoder has to turn such warnings into errors for this test to pass.
    EXPECT_EQ(r.error().fmt(), "invalid image format (decode_Jpeg): Premature end of JPEG file") << name;
    Bytes early_end(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(cut));
    // With an end marker appended, the decoder meets a marker where it still needs coded data,
    // rather than running out of input, hence the different message.
    early_end.insert(early_end.end(), {0xFF, 0xD9});
    r = decode_image(early_end);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().fmt(), "invalid image format (decode_Jpeg): Corrupt JPEG data: premature end of data segment")
        << name;
  }
}

TEST(StandardImage, PngWriterShape) {
  const ImageSurface s = ImageSurface::filled(3, 2, 0x80402010u);
  auto png = encode_png_rgba(s);
  ASSERT_TRUE(png);
  const Bytes& b = *png;
  // Signature and IHDR together are 33 bytes, so this also guards the fixed offsets read below.
  ASSERT_GT(b.size(), 33u);
  EXPECT_EQ(b[24], 8);  // bit depth
  EXPECT_EQ(b[25], 6);  // RGBA
  const std::string text(b.begin(), b.end());
  // Built from iterators, the string keeps zero bytes, so the search covers the whole file. None
  // of these colour chunks may appear, since they could make a reader adjust the stored samples.
  for (const char* chunk : {"gAMA", "sRGB", "iCCP", "cHRM"}) EXPECT_EQ(text.find(chunk), std::string::npos);
  EXPECT_FALSE(encode_png_rgba(ImageSurface::filled(0, 2, 0)));
}


// An 8-bit RGB PNG of the rows, every row with the one filter; empty when libpng fails.
void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
  // The pointer is the vector given to png_set_write_fn. libpng delivers the file in many pieces,
  // so each call appends.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// A real function is needed even though there is nothing to flush: given null, libpng uses its
// default flush, which treats the io pointer as a FILE*.
void png_flush_nothing(png_structp) {}
Bytes rgb_png(const Bytes& rgb, std::uint32_t w, std::uint32_t h, int filter) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a nonzero value, so this must be in place
  // before the calls below. The write structs are released on this path as well as at the normal
  // end.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, filter);
  png_write_info(png, info);
  // Rows are packed without padding, w * 3 bytes apart; widening y first keeps the offset from
  // being computed in 32 bits.
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, rgb.data() + std::size_t{y} * w * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

// 8-bit RGB rows with each row filter, at widths around the four- and sixteen-pixel steps: the
// decoded picture is the stored bytes with alpha 255.
TEST(StandardImage, RgbPngRowsGetOpaqueAlpha) {
  // The seed runs on through all cases, so the pixel bytes vary from case to case yet are the same
  // on every run.
  std::uint32_t seed = 7;
  for (const int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
    for (const std::uint32_t w : {1u, 2u, 5u, 6u, 7u, 15u, 16u, 17u, 21u, 33u, 100u}) {
      // Three rows give the filters that predict from the row above real data to work on after the
      // first row.
      const std::uint32_t h = 3;
      Bytes rgb(std::size_t{w} * h * 3);
      for (auto& b : rgb) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      const Bytes file = rgb_png(rgb, w, h, filter);
      // Separates a failure to build the input from a failure to decode it.
      ASSERT_FALSE(file.empty());
      Bytes want;
      for (std::size_t i = 0; i < rgb.size(); i += 3) want.insert(want.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
      auto r = decode_image(file);
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(r->surface.width, w);
      EXPECT_EQ(r->surface.pixels, want) << "filter " << filter << " width " << w;
    }
  }
}

}  // namespace
}  // namespace quibrel::gfx
