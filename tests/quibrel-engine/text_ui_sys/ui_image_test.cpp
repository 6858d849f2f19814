/*
 * Exercises the helpers that bring pictures and animations into the text window and paint them.
 * Loading is judged by the requests a recording file source has logged, so the order of names
 * tried counts as much as the result. The frame grid then decides how a loaded sheet is cut into
 * cells, and the drawing call copies a part of a picture onto the frame with a window alpha and a
 * tint. Drawing is covered three ways: chosen blends, clipping on every side, and a sweep that
 * compares each byte with a formula. One further test stores string registers from inside a
 * running VM call.
 */
#include "quibrel-engine/text_ui_sys/ui_image.h"

#include <gtest/gtest.h>

#include "quibrel-engine/text_ui_harness.h"
#include "quibrel-gfx/ani_assembler.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-test/memory_file_source.h"
#include "quibrel-test/recording_file_source.h"

namespace quibrel {
namespace {

using text_ui::FrameGrid;
using Bytes = std::vector<std::uint8_t>;

// A 24-bit BMP of one colour.
Bytes solid_bmp(std::int32_t w, std::int32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes px;
  for (std::int32_t i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, 255});
  return test::gfx::bmp_file(w, h, 24, px);
}

// The pixel size and the canvas size are set apart from each other, because the grid is worked out
// from the relation between them; the colour plays no part.
gfx::ImageSurface surface(std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch) {
  gfx::ImageSurface s = gfx::ImageSurface::filled(w, h, 0xFFFFFFFFu);
  s.canvas_width = cw;
  s.canvas_height = ch;
  return s;
}

TEST(UiImage, LoaderTriesTheNameThenFiveExtensions) {
  test::MemoryFileSource mem;
  mem.add("BG01.TGA", solid_bmp(2, 2, 10, 20, 30));  // a BMP under a TGA name still decodes
  mem.add("BG01.PNG", Bytes{'n', 'o', 't'});         // held but not a picture: passed over
  test::RecordingFileSource files(mem);
  const gfx::SharedSurface img = text_ui::load_ui_image(files, "  BG01 ");
  ASSERT_TRUE(img);
  // Colours are stored red first, so the first byte is the 10 of the picture, which shows that the
  // TGA entry was the one decoded.
  EXPECT_EQ(img->pixels[0], 10);
  // A name is read only after it is found to exist. The undecodable PNG costs one read and the
  // search goes on; after the TGA succeeds, BMP and JPG are not asked for.
  EXPECT_EQ(files.requests, (std::vector<std::string>{"exists BG01", "exists BG01.PGD", "exists BG01.PNG",
                                                      "read BG01.PNG", "exists BG01.TGA", "read BG01.TGA"}));
  // Nothing held: every candidate asked for, the name read once so that it is recorded missing.
  files.requests.clear();
  EXPECT_FALSE(text_ui::load_ui_image(files, "none"));
  EXPECT_EQ(files.requests, (std::vector<std::string>{"exists none", "exists none.PGD", "exists none.PNG",
                                                      "exists none.TGA", "exists none.BMP", "exists none.JPG",
                                                      "read none"}));
  files.requests.clear();
  // A name of blanks is empty once trimmed and ends the search before the file source is asked at
  // all.
  EXPECT_FALSE(text_ui::load_ui_image(files, "   "));
  EXPECT_TRUE(files.requests.empty());
}

TEST(UiImage, FrameGridCanvasThenShape) {
  struct Case {
    std::uint32_t w, h, cw, ch;
    FrameGrid want;
  };
  // Canvas cells come first: 200 x 200 with a 100 x 100 canvas gives 200 / 100 = 2 rows, not the
  // four cells it could hold. Without a usable canvas the longer side is divided by the shorter,
  // so 600 x 100 gives six squares. A picture with a zero side is one frame of its own size, which
  // also keeps the zero out of a division.
  const Case cases[] = {
      {300, 100, 100, 100, {3, 100, 100}},  // canvas cells in a row
      {100, 300, 100, 100, {3, 100, 100}},  // in a column
      {200, 200, 100, 100, {2, 100, 100}},  // a 2 x 2 grid: its rows
      {300, 200, 100, 50, {4, 100, 50}},    // rows of canvas height, cw within the width
      {600, 100, 0, 0, {6, 100, 100}},
      {600, 100, 600, 100, {6, 100, 100}},  // a canvas of the whole image falls to the shape
      {300, 100, 0, 0, {3, 100, 100}},
      {100, 300, 0, 0, {3, 100, 100}},
      {100, 600, 0, 0, {6, 100, 100}},
      {100, 100, 0, 0, {1, 100, 100}},
      {0, 100, 0, 0, {1, 0, 100}},
      {50, 0, 10, 10, {1, 50, 0}},
      {1000, 1, 1, 1, {255, 1, 1}},  // more cells than a byte counts: 255
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_ui::frame_grid(surface(c.w, c.h, c.cw, c.ch)), c.want) << c.w << "x" << c.h << " " << c.cw << "x" << c.ch;
  }
}

TEST(UiImage, AnimationLoaderSuffixFirstAndBothModes) {
  test::gfx::AniAssembler ani;
  ani.stop();
  const Bytes program = ani.bytes();
  test::MemoryFileSource mem;
  mem.add("walk.ani", program);
  mem.add("jump", program);
  mem.add("junk.ani", Bytes{1, 2});
  test::RecordingFileSource files(mem);
  EXPECT_TRUE(text_ui::load_ani_program(&files, "walk"));
  EXPECT_EQ(files.reads(), (std::vector<std::string>{"walk.ani"}));
  // The log is emptied so that the next comparison sees only the reads for the second name.
  files.requests.clear();
  EXPECT_TRUE(text_ui::load_ani_program(&files, "jump"));
  // The name with the suffix is not held, and it does not appear among the reads; only the bare
  // name is read.
  EXPECT_EQ(files.reads(), (std::vector<std::string>{"jump"}));
  // The file junk.ani is held, but its two bytes are no program, so the answer is empty, just as
  // for an empty name or no file source.
  EXPECT_FALSE(text_ui::load_ani_program(&files, "junk"));
  EXPECT_FALSE(text_ui::load_ani_program(&files, ""));
  EXPECT_FALSE(text_ui::load_ani_program(nullptr, "walk"));
}

TEST(UiImage, StringRegisterStoreClearsBit28AndDropsHighRegisters) {
  // A VmContext comes from a running call: store from inside one.
  std::vector<std::pair<std::int32_t, std::string>> stores = {{0x10000005, "five"}, {300, "dropped"}, {255, "last"},
                                                              {-1, "negative"}};
  FunctionSyscallHandler handler([&](VmContext& ctx) -> Result<SyscallControl> {
    for (const auto& [i, t] : stores) text_ui::store_string_register(ctx, i, t);
    return SyscallControl::continue_void();
  });
  test::TextUiHarness caller;
  // The script makes a single call, which is all that is needed to enter the handler once; the
  // handler ignores which call it was.
  caller.load({.code = "    syscall 02:0a, 0\n"});
  ASSERT_TRUE(caller.vm().run_main(kMainBudget, handler));
  const auto& regs = caller.vm().state().string_vars;
  ASSERT_EQ(regs.size(), 256u);
  EXPECT_EQ(regs[5], "five");
  EXPECT_EQ(regs[255], "last");
  // The whole array is searched because a wrong index could land anywhere: 300 cut to a byte, for
  // instance, would be register 44.
  EXPECT_EQ(std::count(regs.begin(), regs.end(), "dropped"), 0);
  EXPECT_EQ(std::count(regs.begin(), regs.end(), "negative"), 0);
}

// One blend: the alpha of the source pixels, the window alpha and the tint applied to a fixed
// colour, with the pixel expected afterwards.
struct DrawCase {
  const char* name;
  std::uint8_t src_alpha;
  std::uint8_t alpha;
  std::uint32_t tint;
  std::array<std::uint8_t, 4> want;  // the pixel at (1, 1) over grey 100 of alpha 7
};

TEST(UiImage, DrawImagePartBlendsTintsAndSkips) {
  // For the half case the opacity is (255 * 128 + 127) / 255 = 128, so red becomes (200 * 128 +
  // 100 * 127 + 127) / 255 = 150. With source alpha 127 and window alpha 1 it is (127 + 127) / 255
  // = 0, and the pixel is left alone; 128 would be the first to give 1. The half tint scales red
  // to (200 * 128 + 127) / 255 = 100 before blending.
  const DrawCase cases[] = {
      {"opaque", 255, 255, 0xFFFFFF, {200, 40, 60, 255}},
      {"source alpha 0 is skipped", 0, 255, 0xFFFFFF, {100, 100, 100, 7}},
      {"source alpha 1 blends with 1", 1, 255, 0xFFFFFF, {100, 100, 100, 255}},
      {"alpha 1 skips alpha below 128", 127, 1, 0xFFFFFF, {100, 100, 100, 7}},
      {"half", 255, 128, 0xFFFFFF, {150, 70, 80, 255}},
      {"red tint keeps red", 255, 255, 0xFF0000, {200, 0, 0, 255}},
      {"half tint", 255, 255, 0x808080, {100, 20, 30, 255}},
  };
  for (const DrawCase& c : cases) {
    gfx::ImageSurface img = gfx::ImageSurface::filled(4, 4, 0);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
      img.pixels[i] = 200, img.pixels[i + 1] = 40, img.pixels[i + 2] = 60, img.pixels[i + 3] = c.src_alpha;
    }
    Framebuffer fb(3, 3);
    // The odd alpha of 7 tells a skipped pixel from a blended one: a blend sets it to 255 even
    // where the colours round back to 100.
    for (std::size_t i = 0; i < fb.pixels.size(); i += 4) fb.pixels[i] = fb.pixels[i + 1] = fb.pixels[i + 2] = 100, fb.pixels[i + 3] = 7;
    text_ui::draw_image_part(fb, img, 0, 0, 4, 4, 0, 0, c.alpha, c.tint);
    const std::uint8_t* p = fb.row(1) + 4;
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.want) << c.name;
  }
  // 1 x 1 blend of alpha 1 with alpha 255: α = (255 + 127) / 255 = 1.
  gfx::ImageSurface one = gfx::ImageSurface::filled(1, 1, 0x01FFFFFFu);
  Framebuffer fb(1, 1);
  text_ui::draw_image_part(fb, one, 0, 0, 1, 1, 0, 0, 255, 0xFFFFFF);
  // White at opacity 1 over black gives (255 * 1 + 0 * 254 + 127) / 255 = 1 in each colour, so the
  // faintest blend still leaves a trace.
  EXPECT_EQ(fb.pixels, (Bytes{1, 1, 1, 255}));
}

TEST(UiImage, DrawImagePartClipsToThePartTheImageAndTheTarget) {
  // A 4 x 1 image of columns 10, 20, 30, 40 (red), drawn into a 6 x 1 black frame.
  gfx::ImageSurface img = gfx::ImageSurface::filled(4, 1, 0xFF000000u);
  // Each column gets its own red value, so the result shows which source column landed where, not
  // just that something was drawn.
  for (std::uint8_t x = 0; x < 4; ++x) img.pixels[x * 4u] = static_cast<std::uint8_t>(10 * (x + 1));
  struct Case {
    const char* name;
    std::int32_t sx, sy, w, h, dx, dy;
    std::array<std::uint8_t, 6> reds;
  };
  // Cutting the part on one side must shift the other side too. With a source x of -2, columns -2
  // and -1 do not exist, so 10 and 20 land at 2 and 3, not at 0 and 1. With a target x of -2 the
  // first two columns fall off and 30 and 40 land at 0 and 1. The huge destination would overflow
  // if the width were added to it in 32 bits.
  const Case cases[] = {
      {"whole", 0, 0, 4, 1, 1, 0, {0, 10, 20, 30, 40, 0}},
      {"part", 1, 0, 2, 1, 0, 0, {20, 30, 0, 0, 0, 0}},
      {"past the image", 3, 0, 5, 1, 0, 0, {40, 0, 0, 0, 0, 0}},
      {"beyond the width", 4, 0, 2, 1, 0, 0, {0, 0, 0, 0, 0, 0}},
      {"negative source", -2, 0, 4, 1, 0, 0, {0, 0, 10, 20, 0, 0}},
      {"left of the target", 0, 0, 4, 1, -2, 0, {30, 40, 0, 0, 0, 0}},
      {"right edge", 0, 0, 4, 1, 4, 0, {0, 0, 0, 0, 10, 20}},
      {"huge destination", 0, 0, 4, 1, INT32_MAX, 0, {0, 0, 0, 0, 0, 0}},
      {"below", 0, 0, 4, 1, 0, 1, {0, 0, 0, 0, 0, 0}},
      {"zero height", 0, 0, 4, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
      {"source row outside", 0, 1, 4, 1, 0, 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Framebuffer fb(6, 1);
    text_ui::draw_image_part(fb, img, c.sx, c.sy, c.w, c.h, c.dx, c.dy, 255, 0xFFFFFF);
    std::array<std::uint8_t, 6> reds{};
    for (std::size_t x = 0; x < 6; ++x) reds[x] = fb.pixels[x * 4];
    EXPECT_EQ(reds, c.reds) << c.name;
  }
  Framebuffer fb(2, 2);
  // The copy holds all four bytes of each pixel, so a draw that changed only the alpha would be
  // noticed as well.
  const Bytes before = fb.pixels;
  text_ui::draw_image_part(fb, img, 0, 0, 4, 1, 0, 0, 0, 0xFFFFFF);  // alpha 0
  text_ui::draw_image_part(fb, gfx::ImageSurface{}, 0, 0, 4, 1, 0, 0, 255, 0xFFFFFF);
  EXPECT_EQ(fb.pixels, before);
}

// Every source alpha over every destination byte, with and without a tint and under a few window
// alphas, over a row of odd width (two pixels at a time, then the last one): the formula
// o = (s[3] * alpha + 127) / 255, v = tinted ? (s * t + 127) / 255 : s,
// d = (v * o + d * (255 - o) + 127) / 255, the alpha 255 where o > 0 and kept elsewhere.
TEST(UiImage, DrawImagePartMatchesTheFormulaForEveryByte) {
  // With 255 columns a single channel misses one value: 255 - x never gives 0 and x never gives
  // 255. Red and green run in opposite directions, so between them each destination byte occurs.
  constexpr std::uint32_t kW = 255;
  // White stands for no tint. The other tint differs in each channel, so mixed-up channels would
  // show; its green of 255 leaves that channel as it was.
  for (const std::uint32_t tint : {0xFFFFFFu, 0x80FF3Fu}) {
    for (const std::uint32_t alpha : {1u, 2u, 128u, 200u, 255u}) {
      for (std::uint32_t sa = 0; sa < 256; ++sa) {
        gfx::ImageSurface img = gfx::ImageSurface::filled(kW, 1, 0);
        Framebuffer fb(kW, 1);
        for (std::uint32_t x = 0; x < kW; ++x) {
          img.set_pixel(x, 0, gfx::argb_to_pixel(sa << 24 | (x ^ 0x33) << 16 | (255 - x) << 8 | x));
          fb.pixels[x * 4] = static_cast<std::uint8_t>(255 - x);
          fb.pixels[x * 4 + 1] = static_cast<std::uint8_t>(x);
          fb.pixels[x * 4 + 2] = static_cast<std::uint8_t>(x ^ 0xC3);
          // The destination alpha varies along the row too, since it must be kept where the
          // opacity comes to 0.
          fb.pixels[x * 4 + 3] = static_cast<std::uint8_t>(x);
        }
        // The old frame is needed for the expected values and the draw overwrites it, so it is
        // copied first.
        const std::vector<std::uint8_t> before = fb.pixels;
        text_ui::draw_image_part(fb, img, 0, 0, kW, 1, 0, 0, static_cast<std::uint8_t>(alpha), tint);
        const std::uint32_t t[3] = {(tint >> 16) & 0xFF, (tint >> 8) & 0xFF, tint & 0xFF};
        // The opacity is the same along the whole row, because the source alpha and the window
        // alpha are fixed for each draw.
        const std::uint32_t o = (sa * alpha + 127) / 255;
        for (std::size_t i = 0; i < fb.pixels.size(); ++i) {
          const std::uint32_t k = i % 4;
          // This value stands for the alpha byte only. Colours are worked out below, where an
          // opacity of 0 gives (d * 255 + 127) / 255 = d, so a skipped pixel needs no case of its
          // own.
          std::uint32_t want = o == 0 ? before[i] : 255;
          if (k != 3) {
            std::uint32_t v = img.pixels[i];
            // The tint is rounded to a whole byte before the blend; doing both in one division
            // could differ by one.
            if (tint != 0xFFFFFFu) v = (v * t[k] + 127) / 255;
            want = (v * o + before[i] * (255 - o) + 127) / 255;
          }
          // An assertion that stops at the first wrong byte is used because a single fault in the
          // blend could otherwise report a great many failures.
          ASSERT_EQ(fb.pixels[i], want) << "tint " << tint << " alpha " << alpha << " source alpha " << sa << " byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quibrel
