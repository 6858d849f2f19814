// Internal to the line layouts: the style state that the markup's colour, size and font tokens
// change, and the size scaling both layouts share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "quibrel-core/rounding.h"
#include "quibrel-text/line_layout.h"

namespace quibrel::text::layout_detail {

// Saturating i64 -> i32.
inline std::int32_t sat32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A size at a scale other than 1: max(v, 1) x s, rounded half away from zero, within 8..128.
inline std::uint32_t scaled_size(std::uint32_t v, float scale) noexcept {
  const float scaled = static_cast<float>(std::max<std::uint32_t>(v, 1)) * scale;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_sat<std::int64_t>(scaled), 8, 128));
}

struct StyleState {
  ColorRgba color;
  ColorRgba bk_color;
  std::uint32_t size = 1;
  std::uint16_t font_id = 0;
  std::uint16_t font_number = 0;
  bool bitmap_font_to_outline = false;  // font id 4 becomes 2 (translations)

  StyleState(const LayoutOptions& o, bool replace_bitmap_font)
      : color(o.color),
        bk_color(o.bk_color),
        size(std::max<std::uint32_t>(o.font_size, 1)),
        bitmap_font_to_outline(replace_bitmap_font) {
    set_font(o.font_id, o.font_number);
  }

  void set_font(std::uint16_t id, std::uint16_t number) {
    font_id = (bitmap_font_to_outline && id == 4) ? 2 : id;
    font_number = number;
  }

  // Applies a Color, BkColor, ColorPair, Size or Font token; false for every other token.
  bool apply(const MarkupToken& token, const LayoutOptions& o, float scale) {
    if (const auto* c = std::get_if<MarkupColor>(&token)) {
      color = c->color.value_or(o.color);
    } else if (const auto* b = std::get_if<MarkupBkColor>(&token)) {
      bk_color = b->color.value_or(o.bk_color);
    } else if (const auto* p = std::get_if<MarkupColorPair>(&token)) {
      color = p->color.value_or(o.color);
      if (p->bk_color) bk_color = *p->bk_color;
      else if (p->reset_bk_color) bk_color = o.bk_color;
    } else if (const auto* s = std::get_if<MarkupSize>(&token)) {
      if (s->size) {
        const std::uint32_t v = std::max<std::uint32_t>(*s->size, 1);
        size = scale != 1.0f ? scaled_size(v, scale) : v;
      } else {
        size = o.font_size;
      }
      size = std::max<std::uint32_t>(size, 1);
    } else if (const auto* f = std::get_if<MarkupFont>(&token)) {
      if (f->font_id == kFontReset) set_font(o.font_id, o.font_number);
      else set_font(f->font_id, static_cast<std::uint16_t>(f->font_number));
    } else {
      return false;
    }
    return true;
  }

  GlyphStyle glyph(const LayoutOptions& o) const {
    GlyphStyle g;
    g.font_id = font_id;
    g.font_number = font_number;
    g.size = size;
    g.bold = o.bold;
    g.italic = o.italic;
    g.encoding = o.encoding;
    return g;
  }
};

// Equal as the glyph cache tells styles apart: the font number counts only for font id 5.
inline bool same_style(const GlyphStyle& a, const GlyphStyle& b) noexcept {
  return a.size == b.size && a.bold == b.bold && a.italic == b.italic && a.font_id == b.font_id &&
         (a.font_id != 5 || a.font_number == b.font_number) && a.encoding == b.encoding;
}

// Wait marks met while reading the tokens; each atom takes over those still pending.
struct WaitList {
  std::vector<std::optional<std::uint32_t>> marks;
  std::uint32_t pending = 0;  // first mark not yet taken

  // The range of marks the next atom takes.
  std::pair<std::uint32_t, std::uint32_t> take() {
    const std::uint32_t begin = pending;
    pending = static_cast<std::uint32_t>(marks.size());
    return {begin, pending};
  }
  // Marks [begin, end) stop the reveal before step r.
  void place(TextLayout& out, std::uint32_t begin, std::uint32_t end, std::uint64_t r) const {
    for (std::uint32_t k = begin; k < end; ++k) out.waits.push_back(WaitMark{marks[k], r});
  }
  void place_trailing(TextLayout& out, std::uint64_t r) const {
    place(out, pending, static_cast<std::uint32_t>(marks.size()), r);
  }
};

// The lines of a layout: the atoms kept, line after line, and where each line starts.
class LineList {
 public:
  std::vector<std::uint32_t> atoms;

  void reset(std::size_t capacity) {
    atoms.clear();
    atoms.reserve(capacity);
    starts_.assign(1, 0);
  }
  std::size_t count() const { return starts_.size(); }
  std::size_t begin(std::size_t line) const { return starts_[line]; }
  std::size_t end(std::size_t line) const { return line + 1 < starts_.size() ? starts_[line + 1] : atoms.size(); }
  // The line being filled.
  std::size_t current_begin() const { return starts_.back(); }
  std::size_t current_length() const { return atoms.size() - starts_.back(); }
  void new_line() { starts_.push_back(atoms.size()); }
  void start_line_with(std::uint32_t atom) {
    new_line();
    atoms.push_back(atom);
  }
  // The current line's last atom leaves it and starts the next line together with `atom`.
  void carry_last_with(std::uint32_t atom) {
    starts_.push_back(atoms.size() - 1);
    atoms.push_back(atom);
  }

 private:
  std::vector<std::size_t> starts_{0};
};

}  // namespace quibrel::text::layout_detail
