// The contact sheet of quibrel-tool: thumbnails, telling a new scene from a small change, which
// frames get a tile, and where the tiles and their labels go.
#include "contact_sheet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quibrel::tool {
namespace {

using gfx::ImageSurface;

ImageSurface solid(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  // filled() takes the colour as stored: red lowest, alpha highest.
  const std::uint32_t stored = (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
  return ImageSurface::filled(w, h, stored);
}

std::uint32_t argb_at(const ImageSurface& s, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = s.row(y) + std::size_t{x} * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

TEST(ContactSheet, ThumbnailAveragesEachBox) {
  // 4 x 2: a left half of black and white rows, a right half of pure red; halved to 2 x 1.
  ImageSurface frame = solid(4, 2, 0xFFFF0000);
  for (std::uint32_t x = 0; x < 2; ++x) {
    frame.set_pixel(x, 0, 0xFF000000);
    frame.set_pixel(x, 1, 0xFFFFFFFF);
  }
  const ImageSurface t = thumbnail(frame, 2);
  ASSERT_EQ(t.width, 2u);
  ASSERT_EQ(t.height, 1u);
  EXPECT_EQ(argb_at(t, 0, 0), 0xFF808080u);  // (0 + 255) / 2, rounded
  EXPECT_EQ(argb_at(t, 1, 0), 0xFFFF0000u);
  // Never wider than the frame, never less than a pixel high, nothing from an empty frame.
  EXPECT_EQ(thumbnail(frame, 100).width, 4u);
  EXPECT_EQ(thumbnail(solid(800, 2, 0xFF000000), 200).height, 1u);
  EXPECT_TRUE(thumbnail(ImageSurface{}, 200).empty());
  EXPECT_TRUE(thumbnail(frame, 0).empty());
}

TEST(ContactSheet, NewSceneNeedsMostOfThePictureToChange) {
  const SheetFrame before{0, solid(10, 10, 0xFF204060)};
  struct Case {
    const char* what;
    ImageSurface next;
    bool new_scene;
    double change;
  };
  auto sprite = [](std::uint32_t rows) {  // the top `rows` rows turned white
    ImageSurface s = solid(10, 10, 0xFF204060);
    for (std::uint32_t y = 0; y < rows; ++y) {
      for (std::uint32_t x = 0; x < 10; ++x) s.set_pixel(x, y, 0xFFFFFFFF);
    }
    return s;
  };
  const double white = ((255 - 0x20) + (255 - 0x40) + (255 - 0x60)) / (255.0 * 3);
  const std::vector<Case> cases = {
      {"the same picture", solid(10, 10, 0xFF204060), false, 0.0},
      {"a sprite over 30% of it, the threshold", sprite(3), true, 0.3 * white},
      {"a sprite over 20%", sprite(2), false, 0.2 * white},
      {"a slight fade everywhere", solid(10, 10, 0xFF305070), false, 16.0 / 255},
      {"another background", solid(10, 10, 0xFFE0C0A0), true, (0xC0 + 0x80 + 0x40) / (255.0 * 3)},
      {"another size", solid(5, 10, 0xFF204060), true, 1.0},
  };
  for (const Case& c : cases) {
    SheetFrame next{1, c.next};
    compare_to_previous(before, next);
    EXPECT_EQ(next.new_scene, c.new_scene) << c.what;
    EXPECT_NEAR(next.change, c.change, 1e-9) << c.what;
  }
}

std::vector<SheetFrame> frames_of(std::vector<double> change, std::vector<std::size_t> scenes) {
  std::vector<SheetFrame> frames(change.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].tick = static_cast<long>(i);
    frames[i].change = change[i];
    frames[i].new_scene = i == 0;
  }
  for (const std::size_t i : scenes) frames[i].new_scene = true;
  return frames;
}

TEST(ContactSheet, PickTiles) {
  struct Case {
    const char* what;
    std::vector<SheetFrame> frames;
    std::size_t max_tiles;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"no frames", {}, 4, {}},
      {"one frame", frames_of({1}, {}), 4, {0}},
      {"as many frames as tiles: all of them, the still ones too", frames_of({1, 0, 0, 0}, {}), 4, {0, 1, 2, 3}},
      {"a limit under 2 counts as 2", frames_of({1, 0, 0}, {}), 0, {0, 2}},
      // Frames 3 to 5 change, the rest are still: the two spare tiles go to that stretch.
      {"the spare tiles follow the change", frames_of({1, 0, 0, 1, 1, 1, 0, 0, 0, 0}, {}), 4, {0, 3, 4, 9}},
      {"new scenes first", frames_of({1, .1, .1, .1, .1, .1}, {2, 4}), 4, {0, 2, 4, 5}},
      {"a new scene and the change", frames_of({1, 0, 0, 0, 0, 0, 0, 1, 1, 0}, {2}), 5, {0, 2, 7, 8, 9}},
      {"no change: only the first, the last and the scenes", frames_of({1, 0, 0, 0, 0, 0}, {3}), 5, {0, 3, 5}},
      // Ten new scenes (frames 1 to 10) and room for two of them: frames 3 and 8, spread evenly.
      {"too many new scenes", frames_of(std::vector<double>(12, 1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 4,
       {0, 3, 8, 11}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_tiles(c.frames, c.max_tiles), c.expected) << c.what;
}

// The pictures held on screen come after the new scenes and before the spread of the change.
TEST(ContactSheet, PickTilesKeepsHeldPictures) {
  // Ticks 0..11, one frame each, except that frames 3 and 7 stay for 30 ticks.
  auto held = [](std::vector<double> change, std::vector<std::size_t> scenes) {
    std::vector<SheetFrame> frames = frames_of(std::move(change), std::move(scenes));
    long tick = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      frames[i].tick = tick;
      tick += i == 3 || i == 7 ? 30 : 1;
    }
    return frames;
  };
  struct Case {
    const char* what;
    std::vector<SheetFrame> frames;
    std::size_t max_tiles;
    long hold_ticks;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"held pictures before the change", held(std::vector<double>(12, 1), {}), 5, 30, {0, 3, 6, 7, 11}},
      {"held less long than asked: only the change", held(std::vector<double>(12, 1), {}), 5, 31, {0, 3, 6, 9, 11}},
      {"a held new scene is shown once", held(std::vector<double>(12, 1), {3}), 4, 30, {0, 3, 7, 11}},
      {"more held pictures than room: spread", held(std::vector<double>(12, 1), {}), 3, 30, {0, 7, 11}},
      {"no holding asked", held({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}), 4, 0, {0, 11}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_tiles(c.frames, c.max_tiles, c.hold_ticks), c.expected) << c.what;
}

// The label strip a tile gets: `text` drawn 4 pixels in and 3 down on a 140 x 20 strip.
ImageSurface label_strip(const char* text, std::uint32_t strip, std::uint32_t ink) {
  ImageSurface s = solid(140, 20, strip);
  draw_label(s, text, 4, 3, 2, ink, 140);
  return s;
}

bool region_equals(const ImageSurface& sheet, std::uint32_t x0, std::uint32_t y0, const ImageSurface& want) {
  for (std::uint32_t y = 0; y < want.height; ++y) {
    for (std::uint32_t x = 0; x < want.width; ++x) {
      if (argb_at(sheet, x0 + x, y0 + y) != argb_at(want, x, y)) return false;
    }
  }
  return true;
}

TEST(ContactSheet, LaysOutTilesWithLabels) {
  std::vector<SheetFrame> frames = {
      {0, solid(140, 10, 0xFFFF0000), 1.0, true},
      {30, solid(140, 10, 0xFF00FF00), 0.1, false},
      {45, solid(140, 10, 0xFF0000FF), 0.1, false},
      {90, solid(140, 10, 0xFFFFFFFF), 0.1, false},  // not picked
  };
  const std::vector<std::size_t> picked = {0, 1, 2};
  const ImageSurface sheet = lay_out_sheet(frames, picked, SheetLayout{48, 2, 60.0});
  // Two columns of 140 + 4, two rows of 10 + a 20-pixel label + 4, inside a 4-pixel margin.
  ASSERT_EQ(sheet.width, 4u + 2 * 144);
  ASSERT_EQ(sheet.height, 4u + 2 * 34);
  const std::uint32_t background = 0xFF202226, plain = 0xFF34363C, scene = 0xFFE07A2E;
  EXPECT_EQ(argb_at(sheet, 0, 0), background);
  EXPECT_EQ(argb_at(sheet, 4, 4), 0xFFFF0000u);
  EXPECT_EQ(argb_at(sheet, 143, 13), 0xFFFF0000u);
  EXPECT_EQ(argb_at(sheet, 144, 4), background);  // the gap between the columns
  EXPECT_EQ(argb_at(sheet, 148, 4), 0xFF00FF00u);
  EXPECT_EQ(argb_at(sheet, 4, 38), 0xFF0000FFu);
  EXPECT_EQ(argb_at(sheet, 148, 38), background);  // no fourth tile
  // Below each tile its label, the tick and the time at 60 ticks a second; a new scene's on orange.
  EXPECT_TRUE(region_equals(sheet, 4, 14, label_strip("#0  0.00s", scene, 0xFF141414)));
  EXPECT_TRUE(region_equals(sheet, 148, 14, label_strip("#30  0.50s", plain, 0xFFE8E8E8)));
  EXPECT_TRUE(region_equals(sheet, 4, 48, label_strip("#45  0.75s", plain, 0xFFE8E8E8)));
  EXPECT_FALSE(region_equals(sheet, 4, 48, label_strip("#45  0.76s", plain, 0xFFE8E8E8)));
  EXPECT_TRUE(lay_out_sheet(frames, {}, SheetLayout{}).empty());
}

TEST(ContactSheet, LabelGlyphs) {
  // Characters 6 pixels apart at scale 1; the full stop of "#90  1.50s" (the seventh) is a 2 x 2
  // block in rows 5 and 6, columns 1 and 2.
  ImageSurface target = solid(200, 20, 0xFF000000);
  draw_label(target, "#90  1.50s", 0, 0, 1, 0xFFFFFFFF, 200);
  EXPECT_EQ(argb_at(target, 6 * 6 + 1, 5), 0xFFFFFFFFu);
  EXPECT_EQ(argb_at(target, 6 * 6 + 2, 6), 0xFFFFFFFFu);
  EXPECT_EQ(argb_at(target, 6 * 6 + 0, 5), 0xFF000000u);
  EXPECT_EQ(argb_at(target, 6 * 6 + 3, 6), 0xFF000000u);
  EXPECT_EQ(argb_at(target, 6 * 6 + 1, 4), 0xFF000000u);
  // At scale 2 a character is 10 pixels wide, 12 apart: with the right edge at 22 two of "888"
  // fit, the third is left out whole.
  auto inked = [](const ImageSurface& s, std::uint32_t x0, std::uint32_t x1) {
    for (std::uint32_t y = 0; y < s.height; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        if (argb_at(s, x, y) != 0xFF000000u) return true;
      }
    }
    return false;
  };
  ImageSurface clipped = solid(60, 20, 0xFF000000);
  draw_label(clipped, "888", 0, 0, 2, 0xFFFFFFFF, 22);
  EXPECT_TRUE(inked(clipped, 12, 22));
  EXPECT_FALSE(inked(clipped, 22, 60));
  // Unknown characters leave a blank of a character's width.
  ImageSurface blank = solid(20, 10, 0xFF000000);
  draw_label(blank, "xyz", 0, 0, 1, 0xFFFFFFFF, 20);
  EXPECT_FALSE(inked(blank, 0, 20));
}

}  // namespace
}  // namespace quibrel::tool
