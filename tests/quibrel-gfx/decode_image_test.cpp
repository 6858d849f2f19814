/*
 * Decodes small in-memory pictures and checks the resulting surfaces and the full error texts.
 * Most inputs come from the tg writers as well-formed files, and some then have single header
 * bytes overwritten or their tail cut off, so that one check at a time is reached. The PGD tests
 * keep their bases in a MemoryFileSource and pass either that source or a callable that records
 * the names asked for, which makes the order of loading visible. Expected error strings name the
 * failing stage as well as the fault, so they also show which check runs first.
 */
#include <gtest/gtest.h>

#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/image_compare.h"
#include "quibrel-gfx/pgd.h"
#include "quibrel-test/memory_file_source.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

TEST(ImageSurface, Constructors) {
  auto s = ImageSurface::from_rgba(2, 2, Bytes(16, 7));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->canvas_width, 2u);
  EXPECT_EQ(s->offset_x, 0);
  // Taken over without copying.
  Bytes px(16, 1);
  // Read before the move, because px no longer owns the buffer afterwards. Equal addresses at the
  // end show that the same storage went through the call.
  const std::uint8_t* data = px.data();
  auto t = ImageSurface::from_rgba(2, 2, std::move(px));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pixels.data(), data);

  auto bad = ImageSurface::from_rgba(2, 2, Bytes(15));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fmt(),
            "invalid image format (ImageSurface::from_rgba): pixel buffer length 15 does not match 2x2x4 (16)");
  // 0xFFFFFFFF^2 is below 2^64 but above 2^62 - 1.
  auto huge = ImageSurface::from_rgba(0xFFFFFFFFu, 0xFFFFFFFFu, {});
  // The product of the sides, 2^64 - 2^33 + 1, still fits 64 bits; it is the factor of 4 bytes per
  // pixel that overflows. The overflow has to be reported ahead of the length mismatch, which the
  // empty buffer would also cause.
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().fmt(), "invalid image format (ImageSurface::from_rgba): image dimensions overflow");

  // The colour is stored low byte first: 0x80FF0000 becomes 00 00 FF 80, which is red 0, green 0,
  // blue 255, alpha 128.
  const ImageSurface f = ImageSurface::filled(1, 1, 0x80FF0000u);
  EXPECT_EQ(f.pixels, (Bytes{0, 0, 255, 128}));
  EXPECT_TRUE(ImageSurface::filled(0, 5, 1).pixels.empty());
}

TEST(ImageSurface, PixelAndSetPixelStayInside) {
  ImageSurface s = ImageSurface::filled(3, 2, 0);
  struct Case {
    std::uint32_t x, y;
    bool inside;
  };
  // The four corners, one past each edge, and negative coordinates as the u32 they become.
  const Case cases[] = {{0, 0, true},  {2, 0, true},          {0, 1, true},          {2, 1, true},
                        {3, 0, false}, {0, 2, false},         {3, 2, false},         {3, 1, false},
                        {2, 2, false}, {0xFFFFFFFFu, 0, false}, {0, 0xFFFFFFFFu, false}, {0x80000000u, 1, false}};
  std::uint32_t value = 0x11223344u;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // The whole buffer is kept, since a missing bounds check would not always write outside it: in
    // this 3-wide surface (3, 0) is pixel index 3, the same as (0, 1). Likewise x = 0x80000000
    // times 4 wraps to 0 in 32 bits and would land on the start of the row.
    const Bytes before = s.pixels;
    s.set_pixel(c.x, c.y, value);
    if (c.inside) {
      ASSERT_TRUE(s.pixel(c.x, c.y));
      EXPECT_EQ(*s.pixel(c.x, c.y), value);
      // The low byte is red, stored first.
      const std::uint8_t* p = s.row(c.y) + c.x * 4;
      EXPECT_EQ(p[0], value & 0xFF);
      EXPECT_EQ(p[3], value >> 24);
    } else {
      EXPECT_FALSE(s.pixel(c.x, c.y));
      EXPECT_EQ(s.pixels, before);
    }
    // Changes all four bytes for the next case, so a value left over from an earlier write cannot
    // pass as the new one. Over the twelve cases no byte carries into its neighbour.
    value += 0x01010101u;
  }
  // Each inside write touched its own four bytes only.
  EXPECT_EQ(*s.pixel(1, 0), 0u);
  EXPECT_EQ(*s.pixel(1, 1), 0u);
  EXPECT_FALSE(ImageSurface{}.pixel(0, 0));
}

// One budget for every reader: 2^26 pixels (8192 x 8192). The boundary itself, then a header just
// past it for each reader, refused before anything is allocated.
TEST(PictureBudget, EveryReaderRefusesPastIt) {
  EXPECT_EQ(kMaxImagePixels, std::uint64_t{8192} * 8192);
  EXPECT_TRUE(check_image_size("x", 8192, 8192));
  // The limit applies to the product and not to each side, so a picture one pixel wide may be 2^26
  // high.
  EXPECT_TRUE(check_image_size("x", 1, kMaxImagePixels));
  // One row more than the limit: 8192 x 8193 is 67,117,056 pixels, 8192 too many.
  auto over = check_image_size("x", 8192, 8193);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().fmt(), "invalid image format (x): image too large (8192x8193 exceeds 67108864 pixels)");

  tg::GeHeader ge;
  ge.width = 8193, ge.height = 8192, ge.mode = 5;
  // The file is built as a correct 1 x 1 bitmap, its 3-byte row padded to 4, and then its header
  // is made to claim more. Width sits at offset 18 and height at 22, low byte first, so 01 20
  // reads as 0x2001 = 8193.
  Bytes bmp = tg::bmp_file(1, 1, 24, Bytes(4));
  bmp[18] = 0x01, bmp[19] = 0x20;  // width 8193
  bmp[22] = 0x00, bmp[23] = 0x20;  // height 8192
  // The repro's shape: an RLE8 bitmap of 31 x 2,490,383 pixels in a few bytes (the standard path).
  Bytes rle = tg::bmp_file(1, 1, 8, Bytes(4));
  rle[18] = 31, rle[19] = 0;
  // 0x0026000F is 38 x 65536 + 15 = 2,490,383. Times a width of 31 that makes 77,201,873 pixels,
  // past the limit although one side is tiny.
  rle[22] = 0x0F, rle[23] = 0, rle[24] = 0x26, rle[25] = 0;  // 2,490,383
  rle[30] = 1;                                               // BI_RLE8
  Bytes pgd = tg::pgd_file(true, 0, 0, 1, 1, 32, "base", Bytes(4));
  // Here the sides are 16-bit fields, at offsets 8 and 10, so two bytes each are the whole value.
  pgd[8] = 0x01, pgd[9] = 0x20;    // w 8193
  pgd[10] = 0x00, pgd[11] = 0x20;  // h 8192
  struct Case {
    const char* reader;
    Bytes file;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"GE", tg::ge_file(ge, {}), "invalid image format (decode_ge): image too large (8193x8192 exceeds 67108864 pixels)"},
      {"BMP", bmp, "invalid image format (decode_bmp): image too large (8193x8192 exceeds 67108864 pixels)"},
      {"RLE BMP", rle,
       "invalid image format (decode_Bmp { bpp: 8 }): image too large (31x2490383 exceeds 67108864 pixels)"},
      {"TGA", tg::tga_file(2, 24, 8192, 8193, {}),
       "invalid image format (decode_tga): image too large (8192x8193 exceeds 67108864 pixels)"},
      {"PGD", pgd,
       "invalid image format (decode_pgd_delta): image too large (8193x8192 exceeds 67108864 pixels)"},
  };
  for (const Case& c : cases) {
    // No loader is given, so the PGD case also shows that the size is refused before the absent
    // base is reported.
    auto r = decode_image(c.file);
    ASSERT_FALSE(r) << c.reader;
    EXPECT_EQ(r.error().fmt(), c.text) << c.reader;
  }
}

// A zero width makes no pixels whatever the height says: such pictures decode to an empty
// surface without walking their (up to 2^32) rows.
TEST(PictureBudget, ZeroWidthPicturesWalkNoRows) {
  // Zero times any height is zero pixels, which passes the size limit. The limit therefore cannot
  // stop a loop over 2^30 rows; the decoders have to notice the zero width themselves.
  Bytes plain = tg::bmp_file(1, 1, 24, Bytes(4));
  plain[18] = 0;                  // width 0 (the standard path takes it)
  plain[22] = 0, plain[25] = 0x40;  // height 2^30
  Bytes rle = tg::bmp_file(1, 1, 8, Bytes(4), {.colours_used = 1, .palette = {0}});
  rle[18] = 0, rle[22] = 0, rle[25] = 0x40;
  rle[30] = 1;                    // BI_RLE8
  // In RLE8 a zero byte followed by 1 ends the bitmap. The four zero bytes given as pixel data
  // read as two end-of-line codes before it, so the stream is complete.
  rle.insert(rle.end(), {0, 1});  // end of bitmap
  tg::GeHeader ge;
  ge.width = 0, ge.height = 0xFFFFFFFFu, ge.mode = 2;
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t height;
  };
  const std::vector<Case> cases = {
      {"BMP", plain, 1u << 30}, {"RLE BMP", rle, 1u << 30}, {"GE YUV", tg::ge_file(ge, {}), 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    auto r = decode_image(c.file);
    ASSERT_TRUE(r) << c.name << ": " << r.error().fmt();
    EXPECT_EQ(r->surface.width, 0u) << c.name;
    // The stated height is kept although there are no pixels. Code that uses a surface must not
    // take a nonzero height as proof that a row exists.
    EXPECT_EQ(r->surface.height, c.height) << c.name;
    EXPECT_TRUE(r->surface.pixels.empty()) << c.name;
  }
}

TEST(ImageFormat, DebugText) {
  // The same spelling follows "decode_" in some error contexts, such as "decode_Bmp { bpp: 8 }"
  // and "decode_Jpeg" in the tests here, so a change to it can show up in error texts too.
  EXPECT_EQ(ImageFormat::ge_modern32(3, 24).debug_text(), "GeModern32 { mode: 3, bpp: 24 }");
  EXPECT_EQ(ImageFormat::bmp(4).debug_text(), "Bmp { bpp: 4 }");
  EXPECT_EQ(ImageFormat::tga(10, 32).debug_text(), "Tga { image_type: 10, bpp: 32 }");
  EXPECT_EQ(ImageFormat::ge_legacy28().debug_text(), "GeLegacy28");
  EXPECT_EQ(ImageFormat::pgd2().debug_text(), "Pgd2");
  EXPECT_EQ(ImageFormat::pgd3().debug_text(), "Pgd3");
  EXPECT_EQ(ImageFormat::png().debug_text(), "Png");
  EXPECT_EQ(ImageFormat::jpeg().debug_text(), "Jpeg");
  // Pins the number behind the tag: a new tag placed ahead of Jpeg without explicit values would
  // shift it and fail here.
  EXPECT_EQ(static_cast<int>(ImageFormat::Tag::Jpeg), 7);
}

TEST(DecodeImage, Dispatch) {
  // The PNG signature is eight bytes long and this stops one short, so it must not count as a PNG.
  const Bytes png_sig = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A};
  Bytes ge_like_bmp = tg::ge_raw(0, 1, 1, Bytes{1, 2, 3, 4});
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  // TGA files have no signature at their start, so bytes that match nothing else end up in the TGA
  // decoder and get its error. That is why the near misses below, PGD1, PGD4 and the cut PNG
  // signature, all report a short TGA header. Under 4 bytes, nothing is dispatched at all.
  const std::vector<Case> cases = {
      {"3 bytes", {1, 2, 3}, "invalid image format (decode_image): file too small (3 bytes)"},
      {"4 bytes", {1, 2, 3, 4}, "invalid image format (decode_tga): TGA header too short (4 < 18)"},
      {"7-byte PNG prefix", png_sig, "invalid image format (decode_tga): TGA header too short (7 < 18)"},
      {"PGD1", {'P', 'G', 'D', '1', 0, 0, 0, 0}, "invalid image format (decode_tga): TGA header too short (8 < 18)"},
      {"PGD4", {'P', 'G', 'D', '4', 0, 0, 0, 0}, "invalid image format (decode_tga): TGA header too short (8 < 18)"},
      {"GE short", {'G', 'E', 'B', 'M'}, "invalid image format (decode_ge): GE header truncated (4 < 40)"},
      {"BM short", {'B', 'M', 0, 0}, "invalid image format (decode_bmp): BMP header too short (4 < 54)"},
      {"JPEG short", {0xFF, 0xD8, 0xFF, 0xE0}, nullptr},
      {"unknown 20 bytes", [] {
         // Twenty bytes are enough for the 18-byte TGA header, and byte 16 is its bits per pixel.
         // With a valid depth of 24, the image type 0 is what gets refused.
         Bytes b(20, 0);
         b[16] = 24;
         return b;
       }(),
       "invalid image format (decode_tga): unsupported TGA type=0, bpp=24"},
      {"PGD3 short", {'P', 'G', 'D', '3', 0}, "invalid image format (decode_pgd_delta): PGD2/PGD3 header too short (5 < 56)"},
  };
  for (const auto& c : cases) {
    auto r = decode_image(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidImage) << c.name;
    // A null text means that only the context is compared, which still proves that the JPEG
    // decoder was chosen.
    if (c.text != nullptr) {
      EXPECT_EQ(r.error().fmt(), c.text) << c.name;
    } else {
      EXPECT_EQ(r.error().context(), "decode_Jpeg") << c.name;
    }
  }
  auto ge = decode_image(ge_like_bmp);
  ASSERT_TRUE(ge) << ge.error().fmt();
  EXPECT_EQ(ge->format, ImageFormat::ge_modern32(0, 32));
}

// A 4 x 3 base and deltas over it.
Bytes base_pixels() {
  // Multiplying by 11, an odd number, gives each of the 48 bytes a different value modulo 256 (3,
  // 14, 25 and so on), so a byte that ends up in the wrong place or channel is noticed.
  Bytes px(4 * 3 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 11 + 3);
  return px;
}

Bytes delta_of(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, unsigned bpp,
               std::uint8_t seed = 1) {
  Bytes d(std::size_t{w} * h * (bpp / 8));
  // The step of 7 keeps up to 256 bytes distinct, and the seed shifts the whole pattern: seed 1
  // starts 31, 38, 45.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  (void)x, (void)y;
  return d;
}

TEST(PgdDelta, ChainsThroughLoader) {
  test::MemoryFileSource files;
  tg::GeHeader hdr;
  // Only the base carries an offset and a canvas width. Finding 5 and 640 in the result below
  // shows that placement comes from the base and passes through all the deltas.
  hdr.offset_x = 5;
  hdr.canvas_width = 640;
  files.add("base.ge", tg::ge_raw(0, 4, 3, base_pixels(), hdr));
  // d0 over base, d1 over d0, ... d16 over d15.
  for (int i = 0; i <= 16; ++i) {
    // Each file names the one before it, so decoding dN goes through N + 1 deltas: d15 needs 16
    // and d16 needs 17. Even indices are written as PGD3 and odd ones as PGD2, and the result
    // reports the format of the outermost file, not that of the base.
    const std::string base = i == 0 ? "base.ge" : "d" + std::to_string(i - 1);
    files.add("d" + std::to_string(i), tg::pgd_file(i % 2 == 0, 1, 1, 2, 2, 32, base, delta_of(1, 1, 2, 2, 32, 1)));
  }
  // 16 deltas decode (d15 is the 16th), 17 fail.
  auto ok16 = decode_image_with_provider(*files.read("d15"), files);
  ASSERT_TRUE(ok16) << ok16.error().fmt();
  EXPECT_EQ(ok16->format, ImageFormat::pgd2());  // d15: odd index -> PGD2
  EXPECT_EQ(ok16->surface.offset_x, 5);
  EXPECT_EQ(ok16->surface.canvas_width, 640u);
  // An even number of identical deltas cancels out: d15 applies 16 equal XORs.
  EXPECT_EQ(ok16->surface.pixels, ImageSurface::from_rgba(4, 3, [] {
              Bytes px = base_pixels();
              for (std::size_t i = 3; i < px.size(); i += 4) (void)i;
              return px;
            }())->pixels);
  auto fail17 = decode_image_with_provider(*files.read("d16"), files);
  ASSERT_FALSE(fail17);
  EXPECT_EQ(fail17.error().fmt(), "invalid image format (decode_pgd_delta): exceeded maximum PGD delta chain depth (16)");

  // Without a loader, after the delta was parsed.
  auto no_loader = decode_image(*files.read("d0"));
  ASSERT_FALSE(no_loader);
  EXPECT_EQ(no_loader.error().fmt(),
            "invalid image format (decode_image): PGD2/PGD3 delta requires base image 'base.ge' (use "
            "decode_image_with_provider/loader)");
  Bytes malformed = *files.read("d0");
  // Leaves the 56-byte header and four bytes of payload. The header alone would be enough to name
  // the base, so an error from elsewhere than decode_image shows that the payload is unpacked
  // before the lack of a loader is reported.
  malformed.resize(60);
  auto bad = decode_image(malformed);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().context(), "decode_image");

  // The loader's error passes through unchanged.
  auto missing = decode_image_with_provider(tg::pgd_file(true, 0, 0, 1, 1, 24, "nothere", Bytes(3)), files);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::asset_not_found("nothere"));
  // A loader callable sees the name exactly as stored.
  std::vector<std::string> asked;
  auto via_loader = decode_image_with_loader(*files.read("d1"), [&](std::string_view n) {
    asked.emplace_back(n);
    return files.read(n);
  });
  ASSERT_TRUE(via_loader);
  // d1 is handed over as bytes, so just its bases are requested, the nearest first.
  EXPECT_EQ(asked, (std::vector<std::string>{"d0", "base.ge"}));
}

// A delta chain reads each header, decodes the base, and only then unpacks the delta, so it holds
// one unpacked delta at a time; a base already on the chain is refused at once.
TEST(PgdDelta, ChainLoadsTheBaseFirstAndRefusesRepeats) {
  test::MemoryFileSource files;
  files.add("base.ge", tg::ge_raw(0, 4, 3, base_pixels()));
  const Bytes delta = delta_of(0, 0, 2, 2, 32);
  // The file passed to the decoder has no name there, so it cannot be recognised as its own base
  // at first. It is loaded once under the name "self.pgd", and the repeat is found when that copy
  // names "self.pgd" again.
  files.add("self.pgd", tg::pgd_file(true, 0, 0, 2, 2, 32, "self.pgd", delta));
  // Starting from x, the names collected are y, z and x; x then asks for y, which is already on
  // the list. The loop thus ends after three loads instead of running on to the depth limit.
  files.add("x", tg::pgd_file(true, 0, 0, 2, 2, 32, "y", delta));
  files.add("y", tg::pgd_file(true, 0, 0, 2, 2, 32, "z", delta));
  files.add("z", tg::pgd_file(true, 0, 0, 2, 2, 32, "x", delta));
  // The two spellings count as one name: the kind of slash, a doubled slash and letter case do not
  // matter. The error quotes the name as the repeating header spells it.
  files.add("a", tg::pgd_file(true, 0, 0, 2, 2, 32, "sub\\B", delta));
  files.add("sub/b", tg::pgd_file(true, 0, 0, 2, 2, 32, "SUB//b", delta));
  // d1 over d0 over the base, d1's payload cut short: both bases are loaded before its payload
  // is unpacked.
  files.add("d0", tg::pgd_file(false, 0, 0, 2, 2, 32, "base.ge", delta));
  Bytes d1 = tg::pgd_file(false, 0, 0, 2, 2, 32, "d0", delta);
  // Keeps the 56-byte header and two bytes of payload, so the header can be read but unpacking
  // must fail.
  d1.resize(58);
  // A rectangle the base cannot hold fails before its (cut) payload is unpacked.
  Bytes too_big = tg::pgd_file(false, 0, 0, 8, 8, 32, "base.ge", Bytes(8 * 8 * 4));
  too_big.resize(58);
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::string> asked;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"itself", *files.read("self.pgd"), {"self.pgd"},
       "invalid image format (decode_pgd_delta): PGD delta chain repeats base image 'self.pgd'"},
      {"a loop of three", *files.read("x"), {"y", "z", "x"},
       "invalid image format (decode_pgd_delta): PGD delta chain repeats base image 'y'"},
      {"the same name in other slashes and case", *files.read("a"), {"sub\\B"},
       "invalid image format (decode_pgd_delta): PGD delta chain repeats base image 'SUB//b'"},
      {"payload after the bases", d1, {"d0", "base.ge"}, nullptr},
      {"rectangle before the payload", too_big, {"base.ge"},
       "invalid image format (PgdDelta::apply_onto): delta rect (0,0) 8x8 exceeds base 4x3"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    auto r = decode_image_with_loader(c.file, [&](std::string_view n) {
      asked.emplace_back(n);
      return files.read(n);
    });
    ASSERT_FALSE(r) << c.name;
    // Compares order and number of the requests as well as the names, so a base loaded twice, or
    // loaded before a check that should have refused it, fails here.
    EXPECT_EQ(asked, c.asked) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(r.error().fmt(), c.text) << c.name;
    } else {
      // The context names the unpacking step. Together with the recorded names it shows that both
      // bases were fetched before the cut payload was touched.
      EXPECT_EQ(r.error().context(), "lzss_modern") << c.name << ": " << r.error().fmt();
    }
  }
}

TEST(PgdDelta, ApplyOnto) {
  const Bytes base = base_pixels();
  auto make_base = [&] { return *ImageSurface::from_rgba(4, 3, base); };
  // XOR twice restores; 24-bit keeps alpha; 32-bit changes it.
  for (unsigned bpp : {24u, 32u}) {
    auto parsed = decode_pgd_delta(tg::pgd_file(false, 2, 1, 2, 2, static_cast<std::uint16_t>(bpp), "b",
                                                delta_of(2, 1, 2, 2, bpp, 9)));
    ASSERT_TRUE(parsed) << parsed.error().fmt();
    ImageSurface s = make_base();
    ASSERT_TRUE(parsed->apply_onto(s));  // ends on the right and bottom edges
    EXPECT_NE(s.pixels, base);
    bool alpha_same = true;
    // Alpha is every fourth byte, starting at index 3. A 24-bit delta has no byte for it, while a
    // 32-bit one does.
    for (std::size_t i = 3; i < base.size(); i += 4) alpha_same &= s.pixels[i] == base[i];
    EXPECT_EQ(alpha_same, bpp == 24);
    // Pixel (2, 1): red ^= delta byte 2.
    const std::size_t at = (1 * 4 + 2) * 4;
    // The delta stores blue first and the surface red first, so the outer channels cross over:
    // surface byte 24 (red) takes delta byte 2, and byte 26 (blue) takes delta byte 0.
    EXPECT_EQ(s.pixels[at], base[at] ^ parsed->pixels[2]);
    EXPECT_EQ(s.pixels[at + 2], base[at + 2] ^ parsed->pixels[0]);
    ASSERT_TRUE(parsed->apply_onto(s));
    EXPECT_EQ(s.pixels, base);
  }
  // Rect checks; the base is untouched on error.
  PgdDelta d;
  d.x = 10, d.y = 20, d.w = 30, d.h = 40, d.bpp = 24;
  // All bits set, so that even one pixel applied before the refusal would alter the base. The
  // rectangle ends at 40 x 60, past 32 x 48 on both axes.
  d.pixels.assign(30 * 40 * 3, 0xFF);
  ImageSurface small = ImageSurface::filled(32, 48, 0x11223344);
  const Bytes before = small.pixels;
  auto st = d.apply_onto(small);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().fmt(), "invalid image format (PgdDelta::apply_onto): delta rect (10,20) 30x40 exceeds base 32x48");
  EXPECT_EQ(small.pixels, before);
  // Exactly as large as the far corner of the rectangle, 10 + 30 by 20 + 40; an end equal to the
  // side is still inside.
  ImageSurface fits = ImageSurface::filled(40, 60, 0);
  EXPECT_TRUE(d.apply_onto(fits));
  // u16 sums do not wrap.
  d.x = 65535, d.w = 2;
  d.pixels.assign(2 * 40 * 3, 0);
  // 65535 + 2 is 65537, which in 16 bits would be 1 and seem to fit a width of 40. The vertical
  // end is still 60 and the buffer has the right length, so the horizontal sum is the sole reason
  // to refuse.
  EXPECT_FALSE(d.apply_onto(fits));
}

TEST(PgdDelta, ParseCases) {
  // w = 0 needs a base and returns it unchanged, as PGD3.
  test::MemoryFileSource files;
  files.add("b.ge", tg::ge_raw(0, 4, 3, base_pixels()));
  // An empty rectangle changes no pixel but does not excuse the file from having a base, since the
  // picture returned is the base's.
  auto r = decode_image_with_provider(tg::pgd_file(true, 0, 0, 0, 0, 24, "b.ge", {}), files);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->format, ImageFormat::pgd3());
  EXPECT_EQ(r->surface.pixels, base_pixels());

  // Name of 34 bytes without NUL, and a cp932 name.
  const std::string long_name(34, 'n');
  auto p = decode_pgd_delta(tg::pgd_file(false, 0, 0, 1, 1, 24, long_name, Bytes(3)));
  ASSERT_TRUE(p);
  // With no NUL to end it, the name takes all 34 bytes; the reader must neither drop the last one
  // nor read further.
  EXPECT_EQ(p->base_name, long_name);
  p = decode_pgd_delta(tg::pgd_file(false, 0, 0, 1, 1, 24, "\x82\xA0.ge", Bytes(3)));
  ASSERT_TRUE(p);
  // The two cp932 bytes 82 A0 come out as the three UTF-8 bytes E3 81 82, so the parsed name can
  // be longer than the stored one.
  EXPECT_EQ(p->base_name, "\xE3\x81\x82.ge");  // HIRAGANA A
  EXPECT_FALSE(p->is_pgd3);

  Bytes short55 = tg::pgd_file(true, 0, 0, 1, 1, 24, "b", Bytes(3));
  short55.resize(55);
  Bytes bad_magic = tg::pgd_file(true, 0, 0, 1, 1, 24, "b", Bytes(3));
  // The parser is called directly here and checks the magic itself. Through decode_image the same
  // bytes would not be taken for a PGD at all.
  bad_magic[1] = 'X';
  const std::vector<std::pair<Bytes, const char*>> errors = {
      {short55, "invalid image format (decode_pgd_delta): PGD2/PGD3 header too short (55 < 56)"},
      {bad_magic, "invalid image format (decode_pgd_delta): missing PGD2/PGD3 magic"},
      {tg::pgd_file(true, 0, 0, 1, 1, 16, "b", Bytes(3)),
       "invalid image format (unfilter_rows): unsupported bpp=16 (expected 24 or 32)"},
  };
  for (const auto& [bytes, text] : errors) {
    // The three faults are met at different stages: length first, then the magic, while a depth of
    // 16 is reported by the row unfiltering and not by the header check.
    auto e = decode_pgd_delta(bytes);
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().fmt(), text);
  }
}

}  // namespace
}  // namespace quibrel::gfx
