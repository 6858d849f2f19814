// The contact sheet of a run: one picture with a labelled thumbnail of the frames where the
// picture changed, sampled so that the sheet stays readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quibrel-gfx/image.h"

namespace quibrel::tool {

struct SheetFrame {
  long tick = 0;
  gfx::ImageSurface thumb;
  double change = 1.0;       // mean channel difference to the frame before, 0..1 (the first: 1)
  bool new_scene = true;     // most of the picture changed at once (the first frame counts)
};

struct SheetLayout {
  std::size_t max_tiles = 48;
  std::uint32_t columns = 6;
  double ticks_per_second = 60.0;
  long hold_ticks = 30;  // pick_tiles: a picture held this long gets a tile
};

// A box-filtered copy `width` pixels wide (the height keeps the aspect, at least 1).
gfx::ImageSurface thumbnail(const gfx::ImageSurface& frame, std::uint32_t width);

// Fills `change` and `new_scene` of `next` from its thumbnail and the one before. A new scene is a
// frame where at least 30% of the thumbnail's pixels changed by more than 48 in some channel.
void compare_to_previous(const SheetFrame& previous, SheetFrame& next);

// The frames shown, as ascending indices: every frame when there are at most `max_tiles` (at least
// 2); else the first, the last and every new scene (when these alone are more than `max_tiles`, the
// first, the last and new scenes spread evenly among them); then, with `hold_ticks` above 0, the
// last frame of each rest, where the picture stays for at least that long (the frame on screen
// `hold_ticks` - 1 ticks later is the same one, or one whose thumbnail differs from it by a mean channel
// change under 0.002: a line typed out whose click-wait marker bobs, a choice, a title), spread
// evenly when there is not room for all; then up to `max_tiles` in all from the rest, spread evenly over the run's accumulated
// change, so that a stretch where the picture changes much gets more tiles than a still one.
std::vector<std::size_t> pick_tiles(std::span<const SheetFrame> frames, std::size_t max_tiles, long hold_ticks = 0);

// The sheet: the picked thumbnails in rows of `columns`, each with its label below ("#tick", the
// time in seconds), the label of a new scene on orange.
gfx::ImageSurface lay_out_sheet(std::span<const SheetFrame> frames, std::span<const std::size_t> picked,
                                const SheetLayout& layout);

// Draws `text` (digits, ' ', '.', ':', '#', '-', 's' and 't'; anything else as a blank) with its top
// left corner at (x, y), each dot `scale` pixels square; a character that would reach past `right`
// and those after it are left out.
void draw_label(gfx::ImageSurface& target, std::string_view text, std::int32_t x, std::int32_t y, std::uint32_t scale,
                std::uint32_t argb, std::int32_t right);

}  // namespace quibrel::tool
