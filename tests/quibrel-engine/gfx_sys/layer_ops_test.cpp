#include <gtest/gtest.h>

#include "gfx_sys_fixture.h"
#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-text/line_layout.h"

namespace quibrel {
namespace {

const gfx::Sprite& sprite_of(const GfxState& g, std::int32_t layer) {
  const gfx::Sprite* s = g.compositor.sprite(g.layers.at(layer).sprite_id);
  EXPECT_NE(s, nullptr) << layer;
  static const gfx::Sprite none;
  return s ? *s : none;
}

// A layer showing a one-colour picture, visible or waiting for the run.
void colour_layer(GfxState& g, std::int32_t layer, std::uint32_t w, std::uint32_t h, std::uint32_t argb,
                  bool visible) {
  g.layer_from_image(layer, gfx::share(gfx::ImageSurface::filled(w, h, gfx::argb_to_pixel(argb))), 1000);
  if (!visible) {
    Layer& l = g.layers.at(layer);
    l.visible = false;
    l.show_at_run = true;
    g.compositor.sprite_mut(l.sprite_id)->visible = false;
  }
}

TEST(LayerOps, PositionsNowOrAtTheRun) {
  GfxState g(64, 64);
  colour_layer(g, 1, 2, 2, 0xFFFFFFFF, false);
  colour_layer(g, 2, 2, 2, 0xFFFFFFFF, true);
  const std::uint64_t gen = g.compositor.generation;
  g.set_layer_position(1, 30, 40, false);
  EXPECT_EQ(g.layers.at(1).pending_position, (std::pair<std::int32_t, std::int32_t>{30, 40}));
  EXPECT_EQ(g.layers.at(1).x, 0.0f);
  EXPECT_EQ(sprite_of(g, 1).x, 0.0f);
  EXPECT_EQ(g.compositor.generation, gen);
  g.set_layer_position(2, 30, 40, false);
  EXPECT_EQ(g.layers.at(2).x, 30.0f);
  EXPECT_EQ(sprite_of(g, 2).y, 40.0f);
  EXPECT_GT(g.compositor.generation, gen);
  // Immediate moves a hidden layer at once and drops its pending position.
  g.set_layer_position(1, 5, 6, true);
  EXPECT_FALSE(g.layers.at(1).pending_position);
  EXPECT_EQ(sprite_of(g, 1).x, 5.0f);
  g.move_layer_by(1, -7, 4);
  EXPECT_EQ(g.layers.at(1).x, -2.0f);
  EXPECT_EQ(sprite_of(g, 1).y, 10.0f);
  g.set_layer_pivot(2, 1.5f, -2.5f);
  EXPECT_EQ(g.layers.at(2).pivot_x, 1.5f);
  EXPECT_EQ(sprite_of(g, 2).pivot_y, -2.5f);
  // Missing layers: nothing.
  g.set_layer_position(9, 1, 1, true);
  g.move_layer_by(9, 1, 1);
  g.set_layer_pivot(9, 1, 1);
  EXPECT_FALSE(g.layers.contains(9));
}

TEST(LayerOps, AlphaOfEveryScriptLayer) {
  GfxState g(64, 64);
  colour_layer(g, 1, 2, 2, 0xFFFFFFFF, true);
  colour_layer(g, 2, 2, 2, 0xFFFFFFFF, false);
  colour_layer(g, 9999, 2, 2, 0xFFFFFFFF, true);
  colour_layer(g, 10000, 2, 2, 0xFFFFFFFF, true);
  g.set_layer_alpha(-1, 128);
  EXPECT_EQ(g.layers.at(1).color_argb, 0x80FFFFFFu);
  EXPECT_EQ(sprite_of(g, 1).color.a, 128);
  EXPECT_EQ(g.layers.at(1).pending_alpha, 128);  // applied again, unchanged, at the run
  EXPECT_EQ(g.layers.at(2).color_argb, 0xFFFFFFFFu);
  EXPECT_EQ(g.layers.at(2).pending_alpha, 128);
  EXPECT_EQ(sprite_of(g, 2).color.a, 255);
  EXPECT_EQ(g.layers.at(9999).color_argb, 0x80FFFFFFu);
  EXPECT_EQ(g.layers.at(10000).color_argb, 0xFFFFFFFFu);
  EXPECT_FALSE(g.layers.at(10000).pending_alpha);
  g.set_layer_alpha(10000, 7);
  EXPECT_EQ(sprite_of(g, 10000).color.a, 7);
}

TEST(LayerOps, ChildrenFollowTheirParents) {
  GfxState g(64, 64);
  colour_layer(g, 1, 2, 2, 0xFFFFFFFF, true);
  colour_layer(g, 2, 2, 2, 0xFFFFFFFF, true);
  g.layers.at(2).parent = LayerParent{1, 10, -5, 3};
  g.layers.at(1).color_argb = 0x80FFFFFFu;
  g.set_layer_position(1, 100, 100, true);
  EXPECT_EQ(g.layers.at(2).x, 110.0f);
  EXPECT_EQ(g.layers.at(2).y, 95.0f);
  EXPECT_EQ(sprite_of(g, 2).x, 110.0f);
  EXPECT_EQ(sprite_of(g, 2).y, 95.0f);
  EXPECT_EQ(sprite_of(g, 2).color.a, 128);               // (255 * 128 + 127) / 255
  EXPECT_EQ(g.layers.at(2).color_argb, 0xFFFFFFFFu);     // the child keeps its own alpha
  // A hidden parent hides the child's sprite; the child stays visible itself.
  g.layers.at(1).visible = false;
  g.sync_children();
  EXPECT_FALSE(sprite_of(g, 2).visible);
  EXPECT_TRUE(g.layers.at(2).visible);
  // Nothing changed: no redraw.
  const std::uint64_t gen = g.compositor.generation;
  g.sync_children();
  EXPECT_EQ(g.compositor.generation, gen);
  // A missing parent keeps the child where it is.
  g.layers.at(2).parent = LayerParent{7, 1, 1, 0};
  g.set_layer_position(1, 0, 0, true);
  EXPECT_EQ(g.layers.at(2).x, 110.0f);
  // One pass: a child numbered below its parent's parent sees that parent's old position.
  colour_layer(g, 3, 2, 2, 0xFFFFFFFF, true);
  g.layers.at(2).parent = LayerParent{3, 1, 0, 0};   // 2 follows 3
  g.layers.at(3).parent = LayerParent{1, 50, 0, 0};  // 3 follows 1
  g.set_layer_position(1, 10, 0, true);
  EXPECT_EQ(g.layers.at(3).x, 60.0f);
  EXPECT_EQ(g.layers.at(2).x, 1.0f);  // 3 was still at 0 when 2 was placed
  g.sync_children();
  EXPECT_EQ(g.layers.at(2).x, 61.0f);
}

TEST(LayerOps, PartsComposeOverTheBase) {
  GfxState g(64, 64);
  colour_layer(g, 1, 4, 1, 0xFF000000, true);
  const auto red = gfx::share(gfx::ImageSurface::filled(2, 1, gfx::argb_to_pixel(0xFFFF0000)));
  const auto green = gfx::share(gfx::ImageSurface::filled(2, 1, gfx::argb_to_pixel(0xFF00FF00)));
  const auto blue = gfx::share(gfx::ImageSurface::filled(8, 8, gfx::argb_to_pixel(0xFF0000FF)));
  const auto row = [&] {
    const auto& img = *sprite_of(g, 1).source;
    std::vector<std::uint32_t> px;
    for (std::uint32_t x = 0; x < img.width; ++x) px.push_back(test::argb_at(img, x, 0));
    return px;
  };
  using Row = std::vector<std::uint32_t>;
  g.set_layer_part(1, 3, LayerPart{red, 1, 0, 0, 0, 0, 0, 0});
  g.set_layer_part(1, 0, LayerPart{green, 0, 0, 0, 0, 0, 0, 0});
  // Slot 0 is drawn first, under slot 3.
  EXPECT_EQ(row(), (Row{0xFF00FF00, 0xFFFF0000, 0xFFFF0000, 0xFF000000}));
  // Slot 3 again replaces only that part, starting from the same base; a width of 1.
  g.set_layer_part(1, 3, LayerPart{red, 2, 0, 0, 0, 1, 0, 0});
  EXPECT_EQ(row(), (Row{0xFF00FF00, 0xFF00FF00, 0xFFFF0000, 0xFF000000}));
  // Another picture on the layer starts a fresh composition on it.
  g.replace_layer_image(1, gfx::share(gfx::ImageSurface::filled(4, 1, gfx::argb_to_pixel(0xFFFFFFFF))));
  g.set_layer_part(1, 5, LayerPart{blue, 3, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(row(), (Row{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF0000FF}));
  ASSERT_TRUE(g.parts.contains(1));
  EXPECT_FALSE(g.parts.at(1).parts[0]);
  EXPECT_TRUE(g.parts.at(1).parts[5]);
  // A record whose composite was freed never matches again.
  g.parts.at(1).last_composite.reset();
  g.set_layer_part(1, 0, LayerPart{green, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(g.parts.at(1).parts[5]);
  EXPECT_EQ(row(), (Row{0xFF00FF00, 0xFF00FF00, 0xFFFFFFFF, 0xFF0000FF}));
  // Missing layers, bad slots and missing images change nothing.
  g.set_layer_part(2, 0, LayerPart{green, 0, 0, 0, 0, 0, 0, 0});
  g.set_layer_part(1, 8, LayerPart{blue, 0, 0, 0, 0, 0, 0, 0});
  g.set_layer_part(1, 1, LayerPart{});
  EXPECT_FALSE(g.parts.contains(2));
  EXPECT_EQ(row(), (Row{0xFF00FF00, 0xFF00FF00, 0xFFFFFFFF, 0xFF0000FF}));
}

TEST(LayerOps, BlitIntoLayer) {
  GfxState g(640, 480);
  const auto src = gfx::ImageSurface::filled(100, 50, gfx::argb_to_pixel(0xFF336699));
  g.last_layer = 0;
  g.blit_into_layer(7, src, 10, 20, 0, 0, 100, 50, 0);
  const Layer& l = g.layers.at(7);
  EXPECT_EQ(l.created_canvas, (std::pair<std::uint32_t, std::uint32_t>{110, 70}));
  EXPECT_FALSE(l.visible);
  EXPECT_EQ(l.priority, 1000);
  EXPECT_EQ(g.last_layer, 7);
  const gfx::Sprite& s = sprite_of(g, 7);
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(test::argb_at(*s.source, 9, 19), 0u);
  EXPECT_EQ(test::argb_at(*s.source, 10, 20), 0xFF336699u);
  EXPECT_EQ(test::argb_at(*s.source, 109, 69), 0xFF336699u);
  // Sizes below 1 mean the image's; a negative position makes a canvas of the size only.
  g.blit_into_layer(8, src, -5, 0, 0, 0, 0, -1, 0);
  EXPECT_EQ(g.layers.at(8).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{100, 50}));
  EXPECT_EQ(test::argb_at(*sprite_of(g, 8).source, 94, 0), 0xFF336699u);
  EXPECT_EQ(test::argb_at(*sprite_of(g, 8).source, 95, 0), 0u);
  // A filter in effect is baked into the pixels and dropped from the sprite.
  g.compositor.sprite_mut(g.layers.at(7).sprite_id)->set_filter(4, 0);  // negative
  const auto dot = gfx::ImageSurface::filled(1, 1, gfx::argb_to_pixel(0xFF000000));
  g.blit_into_layer(7, dot, 0, 0, 0, 0, 1, 1, 1);
  const gfx::Sprite& f = sprite_of(g, 7);
  EXPECT_FALSE(f.filtered);
  EXPECT_EQ(f.filter_mode, 0);
  EXPECT_EQ(test::argb_at(*f.source, 0, 0), 0xFF000000u);
  EXPECT_EQ(test::argb_at(*f.source, 10, 20), 0xFFCC9966u);  // the negative of 0x336699
  // A canvas beyond the picture limit is not made.
  g.blit_into_layer(9, src, INT32_MAX, INT32_MAX, 0, 0, 100, 50, 0);
  EXPECT_FALSE(g.layers.contains(9));
}

TEST(LayerOps, DrawTextLayer) {
  GfxState g(320, 240);
  test::FixedTextDrawing text;
  g.draw_text_layer(4, "abc", 4, 4, text, false);
  EXPECT_FALSE(g.layers.contains(4));
  g.draw_text_layer(4, "abc", 4, 4, text, true);
  EXPECT_EQ(text.line_widths.back(), 320);  // lines as wide as the screen
  ASSERT_TRUE(g.layers.contains(4));
  // 30 x 20 laid out, at (4, 4), with 8 more: 12 pixels larger than the text.
  EXPECT_EQ(g.layers.at(4).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{42, 32}));
  const gfx::Sprite& s = sprite_of(g, 4);
  EXPECT_EQ(test::argb_at(*s.source, 3, 3), 0u);
  EXPECT_EQ(test::argb_at(*s.source, 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(test::argb_at(*s.source, 33, 23), 0xFFFFFFFFu);
  EXPECT_EQ(test::argb_at(*s.source, 34, 24), 0u);
  ASSERT_EQ(g.layers.at(4).texts.size(), 1u);
  EXPECT_EQ(g.layers.at(4).texts[0].x, 4);
  // Texts accumulate; an existing layer is drawn into without create.
  g.draw_text_layer(4, "x", 0, 0, text, false);
  EXPECT_EQ(g.layers.at(4).texts.size(), 2u);
  EXPECT_EQ(test::argb_at(*sprite_of(g, 4).source, 0, 0), 0xFFFFFFFFu);
  // Negative positions add nothing to the canvas; huge ones saturate and make none.
  g.draw_text_layer(5, "ab", -50, -50, text, true);
  EXPECT_EQ(g.layers.at(5).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{28, 28}));
  g.draw_text_layer(6, "ab", INT32_MAX, INT32_MAX, text, true);
  EXPECT_FALSE(g.layers.contains(6));
}

TEST(LayerOps, LayerTextsKeepTheTextLibrarysLayout) {
  struct LayoutDrawing final : TextDrawing {
    LaidOutText lay_out(std::string_view, std::int32_t) override {
      auto layout = std::make_shared<text::TextLayout>();
      layout->width = 7;
      layout->height = 9;
      return LaidOutText{layout, layout->width, layout->height};
    }
    void render(gfx::ImageSurface&, const LaidOutText&, std::int32_t, std::int32_t) override {}
    TextSize measure_as_message(std::string_view) override { return {}; }
  } drawing;
  GfxState g(64, 64);
  g.draw_text_layer(1, "t", 2, 3, drawing, true);
  ASSERT_EQ(g.layers.at(1).texts.size(), 1u);
  const LayerText& t = g.layers.at(1).texts[0];
  ASSERT_NE(t.layout, nullptr);
  EXPECT_EQ(t.layout->width, 7);
  EXPECT_EQ(g.layers.at(1).created_canvas, (std::pair<std::uint32_t, std::uint32_t>{17, 20}));
}

}  // namespace
}  // namespace quibrel
