// Sprite calls that change a layer's pixels: the route each result takes back to its layer, the
// fills, single pixels, channel copies and masks, transparency removal, blurs, blits, parts from
// files and the merge list, with coordinates at the i32 limits.
#include <gtest/gtest.h>

#include <climits>

#include "gfx_call_harness.h"
#include "quibrel-engine/gfx_sys/image_lookup.h"
#include "quibrel-gfx/filters.h"
#include "quibrel-gfx/fx.h"
#include "quibrel-gfx/image_compare.h"

namespace quibrel {
namespace {

using C = SyscallControl;
using test::GfxCall;
using test::GfxHarness;
using test::state_digest;
using gfx::ImageSurface;

const C kDone = C::continue_void();

// The picture "pic", 8 x 6: red 10x + 1, green 20y + 2, blue 7x + 11y; alpha 0 in column 7, else
// 255, 225 or 195 by row.
std::uint32_t pic_argb(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t a = x == 7 ? 0 : 255 - 30 * (y % 3);
  return gfx::rgba8_to_argb({static_cast<std::uint8_t>(10 * x + 1), static_cast<std::uint8_t>(20 * y + 2),
                             static_cast<std::uint8_t>(7 * x + 11 * y), static_cast<std::uint8_t>(a)});
}
ImageSurface pic_surface() {
  ImageSurface s = ImageSurface::filled(8, 6, 0);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) s.set_pixel(x, y, gfx::argb_to_pixel(pic_argb(x, y)));
  }
  return s;
}
// The picture "mask", 4 x 4: opaque, blue 64x + 16y (x 0..3), red 200, green 100.
ImageSurface mask_surface() {
  ImageSurface s = ImageSurface::filled(4, 4, 0);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      s.set_pixel(x, y, gfx::pack_pixel(200, 100, static_cast<std::uint8_t>(64 * x + 16 * y), 255));
    }
  }
  return s;
}

test::Bytes png_of(const ImageSurface& s) {
  auto png = gfx::encode_png_rgba(s);
  EXPECT_TRUE(png);
  return png ? *png : test::Bytes{};
}

// FILE.DAT: 0 "pic", 1 "mask", 2 a green colour picture, 3 a missing file. TEXT.DAT: 0 "hello".
GfxCall call(std::string_view name, std::vector<std::int32_t> args, std::string_view era = "2") {
  return GfxCall{name, std::move(args), era, {"pic", "mask", "#FF00FF00", "missing"}, {"hello"}};
}

// Layer 1 shows "pic" at (5, 6) with what a script sets on a sprite; layer 2 shows "mask" at
// (20, 10). Both pictures come from the image cache.
void scene(GfxHarness& h) {
  h.files.add("pic.png", png_of(pic_surface()));
  h.files.add("mask.png", png_of(mask_surface()));
  h.gfx.set_layer_image(1, "pic", 5, 6, 1000, true, &h.files);
  h.gfx.set_layer_image(2, "mask", 20, 10, 1100, true, &h.files);
  gfx::Sprite& s = h.gfx.compositor.sprites.at(h.layer(1).sprite_id);
  s.scale_x = 2;
  s.scale_y = 3;
  s.src_clip = gfx::ClipRect{0, 0, 6, 5};
  s.dst_clip = gfx::ClipRect{1, 1, 30, 30};
  s.pivot_x = 4;
  s.rotation_steps = 2;
  s.blend = gfx::BlendMode::Add;
  s.color = gfx::Rgba8{10, 20, 30, 200};
  s.flip_x = true;
}

const ImageSurface& shown(GfxHarness& h, std::int32_t layer) { return *h.sprite(layer)->image(); }

bool in_rect(const LayerRect& r, std::int64_t x, std::int64_t y) {
  return x >= r.x && x < std::int64_t{r.x} + r.width && y >= r.y && y < std::int64_t{r.y} + r.height;
}

// Every pixel of layer 1's 8 x 6 picture is want(x, y).
template <class F>
void expect_pixels(GfxHarness& h, F&& want) {
  const ImageSurface& img = shown(h, 1);
  ASSERT_EQ(img.width, 8u);
  ASSERT_EQ(img.height, 6u);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) ASSERT_EQ(test::argb_at(img, x, y), want(x, y)) << x << "," << y;
  }
}

std::vector<std::uint64_t> cache_hashes(const GfxState& g) {
  std::vector<std::uint64_t> out;
  for (const auto& [name, entry] : g.image_cache) out.push_back(test::tg::pixel_hash(entry.image->pixels));
  return out;
}

enum class Route { Replace, Reinsert, Filtered };

struct RouteCase {
  std::string_view name;
  std::vector<std::int32_t> args;
  Route route;
};

TEST(SpritePixels, EachResultReachesItsLayerByItsRouteAndTheCacheStaysUnchanged) {
  const std::vector<RouteCase> cases = {
      {"sp_paint", {1, static_cast<std::int32_t>(0xFF0000FF)}, Route::Replace},
      {"sp_paint", {1, static_cast<std::int32_t>(0xFF0000FF), 1, 1, 2, 2}, Route::Replace},
      {"sys_03_5d", {1, 0, 0, 2, 2, -1}, Route::Replace},
      {"sp_boxfill", {1, 0, 0, 2, 2, -1}, Route::Replace},
      {"sp_circle_fill", {1, 3, 3, 2, -1}, Route::Replace},
      {"sp_set_pixel", {1, 1, 1, -1}, Route::Reinsert},
      {"sp_channel_copy", {1, 0, 0, 4, 4, 0, 1, 0, 0, 2}, Route::Replace},
      {"sp_alpha_copy", {1, 2, 0, 0}, Route::Replace},
      {"sp_set_mask", {1, 1, 0, 0, 0, 0}, Route::Filtered},
      {"sp_apply_alpha_mask", {1, 2, 0, 0, 0, 0}, Route::Filtered},
      {"sp_delete_no_alpha", {1, 0, 0, 0, 0, 200}, Route::Replace},
      {"sp_delete_no_alpha255", {1, 0, 0, 0, 0}, Route::Replace},
      {"03:3f", {1, 0, 0, 0, 0, 3}, Route::Reinsert},
      {"03:47", {1, 3}, Route::Reinsert},
      {"sp_motionblur", {1, 0, 10}, Route::Replace},
      {"sp_swirl_blur", {1, 0, 0, 10}, Route::Replace},
      {"sp_bitblt", {1, 2, 1, 1, 0, 0, 0, 0, 1}, Route::Replace},
      {"sp_stretch_blt", {1, 2, 0, 0, 3, 3, 0, 0, 0, 0, 0}, Route::Replace},
      {"sp_mix_file_to_sprite", {1, 0, 0, 0, 0, 1, 0, 0, 3}, Route::Replace},
      {"sp_bitblt_file", {1, 0, 0, 0, 0, 1, 0, 0, 3}, Route::Replace},
      {"sys_03_54", {1}, Route::Replace},
      {"sp_text", {1, 0, 0, 0}, Route::Replace},
      {"draw_text", {1, 0, 0, 0}, Route::Replace},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    h.gfx.merge_list = {2};
    const std::vector<std::uint64_t> hashes = cache_hashes(h.gfx);
    ASSERT_EQ(hashes.size(), 2u);
    const gfx::SharedSurface old_source = h.sprite(1)->source;
    const std::uint32_t id = h.layer(1).sprite_id;
    const std::uint64_t generation = h.gfx.compositor.generation;
    EXPECT_EQ(h.call(call(c.name, c.args)), kDone);
    const gfx::Sprite& s = *h.sprite(1);
    EXPECT_EQ(s.id, id);
    EXPECT_GT(h.gfx.compositor.generation, generation);
    // Kept by every route: the position, visibility and colour.
    EXPECT_EQ(s.x, 5.0f);
    EXPECT_EQ(s.y, 6.0f);
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.color, (gfx::Rgba8{10, 20, 30, 200}));
    switch (c.route) {
      case Route::Replace:
      case Route::Filtered: {
        // The transform, clips and blend stay.
        EXPECT_EQ(s.scale_x, 2.0f);
        EXPECT_EQ(s.scale_y, 3.0f);
        EXPECT_EQ(s.src_clip, (gfx::ClipRect{0, 0, 6, 5}));
        EXPECT_EQ(s.dst_clip, (gfx::ClipRect{1, 1, 30, 30}));
        EXPECT_EQ(s.pivot_x, 4.0f);
        EXPECT_EQ(s.rotation_steps, 2);
        EXPECT_EQ(s.blend, gfx::BlendMode::Add);
        EXPECT_TRUE(s.flip_x);
        if (c.route == Route::Replace) {
          EXPECT_NE(s.source, old_source);
          EXPECT_EQ(s.filtered, nullptr);
        } else {
          EXPECT_EQ(s.source, old_source);
          EXPECT_NE(s.filtered, nullptr);
        }
        break;
      }
      case Route::Reinsert:
        // Everything else starts again.
        EXPECT_NE(s.source, old_source);
        EXPECT_EQ(s.scale_x, 1.0f);
        EXPECT_FALSE(s.src_clip);
        EXPECT_FALSE(s.dst_clip);
        EXPECT_EQ(s.pivot_x, 0.0f);
        EXPECT_EQ(s.rotation_steps, 0);
        EXPECT_EQ(s.blend, gfx::BlendMode::Alpha);
        EXPECT_FALSE(s.flip_x);
        EXPECT_EQ(s.priority, 1000);
        break;
    }
    EXPECT_EQ(cache_hashes(h.gfx), hashes);
  }
}

// ---- fills ----

TEST(SpritePixels, PaintOnAMissingLayerMakesAScreenSizedCanvas) {
  GfxHarness h(64, 48);
  EXPECT_EQ(h.call(call("sp_paint", {3, static_cast<std::int32_t>(0xFF0000FF)})), kDone);
  const Layer& l = h.layer(3);
  EXPECT_EQ(l.created_canvas, (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
  EXPECT_FALSE(l.visible);
  EXPECT_EQ(l.priority, 1000);
  const ImageSurface& img = shown(h, 3);
  ASSERT_EQ(img.width, 64u);
  // Opaque blue, stored R, G, B, A.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    ASSERT_EQ((test::Bytes{img.pixels.begin() + i, img.pixels.begin() + i + 4}), (test::Bytes{0, 0, 255, 255})) << i;
  }
  // With a rectangle in a later era, the canvas is the rectangle's size.
  h.call(call("sp_paint", {4, -1, 0, 0, 5, 3}));
  EXPECT_EQ(h.layer(4).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{5, 3}));
  EXPECT_EQ(test::argb_at(shown(h, 4), 4, 2), 0xFFFFFFFFu);
  // A default priority set by the script goes to the canvas.
  h.gfx.default_priority = 321;
  h.call(call("sys_03_5d", {5}));
  EXPECT_EQ(h.layer(5).priority, 321);
  EXPECT_EQ(h.layer(5).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
}

struct FillCase {
  std::string_view name;
  std::vector<std::int32_t> args;
  std::string_view era;
  std::optional<LayerRect> region;  // none: the whole picture
  std::uint32_t argb;
};

TEST(SpritePixels, FillsPaintTheirRegionInTheirArgumentLayout) {
  const std::int32_t red = static_cast<std::int32_t>(0xFFFF0000u);
  const std::vector<FillCase> cases = {
      {"sp_paint", {1, red}, "2", std::nullopt, 0xFFFF0000u},
      {"sp_paint", {1, red, 1, 2, 3, 2}, "2", LayerRect{1, 2, 3, 2}, 0xFFFF0000u},
      {"sp_paint", {1, red, 1, 2, 3, 2}, "3b", LayerRect{1, 2, 3, 2}, 0xFFFF0000u},
      // The early eras, five arguments, or a size below 1: the whole picture.
      {"sp_paint", {1, red, 1, 2, 3, 2}, "1", std::nullopt, 0xFFFF0000u},
      {"sp_paint", {1, red, 1, 2, 3}, "2", std::nullopt, 0xFFFF0000u},
      {"sp_paint", {1, red, 1, 2, 0, 2}, "2", std::nullopt, 0xFFFF0000u},
      // The rectangle first, the colour as a5 (0 with five arguments); fewer than five: all 0.
      {"sys_03_5d", {1, 2, 1, 4, 3, red}, "2", LayerRect{2, 1, 4, 3}, 0xFFFF0000u},
      {"sys_03_5d", {1, 2, 1, 4, 3, red}, "1", LayerRect{2, 1, 4, 3}, 0xFFFF0000u},
      {"sys_03_5d", {1, 2, 1, 4, 3}, "2", LayerRect{2, 1, 4, 3}, 0},
      {"sys_03_5d", {1, 2, 1, 4}, "2", std::nullopt, 0},
      {"sys_03_5d", {1, 2, 1, 0, 3, red}, "2", std::nullopt, 0xFFFF0000u},
      {"sp_boxfill", {1, 2, 1, 4, 3, red}, "2", LayerRect{2, 1, 4, 3}, 0xFFFF0000u},
      {"sp_boxfill", {1, -2, -1, 4, 3, red}, "2", LayerRect{0, 0, 2, 2}, 0xFFFF0000u},
      {"sp_boxfill", {1, 6, 4, 9, 9, red}, "2", LayerRect{6, 4, 2, 2}, 0xFFFF0000u},
      {"sp_boxfill", {1, 8, 0, 9, 9, red}, "2", LayerRect{0, 0, 0, 0}, 0xFFFF0000u},
      {"sp_boxfill", {1, INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX, red}, "2", LayerRect{0, 0, 0, 0}, 0},
      {"sp_boxfill", {1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, red}, "2", LayerRect{0, 0, 0, 0}, 0},
      {"sp_boxfill", {1, INT32_MIN + 5, 0, INT32_MAX, INT32_MAX, red}, "2", LayerRect{0, 0, 4, 6}, 0xFFFF0000u},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} era {}", c.name, fmt::join(c.args, ", "), c.era));
    GfxHarness h(64, 48);
    scene(h);
    EXPECT_EQ(h.call(call(c.name, c.args, c.era)), kDone);
    expect_pixels(h, [&](std::uint32_t x, std::uint32_t y) {
      return !c.region || in_rect(*c.region, x, y) ? c.argb : pic_argb(x, y);
    });
  }
}

TEST(SpritePixels, AWholeFillDropsTheLayersTextsAndAPartialOneKeepsThem) {
  GfxHarness h(64, 48);
  scene(h);
  h.call(call("draw_text", {1, 0, 0, 0}));
  ASSERT_EQ(h.layer(1).texts.size(), 1u);
  h.call(call("sp_boxfill", {1, 1, 1, 2, 2, -1}));
  EXPECT_EQ(h.layer(1).texts.size(), 1u);
  h.call(call("sp_boxfill", {1, 8, 6, 2, 2, -1}));  // nothing inside
  EXPECT_EQ(h.layer(1).texts.size(), 1u);
  // A rectangle that covers the picture paints all of it: nothing drawn before is left.
  h.call(call("sp_boxfill", {1, -1, -1, 20, 20, -1}));
  EXPECT_TRUE(h.layer(1).texts.empty());
  h.call(call("draw_text", {1, 0, 0, 0}));
  h.call(call("sp_paint", {1, -1}));
  EXPECT_TRUE(h.layer(1).texts.empty());
}

TEST(SpritePixels, FillLayerMakesNoCanvasPastThePictureBudget) {
  GfxHarness h(64, 48);
  const std::string before = state_digest(h.gfx);
  h.gfx.fill_layer(9, 0xFFFFFFFFu, LayerRect{0, 0, INT32_MAX, INT32_MAX});
  EXPECT_EQ(state_digest(h.gfx), before);
  h.gfx.fill_layer(9, 0xFFFFFFFFu, LayerRect{0, 0, 8192, 8193});
  EXPECT_FALSE(h.gfx.layers.contains(9));
  // Sides below 1 count as 1.
  h.gfx.fill_layer(9, 0xFFFFFFFFu, LayerRect{0, 0, -4, 0});
  EXPECT_EQ(h.layer(9).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

TEST(SpritePixels, CircleFill) {
  struct Case {
    std::vector<std::int32_t> args;
    std::function<bool(std::int64_t, std::int64_t)> inside;
  };
  const std::vector<Case> cases = {
      {{1, 3, 2, 0, -1}, [](std::int64_t x, std::int64_t y) { return x == 3 && y == 2; }},
      {{1, 3, 2, -5, -1}, [](std::int64_t x, std::int64_t y) { return x == 3 && y == 2; }},
      {{1, 3, 3, 2, -1}, [](std::int64_t x, std::int64_t y) { return (x - 3) * (x - 3) + (y - 3) * (y - 3) <= 4; }},
      {{1, -1, 0, 2, -1}, [](std::int64_t x, std::int64_t y) { return (x + 1) * (x + 1) + y * y <= 4; }},
      {{1, 9, 2, 2, -1}, [](std::int64_t x, std::int64_t y) { return (x - 9) * (x - 9) + (y - 2) * (y - 2) <= 4; }},
      // At the i32 limits: far away, and a radius that reaches the picture from far away.
      {{1, INT32_MIN, INT32_MIN, INT32_MAX, -1}, [](std::int64_t, std::int64_t) { return false; }},
      {{1, INT32_MAX, INT32_MAX, INT32_MAX, -1}, [](std::int64_t, std::int64_t) { return false; }},
      {{1, INT32_MAX, 0, INT32_MAX, -1},
       [](std::int64_t x, std::int64_t y) {
         const std::int64_t dx = x - INT32_MAX;
         return dx * dx + y * y <= std::int64_t{INT32_MAX} * INT32_MAX;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    EXPECT_EQ(h.call(call("sp_circle_fill", c.args)), kDone);
    expect_pixels(h, [&](std::uint32_t x, std::uint32_t y) { return c.inside(x, y) ? 0xFFFFFFFFu : pic_argb(x, y); });
  }
  // The colour is ARGB: 0x80112233 is stored 0x11, 0x22, 0x33, 0x80.
  GfxHarness h(64, 48);
  scene(h);
  h.call(call("sp_circle_fill", {1, 0, 0, 0, static_cast<std::int32_t>(0x80112233u)}));
  EXPECT_EQ((test::Bytes{shown(h, 1).pixels.begin(), shown(h, 1).pixels.begin() + 4}), (test::Bytes{0x11, 0x22, 0x33, 0x80}));
}

// ---- single pixels ----

TEST(SpritePixels, GetPixelReadsTheDisplayedPictureAsArgb) {
  GfxHarness h(64, 48);
  scene(h);
  // Stored R, G, B, A: alpha in the top byte, then red, green, and blue lowest.
  EXPECT_EQ(h.call(call("sp_get_pixel", {1, 3, 4})), C::return_value(static_cast<std::int32_t>(pic_argb(3, 4))));
  EXPECT_EQ(pic_argb(3, 4), 0xE11F5241u);
  EXPECT_EQ(h.call(call("sp_get_pixel", {1, 7, 5})), C::return_value(static_cast<std::int32_t>(pic_argb(7, 5))));
  for (const auto& [x, y] : std::vector<std::pair<std::int32_t, std::int32_t>>{
           {-1, 0}, {0, -1}, {8, 0}, {0, 6}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 0}}) {
    EXPECT_EQ(h.call(call("sp_get_pixel", {1, x, y})), C::return_value(0)) << x << "," << y;
  }
  EXPECT_EQ(h.call(call("sp_get_pixel", {9, 0, 0})), C::return_value(0));
  // A layer whose sprite is gone.
  h.gfx.compositor.remove_sprite(h.layer(2).sprite_id);
  EXPECT_EQ(h.call(call("sp_get_pixel", {2, 0, 0})), C::return_value(0));
  // The filtered picture is the one shown.
  h.call(call("sp_set_mask", {1, 1, 0, 0, 0, 0}));
  const std::uint32_t masked = test::argb_at(*h.sprite(1)->filtered, 1, 1);
  EXPECT_NE(masked, pic_argb(1, 1));
  EXPECT_EQ(h.call(call("sp_get_pixel", {1, 1, 1})), C::return_value(static_cast<std::int32_t>(masked)));
  // Reading changes nothing.
  const std::string before = state_digest(h.gfx);
  h.call(call("sp_get_pixel", {1, 1, 1}));
  EXPECT_EQ(state_digest(h.gfx), before);
}

TEST(SpritePixels, SetPixelWritesOnePixelInsideOnly) {
  GfxHarness h(64, 48);
  scene(h);
  h.call(call("sp_set_pixel", {1, 7, 5, static_cast<std::int32_t>(0x80112233u)}));
  EXPECT_EQ(test::argb_at(shown(h, 1), 7, 5), 0x80112233u);
  EXPECT_EQ(test::argb_at(shown(h, 1), 6, 5), pic_argb(6, 5));
  // Outside the picture nothing is written (the copy is re-inserted all the same).
  for (const auto& [x, y] : std::vector<std::pair<std::int32_t, std::int32_t>>{{8, 0}, {0, 6}, {INT32_MAX, INT32_MAX}}) {
    const test::Bytes before = shown(h, 1).pixels;
    h.call(call("sp_set_pixel", {1, x, y, -1}));
    EXPECT_EQ(shown(h, 1).pixels, before) << x << "," << y;
  }
}

// ---- channels, alpha and masks ----

TEST(SpritePixels, ChannelCopy) {
  struct Case {
    std::vector<std::int32_t> args;  // dst, dx, dy, w, h, dst channel, src, sx, sy, src channel
    std::size_t to, from;            // byte indexes
    std::int64_t dx, dy, w, h, sx, sy;
  };
  const std::vector<Case> cases = {
      // Alpha to alpha (channels 3 and 7), red into blue (2 and 0), blue into green.
      {{1, 0, 0, 4, 4, 3, 2, 0, 0, 7}, 3, 3, 0, 0, 4, 4, 0, 0},
      {{1, 1, 1, 3, 2, 0, 2, 0, 1, 2}, 2, 0, 1, 1, 3, 2, 0, 1},
      {{1, 2, 0, 8, 8, 1, 2, 0, 0, 0}, 1, 2, 2, 0, 8, 8, 0, 0},
      {{1, 0, 0, 4, 4, -9, 2, 0, 0, 1}, 3, 1, 0, 0, 4, 4, 0, 0},
      // Clipped against both pictures, and at the i32 limits.
      {{1, -2, -1, 4, 4, 0, 2, 0, 0, 2}, 2, 0, -2, -1, 4, 4, 0, 0},
      {{1, 6, 4, 4, 4, 0, 2, -1, -1, 2}, 2, 0, 6, 4, 4, 4, -1, -1},
      {{1, 0, 0, INT32_MAX, INT32_MAX, 0, 2, 0, 0, 2}, 2, 0, 0, 0, INT32_MAX, INT32_MAX, 0, 0},
      {{1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 2, 0, 0, 2}, 2, 0, INT32_MIN, INT32_MIN, INT32_MAX,
       INT32_MAX, 0, 0},
      {{1, INT32_MAX, 0, 4, 4, 0, 2, INT32_MAX, 0, 2}, 2, 0, INT32_MAX, 0, 4, 4, INT32_MAX, 0},
      {{1, 0, 0, 0, 4, 0, 2, 0, 0, 2}, 2, 0, 0, 0, 0, 4, 0, 0},
  };
  const ImageSurface src = mask_surface();
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    EXPECT_EQ(h.call(call("sp_channel_copy", c.args)), kDone);
    ImageSurface want = pic_surface();
    // Only the first few rows and columns can land inside the 8 x 6 picture.
    for (std::int64_t i = 0; i < c.h && i <= 16; ++i) {
      for (std::int64_t j = 0; j < c.w && j <= 16; ++j) {
        const std::int64_t x = c.dx + j, y = c.dy + i, sx = c.sx + j, sy = c.sy + i;
        if (x < 0 || y < 0 || sx < 0 || sy < 0 || x >= 8 || y >= 6 || sx >= 4 || sy >= 4) continue;
        want.row(static_cast<std::uint32_t>(y))[x * 4 + static_cast<std::int64_t>(c.to)] =
            src.row(static_cast<std::uint32_t>(sy))[sx * 4 + static_cast<std::int64_t>(c.from)];
      }
    }
    EXPECT_TRUE(test::tg::rgba_equal(shown(h, 1).pixels, want.pixels, 8, 6, "channel_copy"));
  }
  // A layer into itself reads the picture as it was before the call.
  GfxHarness h(64, 48);
  scene(h);
  h.call(call("sp_channel_copy", {1, 1, 0, 7, 1, 2, 1, 0, 0, 2}));
  for (std::uint32_t x = 1; x < 8; ++x) {
    EXPECT_EQ(shown(h, 1).row(0)[x * 4], static_cast<std::uint8_t>(10 * (x - 1) + 1)) << x;
  }
}

TEST(SpritePixels, AlphaCopyAndMasksScaleAlphaByTheMasksBlue) {
  // alpha' = alpha * blue >> 8 under the mask; the mask's blue is 64x + 16y.
  const auto scaled = [](std::uint32_t x, std::uint32_t y, std::int64_t mx, std::int64_t my) {
    const std::uint32_t a = pic_argb(x, y) >> 24;
    return (pic_argb(x, y) & 0xFFFFFFu) | ((a * static_cast<std::uint32_t>(64 * mx + 16 * my)) >> 8) << 24;
  };
  struct Case {
    std::string_view name;
    std::vector<std::int32_t> args;
    std::int64_t x, y, w, h, sx, sy;  // the rectangle and where the mask is read
  };
  const std::vector<Case> cases = {
      // The mask's full size at (a2, a3), read from (0, 0).
      {"sp_alpha_copy", {1, 2, 2, 1}, 2, 1, 4, 4, 0, 0},
      {"sp_alpha_copy", {1, 2, -1, -2}, -1, -2, 4, 4, 0, 0},
      {"sp_set_mask", {1, 1, 1, 1, 0, 0}, 1, 1, 4, 4, 0, 0},
      {"sp_set_mask", {1, 1, 1, 1, 1, 2}, 1, 1, 4, 4, 1, 2},
      // a6 and a7 only when given and at least 1.
      {"sp_set_mask", {1, 1, 0, 0, 0, 0, 2}, 0, 0, 2, 4, 0, 0},
      {"sp_set_mask", {1, 1, 0, 0, 0, 0, 2, 1}, 0, 0, 2, 1, 0, 0},
      {"sp_set_mask", {1, 1, 0, 0, 0, 0, 0, 1}, 0, 0, 4, 1, 0, 0},
      {"sp_set_mask", {1, 1, 0, 0, 0, 0, INT32_MAX, INT32_MAX}, 0, 0, INT32_MAX, INT32_MAX, 0, 0},
      {"sp_apply_alpha_mask", {1, 2, 3, 2, 0, 0}, 3, 2, 4, 4, 0, 0},
      {"sp_apply_alpha_mask", {1, 2, 3, 2, 1, 1, 2, 2}, 3, 2, 2, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    EXPECT_EQ(h.call(call(c.name, c.args)), kDone);
    expect_pixels(h, [&](std::uint32_t x, std::uint32_t y) {
      const std::int64_t mx = c.sx + (x - c.x), my = c.sy + (y - c.y);
      const bool in = x >= c.x && y >= c.y && x - c.x < c.w && y - c.y < c.h && mx >= 0 && my >= 0 && mx < 4 && my < 4;
      return in ? scaled(x, y, mx, my) : pic_argb(x, y);
    });
  }
}

TEST(SpritePixels, DeleteNoAlphaThresholds) {
  struct Case {
    std::string_view name;
    std::vector<std::int32_t> args;
    std::uint32_t threshold;
    LayerRect rect;
  };
  const std::vector<Case> cases = {
      // 0x46 clears everything not fully opaque; 0x44 with five arguments only the transparent.
      {"sp_delete_no_alpha255", {1, 0, 0, 0, 0, 0}, 254, {0, 0, 8, 6}},
      {"sp_delete_no_alpha", {1, 0, 0, 0, 0}, 0, {0, 0, 8, 6}},
      {"sp_delete_no_alpha", {1, 0, 0, 0, 0, 225}, 225, {0, 0, 8, 6}},
      {"sp_delete_no_alpha", {1, 0, 0, 0, 0, 300}, 255, {0, 0, 8, 6}},
      {"sp_delete_no_alpha", {1, 0, 0, 0, 0, -3}, 0, {0, 0, 8, 6}},
      {"sp_delete_no_alpha255", {1, 5, 1, 2, 3}, 254, {5, 1, 2, 3}},
      {"sp_delete_no_alpha255", {1, -1, -1, 3, 3}, 254, {0, 0, 2, 2}},
      {"sp_delete_no_alpha255", {1, 6, 0, 0, 2}, 254, {6, 0, 2, 2}},
      {"sp_delete_no_alpha255", {1, INT32_MAX, 0, INT32_MAX, 2}, 254, {0, 0, 0, 0}},
      {"sp_delete_no_alpha255", {1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 254, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    EXPECT_EQ(h.call(call(c.name, c.args)), kDone);
    expect_pixels(h, [&](std::uint32_t x, std::uint32_t y) {
      return in_rect(c.rect, x, y) && (pic_argb(x, y) >> 24) <= c.threshold ? 0u : pic_argb(x, y);
    });
  }
}

// ---- blurs ----

TEST(SpritePixels, BoxBlurRadius) {
  struct Case {
    std::string_view name;
    std::vector<std::int32_t> args;
    std::uint8_t radius;
  };
  const std::vector<Case> cases = {
      {"03:47", {1, 20}, 8}, {"03:47", {1, 3}, 3}, {"03:47", {1}, 1}, {"03:47", {1, 0}, 1}, {"03:47", {1, INT32_MIN}, 1},
      {"03:3f", {1, 0, 0, 0, 0, 5}, 5}, {"03:3f", {1, 0, 0, 0, 0}, 1}, {"03:3f", {1, 7}, 1}, {"03:3f", {1, 0, 0, 0, 0, 9}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    h.call(call(c.name, c.args));
    ImageSurface want = pic_surface();
    gfx::box_blur(want.pixels, 8, 6, c.radius);
    EXPECT_TRUE(test::tg::rgba_equal(shown(h, 1).pixels, want.pixels, 8, 6, "box_blur"));
  }
}

TEST(SpritePixels, MotionAndSwirlBlurStrengths) {
  struct Case {
    std::string_view name;
    std::vector<std::int32_t> args;
    float strength;
  };
  const std::vector<Case> cases = {
      {"sp_motionblur", {1, 0, 200}, 0.25f},          {"sp_motionblur", {1, 0, -7}, 0.035f},
      {"sp_motionblur", {1, 0, 3, -9}, 0.045f},       {"sp_motionblur", {1, 99}, 0.005f},
      {"sp_motionblur", {1, 0, 0, 0}, 0.005f},        {"sp_motionblur", {1, 0, INT32_MIN, 2}, 0.25f},
      {"sp_swirl_blur", {1, 0, 0}, 0.004f},           {"sp_swirl_blur", {1, 50, 50, 10}, 0.04f},
      {"sp_swirl_blur", {1, 0, 0, -100}, 0.2f},       {"sp_swirl_blur", {1, 0, 0, INT32_MIN}, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    h.call(call(c.name, c.args));
    const ImageSurface src = pic_surface();
    const std::vector<std::uint8_t> want = gfx::zoom_blur(src.pixels, 8, 6, 8, 0.5f, 0.5f, c.strength);
    EXPECT_TRUE(test::tg::rgba_equal(shown(h, 1).pixels, want, 8, 6, "zoom_blur"));
    EXPECT_EQ(shown(h, 1).width, 8u);
  }
}

// ---- blits ----

TEST(SpritePixels, BitbltCopiesALayerIntoAnotherWithItsMode) {
  GfxHarness h(64, 48);
  scene(h);
  // Into a missing layer: a canvas that holds the rectangle at its place.
  h.call(call("sp_bitblt", {9, 2, 3, 4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.layer(9).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{7, 8}));
  EXPECT_EQ(test::argb_at(shown(h, 9), 3, 4), gfx::pixel_to_argb(*mask_surface().pixel(0, 0)));
  EXPECT_EQ(test::argb_at(shown(h, 9), 2, 4), 0u);
  // Modes: 0 to 4 as given, negative ones 0, above 4 alpha. A transparent source pixel (column
  // 7 of pic) replaces in mode 0 and leaves the destination in mode 1.
  struct Case {
    std::int32_t mode;
    bool replaced;
  };
  for (const Case& c : {Case{0, true}, Case{-4, true}, Case{1, false}, Case{5, false}, Case{INT32_MAX, false}}) {
    GfxHarness g(64, 48);
    scene(g);
    g.call(call("sp_bitblt", {2, 1, 0, 0, 7, 0, 1, 1, c.mode}));
    EXPECT_EQ(test::argb_at(shown(g, 2), 0, 0), c.replaced ? pic_argb(7, 0) : gfx::pixel_to_argb(*mask_surface().pixel(0, 0)))
        << c.mode;
  }
  // At the i32 limits nothing lands inside.
  GfxHarness g(64, 48);
  scene(g);
  const test::Bytes before = shown(g, 2).pixels;
  g.call(call("sp_bitblt", {2, 1, INT32_MAX, INT32_MAX, 0, 0, INT32_MAX, INT32_MAX, 0}));
  g.call(call("sp_bitblt", {2, 1, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0}));
  EXPECT_EQ(shown(g, 2).pixels, before);
}

TEST(SpritePixels, StretchBltScalesTheSourceRectangle) {
  const ImageSurface pic = pic_surface();
  struct Case {
    std::vector<std::int32_t> args;  // dst, src, dx, dy, dw, dh, sx, sy, sw, sh, mode
    std::int64_t sx, sy;
    std::uint32_t sw, sh, dw, dh;
  };
  const std::vector<Case> cases = {
      // sw, sh of 0: the whole source.
      {{2, 1, 0, 0, 16, 12, 0, 0, 0, 0, 0}, 0, 0, 8, 6, 16, 12},
      {{2, 1, 0, 0, 3, 2, 2, 1, 4, 3, 0}, 2, 1, 4, 3, 3, 2},
      {{2, 1, 0, 0, 4, 4, -2, -2, 4, 4, 0}, -2, -2, 4, 4, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    EXPECT_EQ(h.call(call("sp_stretch_blt", c.args)), kDone);
    ImageSurface cut = ImageSurface::filled(c.sw, c.sh, 0);
    blit_clipped(cut, pic, 0, 0, static_cast<std::int32_t>(c.sx), static_cast<std::int32_t>(c.sy),
                 static_cast<std::int32_t>(c.sw), static_cast<std::int32_t>(c.sh), gfx::BlendMode::Replace);
    const auto scaled = gfx::resize_rgba(cut.pixels, c.sw, c.sh, c.dw, c.dh);
    ImageSurface want = mask_surface();
    blit_clipped(want, *ImageSurface::from_rgba(c.dw, c.dh, scaled), 0, 0, 0, 0, static_cast<std::int32_t>(c.dw),
                 static_cast<std::int32_t>(c.dh), gfx::BlendMode::Replace);
    EXPECT_TRUE(test::tg::rgba_equal(shown(h, 2).pixels, want.pixels, 4, 4, "stretch_blt"));
  }
  // A scaled size or a cut past the picture budget is not made; nothing changes.
  for (const std::vector<std::int32_t>& args :
       {std::vector<std::int32_t>{2, 1, 0, 0, INT32_MAX, INT32_MAX, 0, 0, 0, 0, 0},
        std::vector<std::int32_t>{2, 1, 0, 0, 8193, 8192, 0, 0, 0, 0, 0},
        std::vector<std::int32_t>{2, 1, 0, 0, 4, 4, 0, 0, INT32_MAX, INT32_MAX, 0},
        std::vector<std::int32_t>{9, 1, 0, 0, 4, 4, 0, 0, 8192, 8193, 0}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, ", ")));
    GfxHarness h(64, 48);
    scene(h);
    const std::string before = state_digest(h.gfx);
    EXPECT_EQ(h.call(call("sp_stretch_blt", args)), kDone);
    EXPECT_EQ(state_digest(h.gfx), before);
  }
}

TEST(SpritePixels, PartsFromFilesGoToTheirSlot) {
  GfxHarness h(64, 48);
  scene(h);
  // 0x38 copies file 1 (mask) into slot 3 at (1, 1); 0x1F blends over it in slot 5.
  h.call(call("sp_bitblt_file", {1, 1, 1, 2, 2, 1, 1, 1, 3}));
  ASSERT_TRUE(h.gfx.parts.at(1).parts[3]);
  const LayerPart& p = *h.gfx.parts.at(1).parts[3];
  EXPECT_EQ(std::tuple(p.dst_x, p.dst_y, p.src_x, p.src_y, p.width, p.height, p.mode), std::tuple(1, 1, 1, 1, 2, 2, 0));
  EXPECT_EQ(test::argb_at(shown(h, 1), 1, 1), gfx::pixel_to_argb(*mask_surface().pixel(1, 1)));
  h.call(call("sp_mix_file_to_sprite", {1, 0, 0, 0, 0, 1, 0, 0, 5}));
  EXPECT_EQ(h.gfx.parts.at(1).parts[5]->mode, 1);
  // Slot 8 or the no-file operand: nothing.
  std::string before = state_digest(h.gfx);
  h.call(call("sp_mix_file_to_sprite", {1, 0, 0, 0, 0, 1, 0, 0, 8}));
  h.call(call("sp_bitblt_file", {1, 0, 0, 0, 0, 0x0FFFFFFF, 0, 0, 0}));
  EXPECT_EQ(state_digest(h.gfx), before);
  // Fewer than six arguments: FILE.DAT entry 0 into slot 0.
  h.call(call("sp_bitblt_file", {1, 5, 4, 1, 1}));
  ASSERT_TRUE(h.gfx.parts.at(1).parts[0]);
  EXPECT_EQ(h.gfx.parts.at(1).parts[0]->image->width, 8u);
  EXPECT_EQ(h.gfx.parts.at(1).parts[0]->dst_x, 5);
  EXPECT_EQ(test::argb_at(shown(h, 1), 5, 4), pic_argb(0, 0));
}

// ---- the merge list ----

TEST(SpritePixels, MergeListDrawsTheListedLayersAtTheirScreenPositions) {
  GfxHarness h(64, 48);
  scene(h);
  // Layer 3: the green colour picture cut to 2 x 2, at (2.5, 0.4) on the screen.
  h.files.add("g2.png", test::solid_png(2, 2, 0xFF00FF00));
  h.gfx.set_layer_image(3, "g2", 0, 0, 1000, true, &h.files);
  h.layer(3).x = 2.5f;
  h.layer(3).y = 0.4f;
  h.call(call("sys_03_53", {1}));
  h.call(call("sys_03_53", {99}));
  h.call(call("sys_03_53", {3}));
  h.call(call("sys_03_53", {}));
  EXPECT_EQ(h.gfx.merge_list, (std::vector<std::int32_t>{1, 99, 3, 0}));
  EXPECT_EQ(h.call(call("sys_03_54", {1})), kDone);
  // Layer 3 lands at (3, 0) of layer 1's picture (not relative to layer 1 at (5, 6)); layer 1
  // itself and the missing 99 and 0 are skipped.
  expect_pixels(h, [](std::uint32_t x, std::uint32_t y) {
    return in_rect({3, 0, 2, 2}, x, y) ? 0xFF00FF00u : pic_argb(x, y);
  });
  // The list stays until 0x52 empties it.
  EXPECT_EQ(h.gfx.merge_list.size(), 4u);
  h.call(call("sys_03_52", {}));
  EXPECT_TRUE(h.gfx.merge_list.empty());
  // The listed sprite's blend is used: Add over layer 2.
  GfxHarness g(64, 48);
  scene(g);
  g.gfx.set_layer_image(3, "#FF010203", 0, 0, 1000, true, &g.files);
  g.gfx.compositor.sprites.at(g.layer(3).sprite_id).blend = gfx::BlendMode::Add;
  g.gfx.merge_list = {3};
  g.call(call("sys_03_54", {2}));
  const gfx::Rgba8 m = gfx::unpack_pixel(*mask_surface().pixel(0, 0));
  EXPECT_EQ(test::argb_at(shown(g, 2), 0, 0), gfx::rgba8_to_argb({static_cast<std::uint8_t>(m.r + 1),
                                                                   static_cast<std::uint8_t>(m.g + 2),
                                                                   static_cast<std::uint8_t>(m.b + 3), 255}));
}

}  // namespace
}  // namespace quibrel
