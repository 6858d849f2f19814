// What composing a sprite with an effect or a tone allocates: one picture-sized buffer, the
// effect's output (or the toned copy), for each such sprite and frame.
#include <gtest/gtest.h>

#include "quibrel-gfx/compositor.h"
#include "quibrel-test/alloc_counter.h"

namespace quibrel::gfx {
namespace {

TEST(FxComposition, OnePictureSizedBufferPerSprite) {
  constexpr std::uint32_t kW = 40, kH = 30;
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  const SharedSurface img = share(*ImageSurface::from_rgba(kW, kH, px));
  struct Case {
    const char* name;
    FxItem fx;
    bool toned;
  };
  FxItem wave{1, FxParam::from_float(0.3f), FxParam::from_float(0.02f), FxParam::from_float(9.0f), 0, 0};
  FxItem zoom{2, FxParam::from_float(0.5f), FxParam::from_float(0.5f), FxParam::from_float(0.2f), 8, 0};
  FxItem resize{3, FxParam::from_u32(50), FxParam::from_u32(40), FxParam{}, 0, 0};
  const Case cases[] = {
      {"tone only", FxItem{}, true},       {"raster wave", wave, false}, {"zoom blur", zoom, false},
      {"resize", resize, false},           {"raster wave and tone", wave, true},
  };
  // Helper tables and rows are far smaller than the picture.
  test::set_large_allocation_size(px.size());
  for (const Case& c : cases) {
    for (const bool transformed : {false, true}) {
      Compositor comp(64, 48);
      Sprite* s = comp.sprite_mut(comp.add_sprite(img, 0));
      s->fx = c.fx;
      if (c.toned) s->tone.gain = 1.5f;
      if (transformed) s->rotation_deg = 20, s->pivot_x = 20, s->pivot_y = 15, s->x = 30, s->y = 20;
      comp.compose();  // the first frame may set things up
      test::start_counting_allocations();
      comp.compose();
      test::stop_counting_allocations();
      EXPECT_EQ(test::counted_large_allocations(), 1u) << c.name << (transformed ? ", transformed" : "");
    }
  }
  test::set_large_allocation_size(0);
}

}  // namespace
}  // namespace quibrel::gfx
