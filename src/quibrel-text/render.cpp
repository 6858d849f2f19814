/*
 * Draws laid-out text into a buffer of four-byte pixels and reports the same text, with its boxes,
 * to a recorder. render_layout decides for each placed glyph how much the reveal lets show, gets a
 * bitmap from the font manager or the icon sheet and passes it to blit_glyph. That clips the
 * bitmap and blends the effect first and the fill over it, row by row through blend_row.
 * emit_layout_blocks walks the same glyphs under the same reveal limits, but gathers UTF-8 text
 * and clusters instead of pixels.
 */
#include "quibrel-text/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "quibrel-core/pixel_blend.h"
#include "quibrel-core/rounding.h"
#include "quibrel-text/char_classes.h"
#include "quibrel-text/default_font.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

// Icons are scaled up to this side at most, like every other glyph image of the library.
constexpr std::uint32_t kMaxIconSide = 4096;

struct Offset {
  int dx;
  int dy;
};
// Offsets must stay within one pixel in each direction: blit_glyph grows its coverage buffer by
// exactly that margin, and a larger offset would write outside it.
constexpr Offset kOutline[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
constexpr Offset kShadow[] = {{1, 1}};
constexpr Offset kOutlineShadow[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {1, 1}};

std::span<const Offset> effect_offsets(TextEffect effect) {
  switch (effect) {
    case TextEffect::Outline: return kOutline;
    case TextEffect::Shadow: return kShadow;
    case TextEffect::OutlineShadow: return kOutlineShadow;
    case TextEffect::None: break;
  }
  // An empty span makes blit_glyph skip the effect pass.
  return {};
}

std::int32_t sat32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
std::int32_t sat_add(std::int32_t a, std::int32_t b) noexcept { return sat32(std::int64_t{a} + b); }

// Columns [x0, x1) and rows [y0, y1) that may be drawn.
struct Area {
  // 64-bit edges let a glyph position near the 32-bit limits be added to its size without
  // overflow.
  std::int64_t x0, y0, x1, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Area drawable_area(std::uint32_t width, std::uint32_t height, const std::optional<PixelRect>& clip) {
  Area a{0, 0, width, height};
  if (clip) {
    // A clip at x -10 with width 30 leaves the columns [0, 20). A clip with a negative or zero
    // size ends up empty, and nothing is drawn.
    a.x0 = std::max<std::int64_t>(clip->x, 0);
    a.x1 = std::min<std::int64_t>(width, sat_add(clip->x, clip->width));
    a.y0 = std::max<std::int64_t>(clip->y, 0);
    a.y1 = std::min<std::int64_t>(height, sat_add(clip->y, clip->height));
  }
  return a;
}

std::uint8_t channel(std::uint32_t color, int shift) { return static_cast<std::uint8_t>(color >> shift); }

// The EX sheet's cell `digit` at `size` pixels, or an empty bitmap.
GlyphBitmap icon_bitmap(const FontManager& fonts, std::uint8_t digit, std::uint32_t size) {
  // A missing sheet or a digit without a cell gives a bitmap of width 0, which blit_glyph ignores.
  if (!fonts.ex_font || digit >= fonts.ex_font->cells.size()) return {};
  const ExFont& sheet = *fonts.ex_font;
  const std::uint32_t side = std::max<std::uint32_t>(size, 1);
  if (side > kMaxIconSide) return {};
  GlyphBitmap g;
  // At the sheet's own cell size the coverage is copied as it is, without resampling.
  if (side == sheet.cell_size) g.coverage = sheet.cells[digit];
  else g.coverage = scale_bitmap_bilinear(sheet.cells[digit], sheet.cell_size, sheet.cell_size, side, side);
  if (g.coverage.empty()) return {};
  g.width = side;
  g.height = side;
  g.advance = static_cast<std::int32_t>(side);
  return g;
}

// How many characters of a run of `count` at reveal step `index` are shown; none when it is
// hidden.
std::optional<float> visible_run_chars(std::uint64_t index, std::uint64_t count, std::optional<float> progress,
                                       std::optional<std::size_t> max_chars, std::uint64_t& c) {
  // A run that reports no characters counts as one, so that it can still be shown and the caller
  // can divide by c.
  c = std::max<std::uint64_t>(count, 1);
  std::uint64_t v = c;
  if (max_chars) {
    const std::uint64_t m = *max_chars;
    // The comparison comes first because the difference is unsigned. For index 10, count 8 and
    // max_chars 13, v is 3; a progress of 12.5 then lowers the result to 2.5.
    if (m < index) v = 0;
    else if (m - index < c) v = m - index;
  }
  float visible = static_cast<float>(v);
  if (progress) {
    if (static_cast<float>(index) >= *progress) return std::nullopt;
    visible = std::min(visible, std::max(*progress - static_cast<float>(index), 0.0f));
  }
  if (!(visible > 0.0f)) return std::nullopt;
  return visible;
}

}  // namespace

namespace {

inline void blend_into(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t a,
                       bool opaque_target) {
  if (a == 255) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
    return;
  }
  if (opaque_target) {
    const std::uint32_t keep = 255 - a;
    p[0] = static_cast<std::uint8_t>((r * a + p[0] * keep + 127) / 255);
    p[1] = static_cast<std::uint8_t>((g * a + p[1] * keep + 127) / 255);
    p[2] = static_cast<std::uint8_t>((b * a + p[2] * keep + 127) / 255);
    p[3] = 255;
    return;
  }
  // For a target with its own alpha, the old colour is weighted by what remains of that alpha
  // under the new pixel. Over a fully transparent pixel the weight is 0 and the new colour is
  // taken unmixed.
  const std::uint32_t dst_alpha = (std::uint32_t{p[3]} * (255 - a) + 127) / 255;
  // The sum is a divisor, so `a` must not be 0. blend_glyph_pixel rejects that value, and
  // blend_row skips products that would round to it.
  const std::uint32_t sum = a + dst_alpha;
  p[0] = static_cast<std::uint8_t>((r * a + p[0] * dst_alpha + sum / 2) / sum);
  p[1] = static_cast<std::uint8_t>((g * a + p[1] * dst_alpha + sum / 2) / sum);
  p[2] = static_cast<std::uint8_t>((b * a + p[2] * dst_alpha + sum / 2) / sum);
  p[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(sum, 255));
}

// Blends `value` (a coverage, or the strongest neighbouring coverage) times `a` over the columns
// [x0, x1) of one target row. `checked`: the row may lie partly outside the pixels.
inline void blend_row(std::span<std::uint8_t> pixels, std::size_t row_start, std::int64_t x0, std::int64_t x1,
                      const std::uint8_t* values, std::uint32_t color, std::uint32_t a, bool opaque_target,
                      bool checked) {
  const std::uint8_t r = channel(color, 0), g = channel(color, 8), b = channel(color, 16);
  if (opaque_target && !checked) {
    // Without branches, two pixels at a time in 16-bit lanes: a pixel below the threshold is
    // blended with alpha 0, which leaves its colour as it is, and keeps its alpha.
    std::uint8_t* p = pixels.data() + row_start + 4 * static_cast<std::size_t>(x0);
    const std::int64_t n = x1 - x0;
    const blend::U16x8 colour = {r, g, b, 0, r, g, b, 0};
    const auto a16 = static_cast<std::uint16_t>(a);
    std::int64_t i = 0;
    for (; i + 2 <= n; i += 2, p += 8) {
      const std::uint16_t v0 = values[i], v1 = values[i + 1];
      const blend::U16x8 pa = blend::div255(blend::U16x8{v0, v0, v0, v0, v1, v1, v1, v1} * a16);
      blend::U8x8 d8;
      // The copy through memcpy lets a row start at any byte address.
      std::memcpy(&d8, p, 8);
      const blend::U16x8 d = __builtin_convertvector(d8, blend::U16x8);
      // The two weights add up to 255, so a lane holds at most 255 * 255 = 65025 and fits in 16
      // bits.
      blend::U16x8 out = blend::div255(colour * pa + d * (255 - pa));
      // The comparison gives lanes of all ones where something is drawn and zeros elsewhere; the
      // mask then picks 255 or the old alpha without a branch.
      const auto drawn = reinterpret_cast<blend::U16x8>(pa != 0);
      const blend::U16x8 alpha = (drawn & 255) | (~drawn & d);
      out = (out & ~blend::kAlphaLanes) | (alpha & blend::kAlphaLanes);
      const blend::U8x8 o8 = __builtin_convertvector(out, blend::U8x8);
      std::memcpy(p, &o8, 8);
    }
    // Takes the last pixel of an odd-width row with the same arithmetic as the pairs, so its
    // result does not depend on where the row was split.
    for (; i < n; ++i, p += 4) {
      const std::uint32_t pa = blend::div255(values[i] * a);
      const std::uint32_t keep = 255 - pa;
      p[0] = static_cast<std::uint8_t>(blend::div255(r * pa + p[0] * keep));
      p[1] = static_cast<std::uint8_t>(blend::div255(g * pa + p[1] * keep));
      p[2] = static_cast<std::uint8_t>(blend::div255(b * pa + p[2] * keep));
      p[3] = pa != 0 ? std::uint8_t{255} : p[3];
    }
    return;
  }
  for (std::int64_t px = x0; px < x1; ++px) {
    const std::uint32_t k = values[px - x0];
    // (k * a + 127) / 255 is 0 up to a product of 127 and 1 from 128 on, so nothing visible is
    // lost here.
    if (k * a < 128) continue;  // also every zero coverage
    const std::size_t index = row_start + 4 * static_cast<std::size_t>(px);
    // Testing index against the size first keeps the subtraction from wrapping around.
    if (checked && (index > pixels.size() || pixels.size() - index < 4)) continue;
    blend_into(pixels.data() + index, r, g, b, (k * a + 127) / 255, opaque_target);
  }
}

}  // namespace

// `index` is a byte offset, not a pixel number. A pixel whose four bytes do not all fit is left
// out.
void blend_glyph_pixel(std::span<std::uint8_t> pixels, std::size_t index, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b, std::uint8_t a, bool opaque_target) {
  if (a == 0 || index > pixels.size() || pixels.size() - index < 4) return;
  blend_into(pixels.data() + index, r, g, b, a, opaque_target);
}

void blit_glyph(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
                const GlyphBitmap& glyph, std::int32_t x, std::int32_t y, std::uint32_t color,
                std::uint32_t effect_color, TextEffect effect, std::uint8_t alpha, const std::optional<PixelRect>& clip,
                bool opaque_target) {
  const std::int64_t w = glyph.width, h = glyph.height;
  if (w == 0 || h == 0 || glyph.coverage.empty() || alpha == 0) return;
  // The coverage must hold h full rows of w bytes, since the loops below read it without further
  // checks: 49 bytes for a 10 by 5 glyph give 4 rows and are refused. Dividing avoids the product
  // of w and h, which may overflow.
  if (glyph.coverage.size() / static_cast<std::uint64_t>(w) < static_cast<std::uint64_t>(h)) return;
  const Area area = drawable_area(width, height, clip);
  if (area.empty()) return;
  const std::int64_t left = std::int64_t{x} + glyph.left;
  const std::int64_t top = std::int64_t{y} + glyph.top;
  const std::uint8_t* cov = glyph.coverage.data();
  // Whether the last pixel of the area lies inside the pixels; if not, each pixel is checked.
  auto needs_checks = [&](std::int64_t x1, std::int64_t y1) {
    // Byte offsets grow with the row and the column, so the end of the last row's last pixel
    // stands for the whole area. At 100 by 50 pixels and a stride of 400 that is 49 * 400 + 400 =
    // 20000.
    const std::size_t last = stride * static_cast<std::size_t>(y1 - 1) + 4 * static_cast<std::size_t>(x1);
    return last > pixels.size();
  };

  const std::span<const Offset> offsets = effect_offsets(effect);
  const std::uint32_t effect_alpha = channel(effect_color, 24);
  // Below 128 the combined alpha would round to 0, as in blend_row, so the whole pass can be left
  // out.
  if (!offsets.empty() && effect_alpha * alpha >= 128) {
    const std::uint32_t a = (effect_alpha * alpha + 127) / 255;
    const std::int64_t x0 = std::max(left - 1, area.x0), x1 = std::min(left + w + 1, area.x1);
    const std::int64_t y0 = std::max(top - 1, area.y0), y1 = std::min(top + h + 1, area.y1);
    if (x0 < x1 && y0 < y1) {
      // The strongest coverage under the effect's offsets, over the glyph box grown by one pixel:
      // each sample (sx, sy) reaches (sx + dx, sy + dy).
      const std::int64_t gw = w + 2, gh = h + 2;
      // A glyph of 88 by 88 needs 90 * 90 = 8100 bytes and stays on the stack; larger ones use the
      // heap.
      std::array<std::uint8_t, 8192> local;
      std::vector<std::uint8_t> heap;
      std::uint8_t* grown = local.data();
      if (static_cast<std::uint64_t>(gw * gh) > local.size()) {
        heap.assign(static_cast<std::size_t>(gw * gh), 0);
        grown = heap.data();
      } else {
        std::fill_n(grown, gw * gh, std::uint8_t{0});
      }
      // Taking the maximum over all offsets means each target pixel is blended once. Blending the
      // shifted copies one after another would make a translucent outline denser where they
      // overlap.
      for (const Offset& o : offsets)
        for (std::int64_t sy = 0; sy < h; ++sy) {
          const std::uint8_t* src = cov + sy * w;
          // The added 1 is the margin: sample (0, 0) under offset (-1, 0) lands in row 1, column 0
          // of the grown box.
          std::uint8_t* dst = grown + (sy + 1 + o.dy) * gw + 1 + o.dx;
          for (std::int64_t sx = 0; sx < w; ++sx) dst[sx] = std::max(dst[sx], src[sx]);
        }
      const bool checked = needs_checks(x1, y1);
      for (std::int64_t py = y0; py < y1; ++py)
        blend_row(pixels, stride * static_cast<std::size_t>(py), x0, x1,
                  grown + (py - top + 1) * gw + (x0 - left + 1), effect_color, a, opaque_target, checked);
    }
  }

  const std::uint32_t color_alpha = channel(color, 24);
  // The fill comes after the effect so that it covers it. With a transparent fill the effect alone
  // remains.
  if (color_alpha * alpha < 128) return;
  const std::uint32_t a = (color_alpha * alpha + 127) / 255;
  const std::int64_t x0 = std::max(left, area.x0), x1 = std::min(left + w, area.x1);
  const std::int64_t y0 = std::max(top, area.y0), y1 = std::min(top + h, area.y1);
  if (x0 >= x1 || y0 >= y1) return;
  const bool checked = needs_checks(x1, y1);
  // When the left side is clipped, reading starts inside the glyph row: with left at -3 and x0 at
  // 0 the first value is column 3.
  for (std::int64_t py = y0; py < y1; ++py)
    blend_row(pixels, stride * static_cast<std::size_t>(py), x0, x1, cov + (py - top) * w + (x0 - left), color, a,
              opaque_target, checked);
}

void render_layout(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::size_t stride,
                   FontManager& fonts, const TextLayout& layout, const RenderOptions& o) {
  if (o.alpha == 0 || layout.glyphs.empty()) return;
  for (const PlacedGlyph& g : layout.glyphs) {
    const std::uint64_t i = g.reveal_index;
    // Skipping instead of stopping means the glyphs need not be in reveal order.
    if (o.max_chars && i >= *o.max_chars) continue;
    const std::int32_t gx = sat_add(g.x, o.offset_x), gy = sat_add(g.y, o.offset_y);
    if (const auto* run = std::get_if<PlacedRun>(&g.content)) {
      std::uint64_t c = 1;
      // A run is rendered as one bitmap, so its characters cannot be left out singly. Instead the
      // share *v / c decides how wide a strip of it is shown.
      const std::optional<float> v = visible_run_chars(i, run->char_count, o.reveal_progress, o.max_chars, c);
      if (!v) continue;
      const GlyphBitmap bitmap = fonts.render_run(run->text, g.style, run->rtl);
      std::optional<PixelRect> clip = o.clip;
      const float cf = static_cast<float>(c);
      if (*v < cf) {
        // The strip covers the bitmap and the advance, whichever reaches further, with 2 pixels
        // more on each side so that the one-pixel effect is not cut off.
        const std::int64_t l = std::int64_t{gx} + std::min(bitmap.left, 0) - 2;
        const std::int64_t r = std::int64_t{gx} +
                               std::max(std::int64_t{bitmap.left} + bitmap.width, std::int64_t{g.advance}) + 2;
        const std::int64_t span = std::max<std::int64_t>(r - l, 1);
        // With a span of 84 and 2.5 of 8 characters, 26.25 is rounded up to 27 pixels.
        std::int64_t w = round_sat<std::int32_t>(std::ceil(static_cast<float>(span) * std::min(*v / cf, 1.0f)));
        // Right-to-left text opens from its right edge, where reading begins.
        std::int64_t x0 = run->rtl ? r - w : l;
        x0 = std::max<std::int64_t>(x0, 0);
        w = std::max<std::int64_t>(w, 1);
        PixelRect partial{sat32(x0), 0, sat32(w), sat32(height)};
        if (o.clip) {
          const PixelRect& cl = *o.clip;
          const std::int32_t right = std::min(sat_add(partial.x, partial.width), sat_add(cl.x, cl.width));
          partial.x = std::max(partial.x, cl.x);
          // If the strip and the caller's clip do not meet, the width becomes 0 and blit_glyph
          // draws nothing.
          partial.width = std::max(sat32(std::int64_t{right} - partial.x), 0);
          partial.y = std::max(cl.y, 0);
          partial.height =
              std::max(sat32(std::min<std::int64_t>(height, sat_add(cl.y, cl.height)) - std::max(cl.y, 0)), 0);
        }
        clip = partial;
      }
      // A run gets the full o.alpha: its frontier is the moving edge of the clip, not the fade
      // used for single characters below.
      blit_glyph(pixels, width, height, stride, bitmap, gx, gy, pack_color(g.color), pack_color(g.bk_color), o.effect,
                 o.alpha, clip, o.opaque_target);
      continue;
    }
    std::uint8_t a = o.alpha;
    if (o.reveal_progress) {
      const float p = *o.reveal_progress;
      if (static_cast<float>(i) >= p) continue;
      // At progress 10.75 and a fade width of 1.5, character 10 gets half of o.alpha and character
      // 9 all of it. A width near 0 skips the division, and characters appear at full strength.
      if (o.fade_chars > 0.01f)
        a = round_clamp_u8f(static_cast<float>(o.alpha) *
                            std::clamp((p - static_cast<float>(i)) / o.fade_chars, 0.0f, 1.0f));
    }
    if (a == 0) continue;
    GlyphBitmap bitmap;
    if (const auto* ch = std::get_if<PlacedChar>(&g.content)) bitmap = fonts.render_glyph(ch->cp, g.style);
    else bitmap = icon_bitmap(fonts, std::get<PlacedIcon>(g.content).digit, g.style.size);
    blit_glyph(pixels, width, height, stride, bitmap, gx, gy, pack_color(g.color), pack_color(g.bk_color), o.effect, a,
               o.clip, o.opaque_target);
  }
}

void render_layout(Framebuffer& target, FontManager& fonts, const TextLayout& layout, const RenderOptions& options) {
  render_layout(target.pixels, target.width, target.height, static_cast<std::size_t>(target.width) * 4, fonts, layout,
                options);
}

void emit_layout_blocks(TextLayoutRecorder& recorder, std::string_view block_id, LayoutRole role,
                        const TextLayout& layout, std::int32_t offset_x, std::int32_t offset_y,
                        const std::optional<PixelRect>& clip, std::optional<float> reveal_progress,
                        std::optional<std::size_t> max_chars) {
  // A canvas size of 0 in either direction turns the canvas test off; the clip still applies.
  const bool canvas = recorder.canvas_width != 0 && recorder.canvas_height != 0;
  const auto canvas_w = static_cast<float>(recorder.canvas_width);
  const auto canvas_h = static_cast<float>(recorder.canvas_height);
  auto visible = [&](float bx, float by, float bw, float bh) {
    if (canvas && (by >= canvas_h || bx >= canvas_w || by + bh <= 0.0f || bx + bw <= 0.0f)) return false;
    if (clip) {
      const auto cx = static_cast<float>(clip->x), cy = static_cast<float>(clip->y);
      const auto cr = static_cast<float>(sat_add(clip->x, clip->width));
      const auto cb = static_cast<float>(sat_add(clip->y, clip->height));
      if (!(by + bh > cy && bx + bw > cx && bx < cr && by < cb)) return false;
    }
    return true;
  };

  std::string text;
  std::vector<LayoutCluster> clusters;
  bool appended = false;
  std::uint64_t prev_line = 0;
  std::optional<char32_t> prev_char;
  auto word_break = [&](std::uint64_t line, char32_t c) {
    auto wordy = [](char32_t ch) { return ch <= 0x2FFF && is_alphanumeric(ch); };
    // Joining wrapped lines would run words together, so "hello" and "world" on two lines get a
    // space between them. Characters above 0x2FFF, among them kana and Chinese characters, get
    // none.
    if (appended && prev_line != line && prev_char && wordy(*prev_char) && wordy(c)) text.push_back(' ');
  };
  auto add_cluster = [&](std::size_t start, float bx, float by, float bw, float bh) {
    // Offsets count bytes of the UTF-8 text, end exclusive, and are capped at the 32-bit maximum.
    clusters.push_back(LayoutCluster{static_cast<std::uint32_t>(std::min<std::size_t>(start, UINT32_MAX)),
                                     static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX)), bx,
                                     by, bw, bh});
  };

  std::vector<char32_t> chars;
  std::vector<std::size_t> cluster_starts;
  for (const PlacedGlyph& g : layout.glyphs) {
    // Readings stay out, so the recorded text holds the base text alone.
    if (g.is_ruby) continue;
    if (max_chars && g.reveal_index >= *max_chars) continue;
    if (std::holds_alternative<PlacedIcon>(g.content)) continue;
    const auto bh = static_cast<float>(std::max<std::uint32_t>(g.style.size, 1));
    const auto bx = static_cast<float>(std::int64_t{g.x} + offset_x);
    const auto by = static_cast<float>(std::int64_t{g.y} + offset_y);
    if (const auto* ch = std::get_if<PlacedChar>(&g.content)) {
      if (reveal_progress && static_cast<float>(g.reveal_index) >= *reveal_progress) continue;
      const auto bw = static_cast<float>(std::max(g.advance, 1));
      if (!visible(bx, by, bw, bh)) continue;
      word_break(g.line, ch->cp);
      // Taken after word_break, so that an inserted space belongs to no cluster.
      const std::size_t start = text.size();
      append_utf8_char(text, ch->cp);
      add_cluster(start, bx, by, bw, bh);
      appended = true;
      prev_line = g.line;
      prev_char = ch->cp;
      continue;
    }
    const auto& run = std::get<PlacedRun>(g.content);
    std::uint64_t c = 1;
    const std::optional<float> v = visible_run_chars(g.reveal_index, run.char_count, reveal_progress, max_chars, c);
    if (!v) continue;
    // Clusters: a character with the marks and joiners after it; invisible format characters go.
    chars.clear();
    cluster_starts.clear();
    std::size_t pos = 0;
    // The loop relies on decode_utf8_at to move pos forward.
    while (pos < run.text.size()) {
      const char32_t cp = decode_utf8_at(run.text, pos);
      // The zero-width non-joiner and joiner are kept because they affect how their neighbours are
      // shaped.
      const bool joiner = cp == 0x200C || cp == 0x200D;
      if (is_invisible_format_char(cp) && !joiner) continue;
      // A mark at the very start has nothing to attach to and opens a cluster itself.
      if (!(joiner || is_combining_mark(cp)) || cluster_starts.empty()) cluster_starts.push_back(chars.size());
      chars.push_back(cp);
    }
    const std::size_t n = cluster_starts.size();
    if (n == 0) continue;
    const auto nf = static_cast<float>(n);
    // Converts characters to clusters: 2.5 of 8 characters over 6 clusters is 1.875, rounded up to
    // 2.
    const float shown = std::ceil(*v / static_cast<float>(c) * nf);
    const std::size_t j = shown >= nf ? n : std::max<std::size_t>(1, static_cast<std::size_t>(std::max(shown, 0.0f)));
    const auto full = static_cast<float>(std::max(g.advance, 1));
    // The advance is split evenly, so the boxes are approximate: 60 pixels over 6 clusters give 10
    // each.
    const float cw = std::max(full / nf, 1.0f);
    word_break(g.line, chars[0]);
    for (std::size_t k = 0; k < j; ++k) {
      // Right to left, cluster 0 takes the rightmost box: with those numbers it starts at bx + 50.
      const float kx = run.rtl ? bx + full - static_cast<float>(k + 1) * cw : bx + static_cast<float>(k) * cw;
      if (!visible(kx, by, cw, bh)) continue;
      const std::size_t end_char = k + 1 < n ? cluster_starts[k + 1] : chars.size();
      const std::size_t start = text.size();
      for (std::size_t q = cluster_starts[k]; q < end_char; ++q) append_utf8_char(text, chars[q]);
      add_cluster(start, kx, by, cw, bh);
      prev_char = chars[end_char - 1];
    }
    appended = true;
    prev_line = g.line;
  }
  // A block with no visible cluster is not reported to the recorder.
  if (clusters.empty()) return;
  track_text_layout(recorder, block_id, role, layout.rtl ? WritingMode::Rtl : WritingMode::Ltr, text, clusters);
}

}  // namespace quibrel::text
