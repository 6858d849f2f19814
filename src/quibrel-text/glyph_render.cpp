/*
 * Turns characters and runs of text into coverage bitmaps, and measures them. render_glyph and
 * render_run look in their cache first; on a miss a single character goes through the ordered
 * sources of render_uncached, while a run goes to the shaper and is put together from single
 * glyphs if the shaper returns nothing. The free functions do the pixel work: rasterising, bold,
 * slant and the placeholder box. A bitmap's top is counted downward from the top of the line, and
 * its advance is kept apart from the width of its ink.
 */
#include "quibrel-text/glyph_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quibrel-core/rounding.h"
#include "quibrel-text/char_classes.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/shaping.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

bool in(char32_t c, char32_t a, char32_t b) { return c >= a && c <= b; }

// Style numbers as these three tests read them: 3 and 4 are serif, 2 and 4 bold, 5 italic. A face
// of style 4 is therefore both serif and bold, and one of style 5 counts as neither.
bool is_serif(std::uint8_t s) { return s == 3 || s == 4; }
bool is_bold_face(std::uint8_t s) { return s == 2 || s == 4; }
bool is_italic_face(std::uint8_t s) { return s == 5; }

std::uint8_t style_of(const LoadedFont& f) { return f.style != 0 ? f.style : classify_font_style(f.name); }

// Matches without regard to ASCII case. Other bytes stay as they are, so a name in UTF-8 is not
// damaged by the lower-casing.
bool has_mono_keyword(std::string_view name) {
  std::string n(name);
  for (char& ch : n)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return n.find("tohaba") != std::string::npos || n.find("ume-tmo") != std::string::npos ||
         n.find("mono") != std::string::npos;
}

// Adds only what the face lacks: a style 4 face asked for bold and italic is slanted but not
// emboldened.
void apply_synthetic(GlyphBitmap& g, bool bold, bool italic, std::uint8_t face_style) {
  if (bold && !is_bold_face(face_style)) embolden_bitmap(g);
  if (italic && !is_italic_face(face_style)) slant_bitmap(g);
}

void trace_missing(char32_t c) {
  // Only the presence of the variable counts, not its value.
  if (std::getenv("QUIBREL_TRACE") == nullptr) return;
  std::fprintf(stderr, "[quibrel-trace] missing glyph U+%04X\n", static_cast<unsigned>(c));
}

// Largest side of a placeholder box; the box of a bigger size is drawn at this size.
constexpr std::int64_t kMaxPlaceholderSide = 4096;
// Largest image of a run composed character by character (the bounds of the shaped canvas).
constexpr std::int64_t kMaxRunWidth = 4096;
constexpr std::int64_t kMaxRunHeight = 512;

}  // namespace

// All ranges are inclusive. The halfwidth forms from U+FF61 to U+FFDF are left out, so
// rasterize_glyph keeps the face's own advance for halfwidth katakana.
bool is_wide_char(char32_t c) noexcept {
  return in(c, 0x1100, 0x115F) || in(c, 0x2E80, 0x303E) || in(c, 0x3041, 0x33FF) || in(c, 0x3400, 0x4DBF) ||
         in(c, 0x4E00, 0x9FFF) || in(c, 0xA000, 0xA4CF) || in(c, 0xAC00, 0xD7A3) || in(c, 0xF900, 0xFAFF) ||
         in(c, 0xFE10, 0xFE19) || in(c, 0xFE30, 0xFE6F) || in(c, 0xFF01, 0xFF60) || in(c, 0xFFE0, 0xFFE6);
}

GlyphBitmap rasterize_glyph(const RasterFace& face, std::uint16_t glyph, char32_t c, std::uint32_t size,
                            std::uint16_t font_id) {
  const RasterGlyph rg = face.render(glyph, static_cast<float>(size));
  // Stands in when the face gives no ascent or an em of 0, which would otherwise be a division by
  // zero.
  float ascent = 0.85f * static_cast<float>(size);
  if (face.ascent() && face.units_per_em() != 0)
    ascent = static_cast<float>(size) / static_cast<float>(face.units_per_em()) * static_cast<float>(*face.ascent());
  // An advance of at least 1 keeps the pen moving from one character to the next.
  std::int32_t advance = std::max<std::int32_t>(round_sat<std::int32_t>(rg.advance), 1);
  // Font ids 2, 3 and 5 keep the face's advance. For the others a wide character takes exactly the
  // size and an ASCII one at most the size: at size 20 an ASCII glyph with an advance of 23 gets
  // 20.
  if (font_id != 2 && font_id != 3 && font_id != 5) {
    const std::int32_t s = saturate_cast<std::int32_t>(static_cast<double>(size));
    if (is_wide_char(c)) advance = s;
    else if (c <= 0x7F) advance = std::min(advance, s);
  }
  GlyphBitmap g;
  g.coverage = rg.coverage;
  g.width = rg.width;
  g.height = rg.height;
  g.left = rg.xmin;
  // Distance from the top of the line to the first ink row, worked out in 64 bits so that extreme
  // metrics cannot overflow. With size 20, ascent 880 and 1000 units per em, the ascent is 17.6,
  // rounded to 18; a glyph with ymin -2 and height 18 then gets top 18 - 16 = 2.
  const std::int64_t top = static_cast<std::int64_t>(round_sat<std::int32_t>(ascent)) -
                           (static_cast<std::int64_t>(rg.ymin) + rg.height);
  g.top = static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX));
  g.advance = advance;
  return g;
}

// Each pixel becomes the maximum of itself and its left neighbour, in a bitmap one column wider:
// the row 200 50 becomes 200 200 50. The advance stays as it was, so bold text keeps its spacing.
void embolden_bitmap(GlyphBitmap& b) {
  if (b.width == 0 || b.height == 0 || b.coverage.empty()) return;
  const std::uint32_t w = b.width + 1;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * b.height, 0);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t v = 0;
      if (x < b.width) v = b.coverage[static_cast<std::size_t>(y) * b.width + x];
      if (x >= 1) v = std::max(v, b.coverage[static_cast<std::size_t>(y) * b.width + x - 1]);
      out[static_cast<std::size_t>(y) * w + x] = v;
    }
  b.coverage = std::move(out);
  b.width = w;
}

// Shifts each row to the right by its height above the bottom row, which stays in place. With a
// height of 20 the bitmap grows by 5 columns and the top row moves by (19 * 21 + 50) / 100 = 4. As
// left and advance are unchanged, the lean can reach past the advance.
void slant_bitmap(GlyphBitmap& b) {
  if (b.width == 0 || b.height == 0 || b.coverage.empty()) return;
  // 0.21 as 21/100 in integers: extra = ceil(h * 0.21), shift = round((h - 1 - y) * 0.21).
  const std::uint64_t extra = (static_cast<std::uint64_t>(b.height) * 21 + 99) / 100;
  if (extra == 0) return;
  const std::uint64_t w = b.width + extra;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w * b.height), 0);
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const std::uint64_t shift = (static_cast<std::uint64_t>(b.height - 1 - y) * 21 + 50) / 100;
    for (std::uint32_t x = 0; x < b.width; ++x) {
      const std::uint64_t nx = x + shift;
      if (nx >= w) continue;
      std::uint8_t& d = out[static_cast<std::size_t>(y * w + nx)];
      d = std::max(d, b.coverage[static_cast<std::size_t>(y) * b.width + x]);
    }
  }
  b.coverage = std::move(out);
  b.width = static_cast<std::uint32_t>(w);
}

// Draws a framed box with a pattern taken from the code point. At size 20 a narrow character gets
// advance 12 and a box of 10 by 18, a wide one advance 20 and 18 by 18. The lower limits give even
// size 1 a box of 4 by 4 with advance 4.
GlyphBitmap placeholder_glyph(char32_t c, std::uint32_t size_px) {
  const std::int64_t size = std::max<std::uint32_t>(size_px, 1);
  std::int64_t a = is_wide_char(c) ? size : (3 * size) / 5;
  if (a < 5) a = 4;
  std::int64_t W = a - 2;
  if (W < 5) W = 4;
  std::int64_t H = size >= 2 ? size - 2 : 0;
  if (H < 5) H = 4;
  W = std::min(W, kMaxPlaceholderSide);
  H = std::min(H, kMaxPlaceholderSide);
  // The multiplier is odd, so different code points still differ in the low 24 bits, which are the
  // ones the pattern reads.
  const std::uint32_t h = static_cast<std::uint32_t>(c) * 0x1E3779B1u;
  GlyphBitmap g;
  g.coverage.assign(static_cast<std::size_t>(W * H), 0);
  for (std::int64_t y = 0; y < H; ++y)
    for (std::int64_t x = 0; x < W; ++x) {
      std::uint8_t v = 0;
      if (x == 0 || x == W - 1 || y == 0 || y == H - 1) v = 255;
      else if (x == 1 || x == W - 2 || y == 1 || y == H - 2) v = 0;
      else if ((h >> ((3 * x + 5 * y) % 24)) & 1u) v = 0xC0;
      g.coverage[static_cast<std::size_t>(y * W + x)] = v;
    }
  g.width = static_cast<std::uint32_t>(W);
  g.height = static_cast<std::uint32_t>(H);
  g.left = 1;
  g.top = 1;
  // Taken from the unlimited width, so spacing still follows the requested size when the box was
  // held at its largest side.
  g.advance = saturate_cast<std::int32_t>(static_cast<double>(a));
  return g;
}

// ---- FontManager: glyphs -------------------------------------------------------------------

std::optional<GlyphBitmap> FontManager::default_font_glyph(char32_t c, const GlyphStyle& style, bool bold) const {
  // An empty result means that this source cannot draw the character, and render_uncached goes on
  // to its next one.
  if (!default_font) return std::nullopt;
  // Glyphs are looked up by legacy code, so the encoding in the style decides which glyph is
  // found, if any.
  const auto code = to_legacy_code(c, style.encoding);
  if (!code) return std::nullopt;
  const auto glyph = default_font->glyph(*code);
  if (!glyph) return std::nullopt;
  GlyphBitmap g = default_font->scaled_glyph(*glyph, std::max<std::uint32_t>(style.size, 1));
  if (bold) embolden_bitmap(g);
  if (style.italic) slant_bitmap(g);
  return g;
}

// The entry at index must hold a LazyFaceSource, or std::get throws. On failure the entry stays
// unloaded, so a later call tries the file again.
bool FontManager::load_lazy_face(std::size_t index) {
  auto& lazy = std::get<LazyFaceSource>(fonts[index].source);
  if (lazy.face) return true;
  // Other large lazy faces are released before the new file is read, which keeps two of them from
  // being in memory together. A raster() pointer taken earlier from one of them is invalid after
  // this; the entry itself stays and loads again when needed.
  if (lazy.large)
    for (std::size_t i = 0; i < fonts.size(); ++i) {
      if (i == index) continue;
      if (auto* other = std::get_if<LazyFaceSource>(&fonts[i].source); other && other->large) other->face.reset();
    }
  auto bytes = read_font_file(lazy.path);
  if (!bytes) return false;
  auto face = load_rasterizer_face(std::move(*bytes), lazy.face_index, fonts[index].name);
  if (!face) return false;
  lazy.face = std::move(*face);
  return true;
}

// The first source that can draw the character wins, so the order of the steps decides the look. A
// result always comes back, since the last step draws the placeholder.
GlyphBitmap FontManager::render_uncached(char32_t c, const GlyphStyle& style) {
  const std::uint32_t size = std::max<std::uint32_t>(style.size, 1);
  // Font id 1 is always bold; the run keys apply the same rule.
  const bool bold = style.bold || style.font_id == 1;
  // 2. Blanks.
  if (c == 0x3000) return GlyphBitmap::blank(saturate_cast<std::int32_t>(static_cast<double>(size)));
  if (c == 0x20) return GlyphBitmap::blank(std::max<std::int32_t>(saturate_cast<std::int32_t>(static_cast<double>(size / 2)), 1));
  // 3. The bitmap default font for font id 4.
  if (style.font_id == 4 && !(custom_font && force_custom_font_))
    if (auto g = default_font_glyph(c, style, bold)) return *g;
  // 4. The custom font.
  if (custom_font) {
    const RasterFace* face = custom_font->raster();
    if (face) {
      // Index 0 means that the face lacks the character, so the search goes on instead of drawing
      // the face's missing-glyph picture.
      if (const std::uint16_t gid = face->glyph_index(c)) {
        GlyphBitmap g = rasterize_glyph(*face, gid, c, size, style.font_id);
        apply_synthetic(g, bold, style.italic, classify_font_style(custom_font->name));
        return g;
      }
    }
  }
  // 5./6. A registered face.
  std::optional<std::size_t> chosen;
  if (!fonts.empty()) {
    if (style.font_id == 5) {
      // Font numbers from 5 up select registered faces in order: 5 is the first, 7 the third.
      // Numbers below 5 also select the first. If that face does not cover the character, the
      // scoring below decides.
      const std::size_t n = style.font_number >= 5 ? style.font_number - 5u : 0u;
      if (n < fonts.size() && fonts[n].covers(c)) chosen = n;
    }
    if (!chosen) {
      const bool want_serif = style.font_id == 1 || style.font_id == 3;
      const bool want_mono = style.font_id == 0 || style.font_id == 1 || style.font_id == 4;
      std::int64_t best = 0;
      for (std::size_t i = 0; i < fonts.size(); ++i) {
        const LoadedFont& f = fonts[i];
        if (!f.covers(c)) continue;
        const std::uint8_t s = style_of(f);
        // Matching serif weighs more than preference. A preferred face at position 0 with the
        // wrong serif kind but all else right scores 100 + 15 + 15 + 5 = 135; an ordinary one at
        // position 1 that matches in everything scores 155 - 1 = 154 and wins.
        std::int64_t score = f.preferred ? 100 : 0;
        if (is_serif(s) == want_serif) score += 120;
        if (is_bold_face(s) == bold) score += 15;
        if (is_italic_face(s) == style.italic) score += 15;
        if (has_mono_keyword(f.name) == want_mono) score += 5;
        // Favours faces registered earlier when the rest is equal.
        score -= static_cast<std::int64_t>(i);
        // The test for an empty choice is needed because a score can be negative: the only face
        // that covers the character must win even below the initial best of 0.
        if (!chosen || score > best) {
          chosen = i;
          best = score;
        }
      }
    }
  }
  // 7. Draw with the chosen face.
  if (chosen) {
    const std::size_t i = *chosen;
    bool drawable = true;
    // covers() may have answered from the coverage ranges alone, so the face is loaded only now.
    // If that fails, the default font is tried next, not the second-best face.
    if (fonts[i].is_lazy()) drawable = load_lazy_face(i);
    if (drawable) {
      const RasterFace* face = fonts[i].raster();
      if (const std::uint16_t gid = face ? face->glyph_index(c) : 0) {
        GlyphBitmap g = rasterize_glyph(*face, gid, c, size, style.font_id);
        apply_synthetic(g, bold, style.italic, style_of(fonts[i]));
        return g;
      }
    }
  }
  // 8. The default font for any id.
  if (auto g = default_font_glyph(c, style, bold)) return *g;
  // 9. Remaining white space.
  if (in(c, 0x09, 0x0D) || (c >= 0x85 && is_white_space(c)))
    return GlyphBitmap::blank(std::max<std::int32_t>(static_cast<std::int32_t>(std::min<std::uint32_t>(size / 2, INT32_MAX)), 1));
  // 10. Shaped fallback, trace, placeholder.
  if (c >= 0x21 && !in(c, 0x7F, 0x9F) && !is_invisible_format_char(c)) {
    std::string one;
    append_utf8_char(one, c);
    // A shaped picture without any ink counts as a failure, so the character shows as a
    // placeholder instead of vanishing.
    if (auto g = render_shaped_line(one, size, is_strong_rtl(c), sources_); g && g->width != 0 && g->height != 0)
      return *g;
    trace_missing(c);
  }
  // Control and invisible format characters that no font drew also end here, without a trace line.
  return placeholder_glyph(c, size);
}

GlyphBitmap FontManager::render_glyph(char32_t c, GlyphStyle style) {
  const GlyphKey key = GlyphKey::of(c, style);
  if (auto it = glyph_cache_.find(key); it != glyph_cache_.end()) return it->second;
  GlyphBitmap g = render_uncached(c, style);
  // Placeholders are stored too, so a missing character is not searched for or traced again while
  // its entry stays.
  insert_glyph(key, g);
  return g;
}

std::int32_t FontManager::measure_char(char32_t c, GlyphStyle style) {
  // Must come before the render_glyph call, whose advance is raised to at least 1 below.
  if (is_invisible_format_char(c) || is_combining_mark(c)) return 0;
  const std::int64_t size = std::max<std::uint32_t>(style.size, 1);
  // The three blanks are answered without drawing or filling the cache. At size 15 a tab is 30
  // wide, the ideographic space 15 and the space 7.
  if (c == 0x09) return static_cast<std::int32_t>(std::clamp<std::int64_t>(2 * size, 1, INT32_MAX));
  if (c == 0x3000) return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
  if (c == 0x20) return static_cast<std::int32_t>(std::clamp<std::int64_t>(size / 2, 1, INT32_MAX));
  // Measuring draws the glyph and caches it, so drawing it afterwards in the same style is a cache
  // hit.
  return std::max<std::int32_t>(render_glyph(c, style).advance, 1);
}

std::int32_t FontManager::measure_run(std::string_view text, GlyphStyle style, bool rtl) {
  const std::string t = strip_invisible_format(text);
  if (t.empty()) return 0;
  // Must be built exactly as in render_run, whose stored runs supply the advance here; this method
  // stores none itself.
  RunKey key{t, sources_.fallback_locale, std::max<std::uint32_t>(style.size, 1), style.bold || style.font_id == 1,
             style.italic, rtl};
  if (auto it = shaped_run_cache_.find(key); it != shaped_run_cache_.end()) return it->second.advance;
  if (auto adv = shape_line(t, key.size, rtl, sources_)) return *adv;
  GlyphStyle copy = style;
  // Id 2 avoids both the bitmap default font as first choice and the fixed advances of
  // rasterize_glyph. render_run makes the same change, so both use the same glyph advances.
  if (copy.font_id == 4) copy.font_id = 2;
  std::int64_t total = 0;
  for (char32_t c : decode_utf8(reorder_visual_text(t, rtl))) {
    if (is_combining_mark(c) || is_invisible_format_char(c)) continue;
    total += measure_char(c, copy);
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
}

GlyphBitmap FontManager::render_run(std::string_view text, GlyphStyle style, bool rtl) {
  const std::string t = strip_invisible_format(text);
  if (t.empty()) return GlyphBitmap{};
  // The shaper is not given bold or italic, but the composition below uses both, so they belong in
  // the key.
  RunKey key{t, sources_.fallback_locale, std::max<std::uint32_t>(style.size, 1), style.bold || style.font_id == 1,
             style.italic, rtl};
  if (auto it = shaped_run_cache_.find(key); it != shaped_run_cache_.end()) return it->second;
  GlyphBitmap out;
  if (auto shaped = render_shaped_line(t, key.size, rtl, sources_)) {
    out = std::move(*shaped);
  } else {
    GlyphStyle copy = style;
    if (copy.font_id == 4) copy.font_id = 2;
    struct Placed {
      std::int64_t x;
      GlyphBitmap g;
    };
    std::vector<Placed> placed;
    std::int64_t pen = 0, prev_x = 0, prev_adv = 0;
    // The text is already in visual order here, so the pen only moves to the right, for
    // right-to-left runs too.
    for (char32_t c : decode_utf8(reorder_visual_text(t, rtl))) {
      if (is_invisible_format_char(c)) continue;
      GlyphBitmap g = render_glyph(c, copy);
      std::int64_t x;
      if (is_combining_mark(c)) {
        // Centres the ink of the mark on the advance of the last base character and leaves the pen
        // alone. For a base at 30 with advance 20 and a mark 8 wide with left 2, x is 30 - 2 + 6 =
        // 34, so the ink covers 36 to 44.
        x = prev_x - g.left + (prev_adv - static_cast<std::int64_t>(g.width)) / 2;
      } else {
        x = pen;
        prev_x = pen;
        prev_adv = std::max<std::int64_t>(g.advance, 1);
        pen += prev_adv;
      }
      placed.push_back(Placed{x, std::move(g)});
    }
    std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool any = false;
    for (const Placed& p : placed) {
      // Blanks have moved the pen but have no ink, so they must not stretch the box.
      if (p.g.width == 0 || p.g.height == 0) continue;
      const std::int64_t l = p.x + p.g.left, tp = p.g.top;
      const std::int64_t r = l + p.g.width, b = tp + p.g.height;
      // The first inked glyph sets the box; starting from zeros would wrongly include the origin.
      if (!any) {
        min_x = l; min_y = tp; max_x = r; max_y = b;
        any = true;
      } else {
        min_x = std::min(min_x, l); min_y = std::min(min_y, tp);
        max_x = std::max(max_x, r); max_y = std::max(max_y, b);
      }
    }
    // Comes from the pen, so blanks count and the limits on the image do not shorten it.
    out.advance = static_cast<std::int32_t>(std::clamp<std::int64_t>(pen, INT32_MIN, INT32_MAX));
    if (any && max_x > min_x && max_y > min_y) {
      // Bounded like the shaped canvas: a longer run is cut on the right and at the bottom.
      const std::int64_t w = std::min<std::int64_t>(max_x - min_x, kMaxRunWidth);
      const std::int64_t h = std::min<std::int64_t>(max_y - min_y, kMaxRunHeight);
      out.coverage.assign(static_cast<std::size_t>(w * h), 0);
      for (const Placed& p : placed) {
        if (p.g.width == 0 || p.g.height == 0) continue;
        const std::int64_t ox = p.x + p.g.left - min_x, oy = p.g.top - min_y;
        for (std::uint32_t y = 0; y < p.g.height; ++y) {
          if (oy + y >= h) break;
          for (std::uint32_t x = 0; x < p.g.width; ++x) {
            if (ox + x >= w) break;
            std::uint8_t& d = out.coverage[static_cast<std::size_t>((oy + y) * w + ox + x)];
            // Taking the maximum lets a mark overlap its base without its empty pixels erasing the
            // base.
            d = std::max(d, p.g.coverage[static_cast<std::size_t>(y) * p.g.width + x]);
          }
        }
      }
      out.width = static_cast<std::uint32_t>(w);
      out.height = static_cast<std::uint32_t>(h);
      out.left = static_cast<std::int32_t>(min_x);
      out.top = static_cast<std::int32_t>(min_y);
    }
  }
  // Runs without ink are stored as well, since their advance is still of use to measure_run.
  insert_run(std::move(key), out);
  return out;
}

}  // namespace quibrel::text
