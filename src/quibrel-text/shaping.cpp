/*
 * Shapes a line of text with HarfBuzz and gives its pixel width or a coverage bitmap. Stripped
 * text is cut into direction runs in visual order, then into runs per font face; each piece is
 * shaped alone and the pieces are set side by side from left to right. Measuring and drawing share
 * prepare(), so both work from the same advance. Reordering into visual text is a separate path
 * that picks Arabic forms, mirrors brackets and reverses characters itself, without shaping. Both
 * paths rest on the same simplified direction levels.
 */
#include "quibrel-text/shaping.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "quibrel-core/rounding.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

// A function-local static is built on first use, so shaping during static initialisation of
// another unit still finds it ready.
std::mutex& observer_mutex() {
  static std::mutex mu;
  return mu;
}
std::function<void(const test_hooks::ShapeCall&)>& observer() {
  static std::function<void(const test_hooks::ShapeCall&)> o;
  return o;
}

// The observer runs with the mutex held, so it must not shape text or replace the observer itself:
// the mutex is not recursive. Concurrent shape calls take turns here.
void notify_observer(const std::uint8_t* font_bytes, std::uint32_t face_index, std::string_view text, bool rtl) {
  std::lock_guard<std::mutex> lock(observer_mutex());
  if (observer()) observer()(test_hooks::ShapeCall{font_bytes, face_index, std::string(text), rtl});
}

// Shapes with a font scaled to its units per em; advances and offsets are scaled to `size`.
std::optional<ShapedRun> shape_with_font(hb_font_t* font, std::string_view text, float size, bool rtl) {
  // HarfBuzz takes the length as an int.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  unsigned int upem = hb_face_get_upem(hb_font_get_face(font));
  // Keeps the division below defined.
  if (upem == 0) upem = 1;
  hb_buffer_t* buffer = hb_buffer_create();
  if (!hb_buffer_allocation_successful(buffer)) {
    hb_buffer_destroy(buffer);
    return std::nullopt;
  }
  const int len = static_cast<int>(text.size());
  hb_buffer_add_utf8(buffer, text.data(), len, 0, len);
  // Set before the guess, which fills in only what is still unset, here the script and language.
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  // HarfBuzz returns glyphs in visual order for both directions, so the pen can move rightwards in
  // right-to-left runs as well.
  hb_shape(font, buffer, nullptr, 0);
  unsigned int n_info = 0;
  unsigned int n_pos = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &n_info);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &n_pos);
  // A run without glyphs is a valid result; nullopt is kept for failures before shaping.
  ShapedRun run;
  const unsigned int n = std::min(n_info, n_pos);
  if (infos && positions && n > 0) {
    // Positions come in font units: an advance of 1024 at 2048 units per em and size 32 becomes 16
    // pixels.
    const float scale = size / static_cast<float>(upem);
    run.glyphs.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
      ShapedGlyph g;
      g.x_advance = static_cast<float>(positions[i].x_advance) * scale;
      g.x_offset = static_cast<float>(positions[i].x_offset) * scale;
      g.y_offset = static_cast<float>(positions[i].y_offset) * scale;
      // After shaping, codepoint holds a glyph index, not a character.
      g.glyph_id = static_cast<std::uint16_t>(infos[i].codepoint & 0xFFFF);
      run.total_advance += g.x_advance;
      run.glyphs.push_back(g);
    }
  }
  hb_buffer_destroy(buffer);
  return run;
}

// A font over `font_bytes` at a scale of one unit per em unit; `keep` is released with the blob.
hb_font_t* create_font(std::span<const std::uint8_t> font_bytes, std::uint32_t face_index, void* keep,
                       hb_destroy_func_t release) {
  // No blob exists yet to release `keep`, so it is done here. The callback thus runs on every
  // failing path, and callers never free it themselves.
  if (font_bytes.size() > std::numeric_limits<unsigned int>::max()) {
    if (release) release(keep);
    return nullptr;
  }
  // The blob reads the bytes in place, so they must stay alive and unchanged for as long as the
  // font does.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font_bytes.data()),
                                   static_cast<unsigned int>(font_bytes.size()), HB_MEMORY_MODE_READONLY, keep, release);
  hb_face_t* face = hb_face_create(blob, face_index);
  // The face holds its own reference to the blob, as the font does to the face. Once the local
  // references are dropped, destroying the font frees the whole chain and runs the release
  // callback.
  hb_blob_destroy(blob);
  unsigned int upem = hb_face_get_upem(face);
  if (upem == 0) upem = 1;
  hb_font_t* font = hb_font_create(face);
  hb_face_destroy(face);
  // HarfBuzz reports a failed allocation with its shared empty font, not with null.
  if (font == hb_font_get_empty()) {
    hb_font_destroy(font);
    return nullptr;
  }
  // shape_with_font() divides by the units per em and relies on this scale.
  hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
  return font;
}

// ASCII, Arabic-Indic, extended Arabic-Indic and fullwidth digits.
bool is_bidi_digit(char32_t c) {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9) ||
         (c >= 0xFF10 && c <= 0xFF19);
}

// Reverses, for n = highest level down to 1, every maximal sequence of items at level >= n.
template <class T>
void reorder_by_levels(std::vector<T>& items, std::vector<std::uint8_t>& levels) {
  // There is no highest level to read from an empty list.
  if (items.empty()) return;
  const std::uint8_t top = *std::max_element(levels.begin(), levels.end());
  // Items A x y B at levels 1 2 2 1 become A y x B in the pass for 2 and B x y A in the pass for
  // 1: the inner pair is turned twice and keeps its reading order.
  for (int n = top; n >= 1; --n) {
    std::size_t i = 0;
    while (i < items.size()) {
      if (levels[i] < n) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < items.size() && levels[j] >= n) ++j;
      std::reverse(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j));
      // Levels move with their items, or the next pass would test the wrong ones.
      std::reverse(levels.begin() + static_cast<std::ptrdiff_t>(i), levels.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
}

// Glyph ids mean something only in the face that shaped them, so the face travels with the run
// until drawing.
struct ShapedPiece {
  FallbackFacePtr face;
  ShapedRun run;
};

// Pieces are in left-to-right order. `empty` marks text with nothing left after stripping, which
// is not a failure.
struct PreparedLine {
  bool empty = false;
  std::vector<ShapedPiece> pieces;
  std::int32_t advance = 0;
  std::uint32_t size = 1;
};

// One run without a face or one failed shaping fails the whole line, so callers never see part of
// it.
std::optional<PreparedLine> prepare(std::string_view text, std::uint32_t pixel_size, bool rtl,
                                    const FontSourceSettings& sources) {
  PreparedLine line;
  const std::string t = strip_invisible_format(text);
  if (t.empty()) {
    line.empty = true;
    return line;
  }
  line.size = std::max<std::uint32_t>(pixel_size, 1);
  const float size = static_cast<float>(line.size);
  double total = 0;
  for (const DirectionRun& dr : split_direction_runs(t, rtl)) {
    std::vector<FaceRun> face_runs = split_face_runs(dr.text, sources);
    if (face_runs.empty()) return std::nullopt;
    // Direction runs arrive in visual order, but the faces inside one are in reading order.
    if (dr.rtl) std::reverse(face_runs.begin(), face_runs.end());
    for (FaceRun& fr : face_runs) {
      std::optional<ShapedRun> shaped;
      // Uses the face's ready font if it has one. The other branch builds a font for this call and
      // notifies the observer itself, so each piece is reported once.
      if (fr.face->shaper) {
        notify_observer(fr.face->bytes->data(), fr.face->face_index, fr.text, dr.rtl);
        shaped = shape_with_font(fr.face->shaper.get(), fr.text, size, dr.rtl);
      } else {
        shaped = shape_with_harfbuzz(*fr.face->bytes, fr.face->face_index, fr.text, size, dr.rtl);
      }
      if (!shaped) return std::nullopt;
      total += shaped->total_advance;
      line.pieces.push_back(ShapedPiece{fr.face, std::move(*shaped)});
    }
  }
  // Rounded up once for the line: pieces of 10.2 and 5.3 give 16, where rounding each would give
  // 17.
  const double adv = std::ceil(total);
  // Written as a negation so that NaN gives 0 too, as a negative total does.
  line.advance = !(adv > 0) ? 0 : saturate_cast<std::int32_t>(adv);
  return line;
}

}  // namespace

namespace test_hooks {
// Waits for a notification in progress. An empty function switches observing off.
void set_shape_observer(std::function<void(const ShapeCall&)> o) {
  std::lock_guard<std::mutex> lock(observer_mutex());
  observer() = std::move(o);
}
}  // namespace test_hooks

// Works in both directions, so applying it twice gives the character back; anything outside the
// table is returned unchanged.
char32_t mirror_bracket(char32_t c) noexcept {
  static constexpr char32_t kPairs[][2] = {
      {0x28, 0x29},     {0x3C, 0x3E},     {0x5B, 0x5D},     {0x7B, 0x7D},     {0xAB, 0xBB},
      {0x2039, 0x203A}, {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D}, {0x300E, 0x300F},
      {0x3014, 0x3015}, {0xFF08, 0xFF09}, {0xFF3B, 0xFF3D}, {0xFF5B, 0xFF5D},
  };
  for (const auto& p : kPairs) {
    if (p[0] == c) return p[1];
    if (p[1] == c) return p[0];
  }
  return c;
}

std::shared_ptr<hb_font_t> make_shaper_font(const FontBytes& bytes, std::uint32_t face_index) {
  if (!bytes) return nullptr;
  // This heap copy lives as long as the blob and is deleted by the callback, also when
  // create_font() fails.
  auto* keep = new FontBytes(bytes);
  hb_font_t* font = create_font(*bytes, face_index, keep, [](void* p) { delete static_cast<FontBytes*>(p); });
  if (!font) return nullptr;
  // Later setters have no effect, so the scale that shaping relies on cannot change while the font
  // is shared.
  hb_font_make_immutable(font);
  // Takes over the single reference that create_font() returned.
  return std::shared_ptr<hb_font_t>(font, hb_font_destroy);
}

// The font exists only within this call, so the bytes need not outlive it.
std::optional<ShapedRun> shape_with_harfbuzz(std::span<const std::uint8_t> font_bytes, std::uint32_t face_index,
                                             std::string_view text, float size, bool rtl) {
  notify_observer(font_bytes.data(), face_index, text, rtl);
  hb_font_t* font = create_font(font_bytes, face_index, nullptr, nullptr);
  if (!font) return std::nullopt;
  auto run = shape_with_font(font, text, size, rtl);
  hb_font_destroy(font);
  return run;
}

// Text with nothing visible has width 0; nullopt means that it could not be shaped.
std::optional<std::int32_t> shape_line(std::string_view text, std::uint32_t size, bool rtl,
                                       const FontSourceSettings& sources) {
  auto line = prepare(text, size, rtl, sources);
  if (!line) return std::nullopt;
  return line->empty ? 0 : line->advance;
}

// Draws into a canvas with generous margins, then cuts out the box that received ink. The bitmap's
// left and top are relative to the line's origin, and its advance is the one shape_line() gives.
std::optional<GlyphBitmap> render_shaped_line(std::string_view text, std::uint32_t pixel_size, bool rtl,
                                              const FontSourceSettings& sources) {
  auto line = prepare(text, pixel_size, rtl, sources);
  if (!line) return std::nullopt;
  if (line->empty) return GlyphBitmap{};
  const bool any_glyph = std::any_of(line->pieces.begin(), line->pieces.end(),
                                     [](const ShapedPiece& p) { return !p.run.glyphs.empty(); });
  if (!any_glyph) return GlyphBitmap::blank(line->advance);
  const float s = static_cast<float>(line->size);
  // The margins catch ink that leaves the nominal box, such as accents and overhangs. At size 10
  // the minimums of 8, 16 and 12 win, and the canvas is 16 + 10 + 12 = 38 high.
  const std::int64_t pad_x = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(0.5f * s)), 8);
  const std::int64_t top_pad = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(0.9f * s)), 16);
  const std::int64_t bottom_pad = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(0.6f * s)), 12);
  // The clamps bound the memory used; the loops below skip pixels that fall outside the canvas.
  const std::int64_t W = std::clamp<std::int64_t>(static_cast<std::int64_t>(line->advance) + 2 * pad_x, 1, 4096);
  const std::int64_t H = std::clamp<std::int64_t>(top_pad + line->size + bottom_pad, 1, 512);
  // At size 20 the top margin is 18 and the baseline lies 17 further down, at row 35.
  const std::int64_t baseline = top_pad + round_sat<std::int64_t>(0.85f * s);
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(W * H), 0);
  // The box starts inside out, so the first inked pixel sets all four sides, and max_x stays -1 if
  // there is none.
  std::int64_t min_x = W, min_y = H, max_x = -1, max_y = -1;
  float pen = static_cast<float>(pad_x);
  for (const ShapedPiece& piece : line->pieces) {
    for (const ShapedGlyph& g : piece.run.glyphs) {
      const RasterGlyph rg = piece.face->face->render(g.glyph_id, s);
      if (rg.width != 0 && rg.height != 0) {
        const std::int64_t x0 = round_sat<std::int64_t>(pen + g.x_offset) + rg.xmin;
        // Font offsets grow upwards and rows downwards. With the baseline at 35, ymin -4 and
        // height 14, the glyph starts at row 35 - (-4 + 14) = 25.
        const std::int64_t y0 = round_sat<std::int64_t>(static_cast<float>(baseline) - g.y_offset) -
                                (static_cast<std::int64_t>(rg.ymin) + rg.height);
        for (std::uint32_t r = 0; r < rg.height; ++r) {
          const std::int64_t y = y0 + r;
          if (y < 0 || y >= H) continue;
          for (std::uint32_t c = 0; c < rg.width; ++c) {
            const std::uint8_t v = rg.coverage[static_cast<std::size_t>(r) * rg.width + c];
            if (v == 0) continue;
            const std::int64_t x = x0 + c;
            if (x < 0 || x >= W) continue;
            std::uint8_t& dst = canvas[static_cast<std::size_t>(y * W + x)];
            // Where glyphs overlap, the stronger coverage wins, so a sum cannot overflow the byte.
            dst = std::max(dst, v);
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
          }
        }
      }
      // Moves on for glyphs without pixels too, such as a space. The pen stays fractional and only
      // drawing positions are rounded, so rounding errors do not add up along the line.
      pen += g.x_advance;
    }
  }
  // Nothing was inked, but the line still takes up its width.
  if (max_x < 0) return GlyphBitmap::blank(line->advance);
  GlyphBitmap out;
  out.width = static_cast<std::uint32_t>(max_x - min_x + 1);
  out.height = static_cast<std::uint32_t>(max_y - min_y + 1);
  out.coverage.resize(static_cast<std::size_t>(out.width) * out.height);
  for (std::uint32_t r = 0; r < out.height; ++r)
    std::copy_n(canvas.begin() + static_cast<std::ptrdiff_t>((min_y + r) * W + min_x), out.width,
                out.coverage.begin() + static_cast<std::ptrdiff_t>(r) * out.width);
  // Taking off the margin can give a negative value: ink from column 9 with a margin of 10 starts
  // 1 pixel left of the origin.
  out.left = static_cast<std::int32_t>(min_x - pad_x);
  out.top = static_cast<std::int32_t>(min_y - top_pad);
  out.advance = line->advance;
  return out;
}

// Gives each character level 0 or 1 in a left-to-right paragraph and 1 or 2 in a right-to-left
// one; odd levels run right to left. The working classes are 0 for left-to-right, 1 for
// right-to-left, 2 for digits and 3 for neutrals.
std::vector<std::uint8_t> bidi_levels(const std::vector<char32_t>& chars, bool rtl) {
  const std::size_t n = chars.size();
  std::vector<std::uint8_t> cls(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i];
    if (is_strong_rtl(c)) cls[i] = 1;
    else if (is_bidi_digit(c)) cls[i] = 2;
    else if (is_strong_ltr(c)) cls[i] = 0;
    else cls[i] = 3;
  }
  // Going forwards lets several marks in a row all take the class of their base, so a cluster
  // stays within one level.
  for (std::size_t i = 1; i < n; ++i)
    if (is_combining_mark(chars[i])) cls[i] = cls[i - 1];
  const int base = rtl ? 1 : 0;
  // A neutral takes the direction of the strong characters on both sides when they agree, else
  // the base direction. The nearest strong direction after each position is found in one pass
  // from the end, the one before it while walking forward, so long neutral runs stay linear.
  std::vector<std::uint8_t> next_strong(n);
  int next = base;
  for (std::size_t j = n; j-- > 0;) {
    next_strong[j] = static_cast<std::uint8_t>(next);
    // Digits count as left-to-right for the neutrals beside them.
    if (cls[j] != 3) next = cls[j] == 1 ? 1 : 0;
  }
  std::vector<std::uint8_t> resolved = cls;
  int prev = base;
  for (std::size_t i = 0; i < n; ++i) {
    if (cls[i] != 3) {
      prev = cls[i] == 1 ? 1 : 0;
      continue;
    }
    // In a right-to-left paragraph, a space between two Latin words sees 0 on both sides and joins
    // them, so the phrase keeps its order; between a Latin and a Hebrew word it takes the base
    // direction.
    resolved[i] = static_cast<std::uint8_t>(prev == next_strong[i] ? prev : base);
  }
  std::vector<std::uint8_t> levels(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (resolved[i] == 1) levels[i] = 1;
    else levels[i] = rtl ? 2 : 0;
  }
  return levels;
}

// Runs are returned in visual order, while start and count still refer to characters in reading
// order. The text inside each run also stays in reading order, as shaping expects.
std::vector<DirectionRun> split_direction_runs(std::string_view text, bool rtl) {
  const std::vector<char32_t> chars = decode_utf8(text);
  std::vector<DirectionRun> runs;
  if (chars.empty()) return runs;
  // Without a strong right-to-left character no level can become 1 here, so the text is a single
  // run.
  if (!rtl && std::none_of(chars.begin(), chars.end(), [](char32_t c) { return is_strong_rtl(c); })) {
    runs.push_back(DirectionRun{encode_utf8(chars), 0, chars.size(), false});
    return runs;
  }
  const std::vector<std::uint8_t> levels = bidi_levels(chars, rtl);
  std::vector<std::uint8_t> run_levels;
  std::size_t i = 0;
  while (i < chars.size()) {
    std::size_t j = i;
    while (j < chars.size() && levels[j] == levels[i]) ++j;
    DirectionRun r;
    r.start = i;
    r.count = j - i;
    r.rtl = (levels[i] & 1) != 0;
    r.text = encode_utf8(std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(i),
                                               chars.begin() + static_cast<std::ptrdiff_t>(j)));
    runs.push_back(std::move(r));
    run_levels.push_back(levels[i]);
    i = j;
  }
  reorder_by_levels(runs, run_levels);
  return runs;
}

// Replaces letters by the presentation form their neighbours call for and keeps reading order. The
// result can be shorter than the input, since joiners are left out and lam with alef merges into
// one character.
std::string apply_arabic_forms(std::string_view text) {
  const std::vector<char32_t> chars = decode_utf8(text);
  const std::size_t n = chars.size();
  // The previous letter reaches forward only if it has an initial form. Marks are skipped; a
  // joiner forces the connection and a non-joiner forbids it.
  auto joins_backwards = [&](std::size_t i) {
    for (std::size_t j = i; j-- > 0;) {
      const char32_t c = chars[j];
      if (is_combining_mark(c)) continue;
      if (c == 0x200D) return true;
      if (c == 0x200C) return false;
      if (auto f = arabic_presentation_form(c)) return f->initial.has_value();
      return false;
    }
    return false;
  };
  // Any following letter with presentation forms can be reached, so no initial form is asked for.
  auto joins_forwards = [&](std::size_t i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const char32_t c = chars[j];
      if (is_combining_mark(c)) continue;
      if (c == 0x200C) return false;
      if (c == 0x200D) return true;
      return arabic_presentation_form(c).has_value();
    }
    return false;
  };
  std::vector<char32_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i];
    // Left out of the result only; the two lookups read `chars` and still see them.
    if (c == 0x200C || c == 0x200D) continue;
    if (c == 0x0644) {
      std::size_t k = i + 1;
      while (k < n && is_combining_mark(chars[k])) ++k;
      if (k < n && (chars[k] == 0x0622 || chars[k] == 0x0623 || chars[k] == 0x0625 || chars[k] == 0x0627)) {
        const char32_t alef = chars[k];
        const int which = alef == 0x0622 ? 0 : alef == 0x0623 ? 1 : alef == 0x0625 ? 2 : 3;
        // Forms come in pairs, isolated then final. Alef U+0627 has index 3, giving 0xFEF5 + 6 =
        // 0xFEFB, or 0xFEFC when the letter before connects.
        const char32_t isolated = 0xFEF5 + 2 * static_cast<char32_t>(which);
        out.push_back(joins_backwards(i) ? isolated + 1 : isolated);
        // Marks between lam and alef are kept and follow the ligature. Setting i to k then skips
        // the alef.
        for (std::size_t m = i + 1; m < k; ++m) out.push_back(chars[m]);
        i = k;
        continue;
      }
    }
    const auto forms = arabic_presentation_form(c);
    if (!forms) {
      out.push_back(c);
      continue;
    }
    const bool back = joins_backwards(i);
    const bool fwd = joins_forwards(i);
    // A letter without a medial form cannot connect onwards and takes its final form.
    if (back && fwd) out.push_back(forms->medial.value_or(forms->final_form));
    else if (back) out.push_back(forms->final_form);
    else if (fwd) out.push_back(forms->initial.value_or(forms->isolated));
    else out.push_back(forms->isolated);
  }
  return encode_utf8(out);
}

// Produces characters in the order they appear from left to right, for use without a shaper.
std::string reorder_visual_text(std::string_view text, bool rtl) {
  std::string t = strip_invisible_format(text);
  std::vector<char32_t> chars = decode_utf8(t);
  if (!rtl && std::none_of(chars.begin(), chars.end(), [](char32_t c) { return is_strong_rtl(c); })) return t;
  // Forms are chosen while the text is still in reading order, where neighbours are true
  // neighbours. Levels are computed afterwards because the number of characters may have changed.
  chars = decode_utf8(apply_arabic_forms(t));
  const std::vector<std::uint8_t> levels = bidi_levels(chars, rtl);
  std::vector<std::vector<char32_t>> clusters;
  std::vector<std::uint8_t> cluster_levels;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Reversal swaps the sides of a pair, so an opening bracket in right-to-left text needs the
    // glyph of the closing one.
    const char32_t c = (levels[i] & 1) ? mirror_bracket(chars[i]) : chars[i];
    // A base and its marks move as one cluster, so marks still follow their base after reversal.
    // The test for i == 0 gives a leading mark a cluster of its own.
    if (i == 0 || !is_combining_mark(chars[i])) {
      clusters.push_back({c});
      cluster_levels.push_back(levels[i]);
    } else {
      clusters.back().push_back(c);
    }
  }
  reorder_by_levels(clusters, cluster_levels);
  std::vector<char32_t> flat;
  for (const auto& cl : clusters) flat.insert(flat.end(), cl.begin(), cl.end());
  return encode_utf8(flat);
}

}  // namespace quibrel::text
