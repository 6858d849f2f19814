/*
 * Reduces the frames of a run to a labelled picture grid. Frames are shrunk with thumbnail, and
 * compare_to_previous rates each against the one before; pick_tiles then chooses indices from
 * those ratings and the ticks, and lay_out_sheet draws the chosen frames. The ratings must
 * therefore be filled in, in frame order, before picking. Nothing is shared between calls except
 * constants, and pixels are handled as four bytes in the order red, green, blue, alpha, with rows
 * packed without gaps.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace quibrel::tool {
namespace {

using gfx::ImageSurface;

// Colours come in as 0xAARRGGBB and are stored as R, G, B, A: 0xFF202226 becomes the bytes 20 22
// 26 FF. The size is computed in size_t so that large sheets do not overflow 32 bits.
ImageSurface blank(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  ImageSurface s;
  s.width = s.canvas_width = w;
  s.height = s.canvas_height = h;
  s.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < s.pixels.size(); i += 4) {
    s.pixels[i] = static_cast<std::uint8_t>(argb >> 16);
    s.pixels[i + 1] = static_cast<std::uint8_t>(argb >> 8);
    s.pixels[i + 2] = static_cast<std::uint8_t>(argb);
    s.pixels[i + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return s;
}

// Overwrites without blending. Clipping is done in 64 bits, so x + w cannot wrap: x = -3 with w =
// 10 fills columns 0 to 6. A rectangle wholly outside leaves the loops empty.
void fill(ImageSurface& s, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + w, s.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + h, s.height);
  for (std::int64_t j = y0; j < y1; ++j) {
    for (std::int64_t i = x0; i < x1; ++i) {
      std::uint8_t* p = s.pixels.data() + (static_cast<std::size_t>(j) * s.width + static_cast<std::size_t>(i)) * 4;
      p[0] = static_cast<std::uint8_t>(argb >> 16), p[1] = static_cast<std::uint8_t>(argb >> 8);
      p[2] = static_cast<std::uint8_t>(argb), p[3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
}

// Copies `src` (opaque, as frames are) to (x, y), clipped to at most w x h and to the target.
void put(ImageSurface& dst, const ImageSurface& src, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  // The comparison before the subtraction matters because the values are unsigned: an origin
  // beyond the target would wrap to a huge width instead of giving 0.
  const std::uint32_t cw = std::min({src.width, w, dst.width > x ? dst.width - x : 0u});
  const std::uint32_t ch = std::min({src.height, h, dst.height > y ? dst.height - y : 0u});
  for (std::uint32_t j = 0; j < ch; ++j) {
    std::copy_n(src.pixels.data() + std::size_t{j} * src.width * 4, std::size_t{cw} * 4,
                dst.pixels.data() + ((std::size_t{y} + j) * dst.width + x) * 4);
  }
}

// 5 x 7 dots, one byte a row, bit 4 the leftmost dot.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}}, {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
};

constexpr std::uint32_t kLabelScale = 2;
// Seven dot rows at scale 2 are 14 pixels, plus 6 spare: 20 in all. lay_out_sheet starts the text
// 3 pixels down, which leaves 3 below it.
constexpr std::uint32_t kLabelHeight = 7 * kLabelScale + 6;
constexpr std::uint32_t kPad = 4;
constexpr std::uint32_t kBackground = 0xFF202226, kLabelPlain = 0xFF34363C, kLabelScene = 0xFFE07A2E;
constexpr std::uint32_t kTextPlain = 0xFFE8E8E8, kTextScene = 0xFF141414;

}  // namespace

// Never enlarges: the width is capped at that of the frame. A 1280x720 frame at width 320 becomes
// 320x180, each pixel the mean of a 4x4 box. An empty frame or width 0 gives an empty surface.
ImageSurface thumbnail(const ImageSurface& frame, std::uint32_t width) {
  if (frame.empty() || width == 0) return {};
  const std::uint32_t w = std::min(width, frame.width);
  const std::uint32_t h = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(std::uint64_t{frame.height} * w / frame.width));
  ImageSurface t = blank(w, h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each box ends where the next begins, so every source pixel counts once even at uneven
    // ratios: 10 columns into 4 gives the edges 0, 2, 5, 7, 10. The max keeps a box at least one
    // pixel in size, so the division by n is never by zero.
    const std::uint32_t sy0 = static_cast<std::uint32_t>(std::uint64_t{y} * frame.height / h);
    const std::uint32_t sy1 = std::max(sy0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * frame.height / h));
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t sx0 = static_cast<std::uint32_t>(std::uint64_t{x} * frame.width / w);
      const std::uint32_t sx1 = std::max(sx0 + 1, static_cast<std::uint32_t>(std::uint64_t{x + 1} * frame.width / w));
      std::uint64_t sum[4] = {};
      for (std::uint32_t sy = sy0; sy < sy1; ++sy) {
        const std::uint8_t* row = frame.pixels.data() + std::size_t{sy} * frame.width * 4;
        for (std::uint32_t sx = sx0; sx < sx1; ++sx) {
          for (int c = 0; c < 4; ++c) sum[c] += row[std::size_t{sx} * 4 + static_cast<std::size_t>(c)];
        }
      }
      const std::uint64_t n = std::uint64_t{sy1 - sy0} * (sx1 - sx0);
      std::uint8_t* p = t.pixels.data() + (std::size_t{y} * w + x) * 4;
      // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
      for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return t;
}

void compare_to_previous(const SheetFrame& previous, SheetFrame& next) {
  const ImageSurface& a = previous.thumb;
  const ImageSurface& b = next.thumb;
  // Thumbnails that cannot be compared count as a complete change. Returning here also keeps n
  // above zero for the division below.
  if (a.width != b.width || a.height != b.height || b.empty()) {
    next.change = 1.0;
    next.new_scene = true;
    return;
  }
  std::uint64_t total = 0, moved = 0;
  const std::size_t n = std::size_t{b.width} * b.height;
  for (std::size_t i = 0; i < n; ++i) {
    int most = 0;
    // Two measures over the colour channels, alpha left out. If 30 of 100 pixels move by 60 in one
    // channel, change is 1800 / 76500, about 0.024, yet new_scene is set because 30% of the pixels
    // passed 48.
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int{a.pixels[i * 4 + static_cast<std::size_t>(c)]} - b.pixels[i * 4 + static_cast<std::size_t>(c)]);
      total += static_cast<std::uint64_t>(d);
      most = std::max(most, d);
    }
    if (most > 48) ++moved;
  }
  next.change = static_cast<double>(total) / (255.0 * 3.0 * static_cast<double>(n));
  next.new_scene = static_cast<double>(moved) >= 0.3 * static_cast<double>(n);
}

namespace {

// The mean channel difference of two thumbnails, 0..1; 1 when they differ in size or are empty.
double mean_change(const ImageSurface& a, const ImageSurface& b) {
  if (a.width != b.width || a.height != b.height || a.empty()) return 1.0;
  std::uint64_t total = 0;
  const std::size_t n = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < n * 4; ++i) {
    if (i % 4 != 3) total += static_cast<std::uint64_t>(std::abs(int{a.pixels[i]} - b.pixels[i]));
  }
  return static_cast<double>(total) / (255.0 * 3.0 * static_cast<double>(n));
}

// The picture of frame i rests: the frame on screen at the hold's last tick is i itself, or one that
// differs from it only a little (a click-wait marker bobbing).
bool rests(std::span<const SheetFrame> frames, std::size_t i, long hold) {
  constexpr double kStill = 0.002;
  // Moves to the last frame inside the hold and relies on ascending ticks. With ticks 10, 20, 45
  // and hold 30, frame 0 is compared with the frame at 20. Frames in between are not looked at,
  // and at the end of the run the last frame stands in.
  std::size_t k = i;
  while (k + 1 < frames.size() && frames[k + 1].tick < frames[i].tick + hold) ++k;
  return k == i || mean_change(frames[i].thumb, frames[k].thumb) < kStill;
}

}  // namespace

std::vector<std::size_t> pick_tiles(std::span<const SheetFrame> frames, std::size_t max_tiles, long hold_ticks) {
  const std::size_t n = frames.size();
  if (n == 0) return {};
  // The first and last frame always need room; this minimum also keeps the unsigned subtractions
  // from max_tiles below from wrapping.
  max_tiles = std::max<std::size_t>(max_tiles, 2);
  if (n <= max_tiles) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    return all;
  }
  std::vector<std::size_t> scenes;
  // Leaves out both ends, which are picked anyway and would otherwise appear twice.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (frames[i].new_scene) scenes.push_back(i);
  }
  std::vector<std::size_t> picked{0, n - 1};
  if (scenes.size() + picked.size() > max_tiles) {
    const std::size_t keep = max_tiles - picked.size();
    // Takes the middle of each of keep equal sections: 10 scenes with room for 4 give the
    // positions 1, 3, 6, 8. These are distinct because there are more scenes than places. With
    // keep at 0 the loop does not run, so nothing is divided by zero.
    for (std::size_t j = 0; j < keep; ++j) picked.push_back(scenes[(2 * j + 1) * scenes.size() / (2 * keep)]);
    std::sort(picked.begin(), picked.end());
    return picked;
  }
  picked.insert(picked.end(), scenes.begin(), scenes.end());
  // The binary search below needs this order.
  std::sort(picked.begin(), picked.end());
  // The pictures held on screen (the last frame of each rest: a line typed out, not half of it),
  // those not shown already.
  std::vector<std::size_t> held;
  for (std::size_t i = 1; i + 1 < n && hold_ticks > 0; ++i) {
    // A frame qualifies when it rests and its successor does not, which is the end of a rest. The
    // last frame always rests, having none after it, so the one before it is never taken here; the
    // last is already picked.
    if (rests(frames, i, hold_ticks) && !rests(frames, i + 1, hold_ticks) &&
        !std::binary_search(picked.begin(), picked.end(), i)) {
      held.push_back(i);
    }
  }
  if (const std::size_t room = max_tiles - picked.size(); held.size() > room) {
    for (std::size_t j = 0; j < room; ++j) picked.push_back(held[(2 * j + 1) * held.size() / (2 * room)]);
    std::sort(picked.begin(), picked.end());
    return picked;
  }
  picked.insert(picked.end(), held.begin(), held.end());
  std::sort(picked.begin(), picked.end());
  // The rest by accumulated change: tile j of r goes to the first frame where the change so far
  // reaches j / (r + 1) of the whole; a frame already shown is not shown twice.
  std::vector<double> sum(n, 0.0);
  // A running total that starts at 0, leaving out the first frame's own change, which has no
  // predecessor. It never falls, as lower_bound requires.
  for (std::size_t i = 1; i < n; ++i) sum[i] = sum[i - 1] + frames[i].change;
  const std::size_t rest = max_tiles - picked.size();
  const double whole = sum[n - 1];
  std::vector<std::size_t> extra;
  // With sums 0, 1, 5, 6, 8 and three places the targets are 2, 4, 6, giving the frames 2, 2, 3. A
  // run without any change is skipped, since every target would be 0.
  for (std::size_t j = 1; j <= rest && whole > 0.0; ++j) {
    const double target = whole * static_cast<double>(j) / static_cast<double>(rest + 1);
    const auto at = static_cast<std::size_t>(std::lower_bound(sum.begin(), sum.end(), target) - sum.begin());
    if (at < n) extra.push_back(at);
  }
  std::vector<std::size_t> all;
  std::sort(extra.begin(), extra.end());
  std::set_union(picked.begin(), picked.end(), extra.begin(), extra.end(), std::back_inserter(all));
  // set_union keeps repeats that lie within one input, such as two targets reached by the same
  // frame. Dropping them, and frames already picked, can leave fewer than max_tiles.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

void draw_label(ImageSurface& target, std::string_view text, std::int32_t x, std::int32_t y, std::uint32_t scale,
                std::uint32_t argb, std::int32_t right) {
  // Five dots plus one blank column for each character. At scale 2 from x = 4 with right = 40,
  // characters start at 4, 16 and 28; the next would reach 50 and ends the label.
  const auto advance = static_cast<std::int32_t>(6 * scale);
  for (const char c : text) {
    if (std::int64_t{x} + 5 * std::int64_t{scale} > right) break;
    const Glyph* g = std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [c](const Glyph& k) { return k.c == c; });
    // A character missing from the table draws nothing but still advances, which is how spaces
    // come out.
    if (g != std::end(kGlyphs)) {
      for (std::int32_t row = 0; row < 7; ++row) {
        for (std::int32_t col = 0; col < 5; ++col) {
          if ((g->rows[row] >> (4 - col) & 1) == 0) continue;
          fill(target, x + col * static_cast<std::int32_t>(scale), y + row * static_cast<std::int32_t>(scale), scale, scale,
               argb);
        }
      }
    }
    x += advance;
  }
}

ImageSurface lay_out_sheet(std::span<const SheetFrame> frames, std::span<const std::size_t> picked,
                           const SheetLayout& layout) {
  if (picked.empty()) return {};
  std::uint32_t tw = 0, th = 0;
  // All cells take the largest picked thumbnail's size; a smaller one sits at the top left with
  // background around it.
  for (const std::size_t i : picked) tw = std::max(tw, frames[i].thumb.width), th = std::max(th, frames[i].thumb.height);
  const auto count = static_cast<std::uint32_t>(picked.size());
  // The clamp rules out division by zero and columns that would stay empty. The row count rounds
  // up: 13 tiles in 6 columns need 3 rows.
  const std::uint32_t cols = std::clamp<std::uint32_t>(layout.columns, 1, count);
  const std::uint32_t rows = (count + cols - 1) / cols;
  // One pad at the left and top, then one after each cell: 6 columns of 160 pixels make 4 + 6 *
  // 164 = 988.
  ImageSurface sheet = blank(kPad + cols * (tw + kPad), kPad + rows * (th + kLabelHeight + kPad), kBackground);
  for (std::uint32_t k = 0; k < count; ++k) {
    const SheetFrame& f = frames[picked[k]];
    const std::uint32_t x = kPad + k % cols * (tw + kPad);
    const std::uint32_t y = kPad + k / cols * (th + kLabelHeight + kPad);
    put(sheet, f.thumb, x, y, tw, th);
    fill(sheet, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y + th), tw, kLabelHeight,
         f.new_scene ? kLabelScene : kLabelPlain);
    char text[48];
    // Tick 90 at 60 ticks a second reads "#90  1.50s". A rate of 0 or less prints 0.00 instead of
    // dividing.
    std::snprintf(text, sizeof text, "#%ld  %.2fs", f.tick,
                  layout.ticks_per_second > 0 ? static_cast<double>(f.tick) / layout.ticks_per_second : 0.0);
    // The right limit is the edge of the cell, so a long label is cut there and does not run into
    // the next tile.
    draw_label(sheet, text, static_cast<std::int32_t>(x + 4), static_cast<std::int32_t>(y + th + 3), kLabelScale,
               f.new_scene ? kTextScene : kTextPlain, static_cast<std::int32_t>(x + tw));
  }
  return sheet;
}

}  // namespace quibrel::tool
