/*
 * Checks how pictures, animation programs and masks are found by name, how blit_clipped blends and
 * clips pixels, and what the asset trace prints. The lookup tests fill an in-memory source, ask
 * for a name and compare the bytes that come back. Where the search order matters, RecordingFiles
 * also gives the exact sequence of exists and read calls; its logs accumulate, so they are cleared
 * between scenarios. The blit tests compare single pixels with values worked out by hand, and the
 * trace tests depend on an environment variable.
 */
#include "quibrel-engine/gfx_sys/image_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx_sys_fixture.h"
#include "quibrel-gfx/ani_assembler.h"

namespace quibrel {
namespace {

using test::Bytes;
using test::RecordingFiles;
namespace tg = test::gfx;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string read_text(const FileSource& files, std::string_view name) {
  const auto b = read_image_with_extensions(files, name, kPictureExtensions);
  return b ? std::string(b->begin(), b->end()) : "<none>";
}

using Names = std::vector<std::string>;

TEST(ImageLookup, ExtensionSearch) {
  RecordingFiles files;
  // Stored in upper case but read below as "bg01.png": the memory source ignores case.
  files.add("BG01.PNG", text_bytes("png"));
  files.add("bg01.pgd", text_bytes("pgd"));
  files.add("ev02.jpeg", text_bytes("jpeg"));
  // The folder's dot makes "dir.v2/pic" count as a dotted name, so the search below never gets as
  // far as this file.
  files.add("dir.v2/pic.png", text_bytes("dotted folder"));
  // ".pgd" comes before ".png"; only the hit is read.
  EXPECT_EQ(read_text(files, "bg01"), "pgd");
  EXPECT_EQ(files.looked_up, (Names{"bg01", "bg01.pgd"}));
  EXPECT_EQ(files.reads, (Names{"bg01.pgd"}));
  // Blanks around the name are dropped; the last extension is reached.
  files.clear_log();
  // The ideographic space U+3000 is trimmed as well as ASCII blanks.
  EXPECT_EQ(read_text(files, " \t ev02\u3000 "), "jpeg");
  EXPECT_EQ(files.looked_up,
            (Names{"ev02", "ev02.pgd", "ev02.png", "ev02.bmp", "ev02.tga", "ev02.jpg", "ev02.jpeg"}));
  // A name with a dot anywhere is tried unchanged only, also when that file is missing; a miss
  // reads the name once, so the game files record it as missing.
  files.clear_log();
  EXPECT_EQ(read_text(files, "bg01.png"), "png");
  EXPECT_EQ(read_text(files, "bg01.bmp"), "<none>");
  EXPECT_EQ(read_text(files, "dir.v2/pic"), "<none>");
  EXPECT_EQ(read_text(files, " ghost "), "<none>");
  // The three dotted names cost one lookup each; "ghost" costs seven, the bare name and six
  // extensions.
  EXPECT_EQ(files.looked_up, (Names{"bg01.png", "bg01.bmp", "dir.v2/pic", "ghost", "ghost.pgd", "ghost.png",
                                    "ghost.bmp", "ghost.tga", "ghost.jpg", "ghost.jpeg"}));
  EXPECT_EQ(files.reads, (Names{"bg01.png", "bg01.bmp", "dir.v2/pic", "ghost"}));
  // Blank names look up nothing.
  files.clear_log();
  EXPECT_EQ(read_text(files, ""), "<none>");
  // The no-break space U+00A0 also counts as blank, so nothing is left to search for.
  EXPECT_EQ(read_text(files, "  \u00A0 "), "<none>");
  EXPECT_TRUE(files.looked_up.empty());
  EXPECT_TRUE(files.reads.empty());
  // A bare file beats every extension.
  files.add("bg01", text_bytes("bare"));
  // Added last, since a bare "bg01" would win over "bg01.pgd" in the first check.
  EXPECT_EQ(read_text(files, "bg01"), "bare");
}

// The search trims the name, so " base " finds base.pgd, but the error carries the caller's text
// with its blanks.
TEST(ImageLookup, ExtensionImageLoaderKeepsTheNameAsPassed) {
  test::MemoryFileSource files;
  files.add("base.pgd", text_bytes("b"));
  ExtensionImageLoader loader(files);
  ASSERT_TRUE(loader(" base "));
  EXPECT_EQ(*loader(" base "), text_bytes("b"));
  const auto missing = loader(" gone ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::AssetNotFound);
  EXPECT_EQ(missing.error().message(), " gone ");
}

TEST(ImageLookup, DeltaBaseFoundThroughTheExtensionSearch) {
  // A PGD3 delta whose base is named without its extension.
  test::MemoryFileSource files;
  files.add("base.pgd", test::solid_ge(2, 2, 0xFF102030));
  const Bytes zero_delta(2 * 2 * 3, 0);
  // The base is named "BASE", so decoding succeeds only if the loader adds ".pgd". The delta is
  // all zeros, so the result must show the base's colour.
  files.add("delta.pgd", tg::pgd_file(true, 0, 0, 2, 2, 24, "BASE", zero_delta));
  const auto bytes = read_image_with_extensions(files, "delta", kPictureExtensions);
  ASSERT_TRUE(bytes);
  const auto decoded = gfx::decode_image_with_loader(*bytes, ExtensionImageLoader(files));
  ASSERT_TRUE(decoded) << decoded.error().fmt();
  EXPECT_EQ(test::argb_at(decoded->surface, 1, 1), 0xFF102030u);
}

// The caller passes no render mode; the loaded program reports which one fitted. "walk" is reached
// through its ".ani" extension, " fly " as a bare name after trimming.
TEST(ImageLookup, AnimationProgramFallsBackToLegacy2D) {
  tg::AniAssembler legacy(gfx::RenderMode::Legacy2D);
  legacy.move(1, 2, 0, 3).stop();
  tg::AniAssembler modern;
  modern.move(1, 2, 3, 4).stop();
  test::MemoryFileSource files;
  files.add("walk.ani", legacy.bytes());
  files.add("fly", modern.bytes());
  files.add("junk.ani", text_bytes("not a program"));
  const auto walk = load_ani_program(&files, "walk");
  ASSERT_TRUE(walk);
  EXPECT_EQ(walk->render_mode(), gfx::RenderMode::Legacy2D);
  const auto fly = load_ani_program(&files, " fly ");
  ASSERT_TRUE(fly);
  EXPECT_EQ(fly->render_mode(), gfx::RenderMode::Modern3D);
  // An unreadable program, a missing file and a null source all give nullptr, so callers cannot
  // tell them apart.
  EXPECT_EQ(load_ani_program(&files, "junk"), nullptr);
  EXPECT_EQ(load_ani_program(&files, "none"), nullptr);
  EXPECT_EQ(load_ani_program(nullptr, "walk"), nullptr);
}

TEST(ImageLookup, MaskNamesInOrder) {
  RecordingFiles files;
  // The number is padded to two digits, 5 giving "05", while 123 keeps its three.
  const Names five = {"Mask\\Mask05.bmp", "Mask05.bmp", "MASK05.BMP", "Mask\\Mask05.pgd", "Mask05.pgd"};
  EXPECT_FALSE(load_mask(&files, 5));
  EXPECT_EQ(files.looked_up, five);
  EXPECT_EQ(files.reads, (Names{"Mask\\Mask05.bmp"}));  // recorded once as missing
  files.clear_log();
  EXPECT_FALSE(load_mask(&files, 123));
  EXPECT_EQ(files.looked_up.front(), "Mask\\Mask123.bmp");
  EXPECT_FALSE(load_mask(nullptr, 5));

  // A store that tells the spellings apart: a bad "Mask05.bmp" falls through to "MASK05.BMP".
  struct CaseFiles final : RecordingFiles {
    // Compares names exactly and logs them itself; calling the base class would log each name
    // twice.
    bool exists(std::string_view name) const override {
      looked_up.emplace_back(name);
      return name == "Mask05.bmp" || name == "MASK05.BMP";
    }
    Result<std::vector<std::uint8_t>> read(std::string_view name) const override {
      reads.emplace_back(name);
      if (name == "Mask05.bmp") return text_bytes("broken");
      // GE data under a .BMP name: the mask is decoded by its content, not its extension. The
      // width of 3 checked below shows that it came from this file.
      if (name == "MASK05.BMP") return test::solid_ge(3, 2, 0xFF808080);
      return CoreError::asset_not_found(std::string(name));
    }
  } case_files;
  const auto mask = load_mask(&case_files, 5);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->width, 3u);
  EXPECT_EQ(case_files.looked_up, (Names{five[0], five[1], five[2]}));
  EXPECT_EQ(case_files.reads, (Names{"Mask05.bmp", "MASK05.BMP"}));
  // Only broken masks: none, and nothing read only to be recorded as missing.
  RecordingFiles broken;
  broken.add("Mask05.bmp", text_bytes("broken"));
  EXPECT_FALSE(load_mask(&broken, 5));
  // The memory source ignores case, so both spellings reach the same broken bytes and are read in
  // turn.
  EXPECT_EQ(broken.reads, (Names{"Mask05.bmp", "MASK05.BMP"}));
  // A mask in the Mask folder is found under the first name.
  test::MemoryFileSource folder;
  // Matches "Mask\\Mask07.bmp" although case and slash differ, so the memory source treats both as
  // equal.
  folder.add("mask/mask07.bmp", test::solid_ge(1, 1, 0xFFFFFFFF));
  EXPECT_TRUE(load_mask(&folder, 7));
}

gfx::ImageSurface one_pixel(std::uint32_t argb) { return gfx::ImageSurface::filled(1, 1, gfx::argb_to_pixel(argb)); }

TEST(BlitClipped, ModesBySourceAndDestinationAlpha) {
  using M = gfx::BlendMode;
  // Source (200, 100, 50, a) over destination (100, 200, 40, da).
  struct Case {
    M mode;
    std::uint8_t sa, da;
    std::uint32_t expected;  // ARGB
  };
  // Replace copies the source even at alpha 0; the other modes then leave the destination alone.
  // Their resulting alpha is the greater of the two, and destination alpha does not weight the
  // colour. Alpha at 128 gives (150, 150, 45); Add at 255 gives 200 + 100 = 300, capped at 255.
  // Multiply gives 200 * 100 / 255 = 78 in red whether source alpha is 128 or 255. SelfMultiply
  // ignores the source colour and squares the destination: 200 * 200 / 255 = 157.
  const Case cases[] = {
      {M::Replace, 0, 255, 0x00C86432},      {M::Replace, 128, 255, 0x80C86432},  {M::Replace, 255, 0, 0xFFC86432},
      {M::Alpha, 0, 255, 0xFF64C828},        {M::Alpha, 0, 0, 0x0064C828},        {M::Alpha, 128, 255, 0xFF96962D},
      {M::Alpha, 128, 0, 0x8096962D},        {M::Alpha, 255, 0, 0xFFC86432},      {M::Alpha, 255, 128, 0xFFC86432},
      {M::Add, 0, 255, 0xFF64C828},          {M::Add, 128, 255, 0xFFC8FA41},      {M::Add, 255, 64, 0xFFFFFF5A},
      {M::Multiply, 0, 255, 0xFF64C828},     {M::Multiply, 128, 64, 0x804E4E08},  {M::Multiply, 255, 200, 0xFF4E4E08},
      {M::SelfMultiply, 0, 255, 0xFF64C828}, {M::SelfMultiply, 128, 255, 0xFF279D06},
      {M::SelfMultiply, 255, 10, 0xFF279D06},
  };
  for (const Case& c : cases) {
    // The cast comes before the shift because a std::uint8_t would be promoted to signed int,
    // where 255 << 24 does not fit.
    gfx::ImageSurface dst = one_pixel(std::uint32_t{c.da} << 24 | 0x64C828);
    const gfx::ImageSurface src = one_pixel(std::uint32_t{c.sa} << 24 | 0xC86432);
    blit_clipped(dst, src, 0, 0, 0, 0, 1, 1, c.mode);
    EXPECT_EQ(test::argb_at(dst, 0, 0), c.expected)
        << "mode " << static_cast<int>(c.mode) << " sa " << int{c.sa} << " da " << int{c.da} << std::hex << " got "
        << test::argb_at(dst, 0, 0);
  }
}

TEST(BlitClipped, ClipsPixelByPixel) {
  // Source columns hold their index in red.
  gfx::ImageSurface src = gfx::ImageSurface::filled(40, 4, 0);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) src.row(y)[x * 4] = static_cast<std::uint8_t>(x), src.row(y)[x * 4 + 3] = 255;
  // Pixel words hold red in the lowest byte, so this is opaque red, read back as 0xFFFF0000.
  gfx::ImageSurface dst = gfx::ImageSurface::filled(16, 2, 0xFF0000FFu);
  // The target spans columns -10 to 9. Cutting the ten left of the edge moves the source start
  // from 5 to 15 as well. The height of 1 leaves row 1 untouched.
  blit_clipped(dst, src, -10, 0, 5, 0, 20, 1, gfx::BlendMode::Replace);
  for (std::uint32_t x = 0; x < 16; ++x) {
    // dst columns 0..9 take source columns 15..24; the rest is untouched.
    const std::uint32_t expected = x < 10 ? 0xFF000000u | (15 + x) << 16 : 0xFFFF0000u;
    EXPECT_EQ(test::argb_at(dst, x, 0), expected) << x;
    EXPECT_EQ(test::argb_at(dst, x, 1), 0xFFFF0000u) << x;
  }
  // Rectangles past every edge, sizes below 1 and extreme sizes change nothing or only what lies inside.
  gfx::ImageSurface before = dst;
  blit_clipped(dst, src, 0, 0, 0, 0, 0, 5, gfx::BlendMode::Replace);
  blit_clipped(dst, src, 0, 0, 0, 0, 5, -1, gfx::BlendMode::Replace);
  // Column 16 is the first one past the right edge; the next two calls likewise stop just short of
  // an overlap, above row 0 and past source column 39.
  blit_clipped(dst, src, 16, 0, 0, 0, 5, 5, gfx::BlendMode::Replace);
  blit_clipped(dst, src, 0, -2, 0, 0, 5, 2, gfx::BlendMode::Replace);
  blit_clipped(dst, src, 0, 0, 40, 0, 5, 5, gfx::BlendMode::Replace);
  // Position plus size would overflow 32-bit signed arithmetic here.
  blit_clipped(dst, src, INT32_MAX, INT32_MAX, 0, 0, INT32_MAX, INT32_MAX, gfx::BlendMode::Alpha);
  // A value outside the enumerators used above draws nothing.
  blit_clipped(dst, src, 0, 0, 0, 0, 5, 5, static_cast<gfx::BlendMode>(9));
  EXPECT_EQ(dst.pixels, before.pixels);
  blit_clipped(dst, src, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, gfx::BlendMode::Replace);
  EXPECT_EQ(dst.pixels, before.pixels);
  // Three columns and rows are cut off, so pixel (0, 0) comes from source column 3, row 3, and its
  // red is 3.
  blit_clipped(dst, src, -3, -3, 0, 0, INT32_MAX, INT32_MAX, gfx::BlendMode::Replace);
  EXPECT_EQ(test::argb_at(dst, 0, 0), 0xFF030000u);
}

// The asset trace: each case runs in a process of its own, since the variable is read once; CTest
// runs the "Set" case with QUIBREL_TRACE=0.
TEST(ImageTrace, WritesTheAssetLineWhenSet) {
  // Being set is what counts, not the value: the run with "0" expects output too.
  if (std::getenv("QUIBREL_TRACE") == nullptr) GTEST_SKIP() << "runs with QUIBREL_TRACE set";
  test::MemoryFileSource files;
  files.add("bg01.png", text_bytes("12345"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_image_with_extensions(files, "bg01", kPictureExtensions));
  EXPECT_FALSE(read_image_with_extensions(files, "gone", kPictureExtensions));
  // The line names the file actually found, extension included, and the size of its contents. The
  // miss on "gone" prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[quibrel-trace] asset bg01.png (5 bytes)\n");
}

TEST(ImageTrace, SilentWithoutTheVariable) {
  // The opposite condition to the case above, so any one environment skips exactly one of the two.
  if (std::getenv("QUIBREL_TRACE") != nullptr) GTEST_SKIP() << "runs without QUIBREL_TRACE";
  test::MemoryFileSource files;
  files.add("bg01.png", text_bytes("12345"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_image_with_extensions(files, "bg01", kPictureExtensions));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quibrel
