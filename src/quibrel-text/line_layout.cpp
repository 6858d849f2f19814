/*
 * Turns a tokenised message into placed glyphs, either with the character layout here or by
 * handing over to the shaped layout. layout_markup picks the scale and may repeat the work at
 * smaller ones; each attempt goes through break_lines, which scales a copy of the request and
 * chooses the route. CharLayout works in three passes: tokens become atoms, atoms are grouped into
 * lines, and lines get coordinates and reveal steps. The passes share the atom, character and wait
 * lists by index, so they run in that order, once per object.
 */
#include "quibrel-text/line_layout.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>
#include <utility>

#include "quibrel-text/char_classes.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/layout_style.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

#include "quibrel-text/line_break_tables.inc"

using layout_detail::LineList;
using layout_detail::sat32;
using layout_detail::StyleState;
using layout_detail::WaitList;

// Hands out a reference to a function-local static, so the test hook can replace what
// layout_markup reads.
std::function<void(float)>& scale_observer() {
  static std::function<void(float)> observer;
  return observer;
}

// Word atoms arise only when wrapping is on; a LineBreak atom enters a line only when it carries
// wait marks.
enum class AtomKind : std::uint8_t { Char, Word, Icon, Ruby, LineBreak };

// One unit of line breaking. Characters and wait marks live in the shared lists of the layout
// run; an atom holds index ranges into them.
struct Atom {
  AtomKind kind = AtomKind::Char;
  std::uint32_t wait_begin = 0, wait_end = 0;
  std::uint32_t text_begin = 0, text_end = 0;        // the characters (a ruby's base)
  std::uint32_t reading_begin = 0, reading_end = 0;  // a ruby's reading
  std::uint8_t digit = 0;
  bool has_cps = false;  // first and last exist
  bool has_reading = false;
  // first and last steer the kinsoku tests and mean something only with has_cps; a ruby gives
  // those of its base, not of its reading.
  char32_t first = 0;
  char32_t last = 0;
  GlyphStyle style;
  // Used for line breaking only, since place() measures again. At least 1, except for a LineBreak,
  // which keeps 0.
  std::int32_t width = 0;
  ColorRgba color;
  ColorRgba bk_color;
};

// Halves towards minus infinity, where plain division rounds towards zero: -3 gives -2, 3 gives 1.
std::int64_t floor_div2(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Keeps references to the font manager and the options, so both must outlive the object.
class CharLayout {
 public:
  CharLayout(FontManager& fonts, const LayoutOptions& o, float scale) : fonts_(fonts), o_(o), scale_(scale) {}

  TextLayout run(const ParsedMarkup& markup) {
    make_atoms(markup);
    break_into_lines();
    return place();
  }

 private:
  // Readings ignore the markup's size and font and are at least 6 pixels. The breaking and placing
  // passes both take the style from here, so their measurements agree.
  GlyphStyle reading_style() const {
    GlyphStyle g;
    g.font_id = 0;
    g.font_number = 0;
    g.size = std::max<std::uint32_t>(o_.ruby_size, 6);
    g.encoding = o_.encoding;
    return g;
  }

  // Appends an atom with the current style and takes over the wait marks still pending, so atoms
  // must be created in text order. The reference points into atoms_ and holds only until that
  // vector reallocates.
  Atom& new_atom(AtomKind kind, const StyleState& st) {
    Atom& a = atoms_.emplace_back();
    a.kind = kind;
    std::tie(a.wait_begin, a.wait_end) = waits_.take();
    a.style = st.glyph(o_);
    a.color = st.color;
    a.bk_color = st.bk_color;
    return a;
  }

  // Returns the end index after appending, so a ruby's base and reading become two adjoining
  // ranges of chars_.
  std::uint32_t push_chars(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) chars_.push_back(decode_utf8_at(s, pos));
    return static_cast<std::uint32_t>(chars_.size());
  }

  void make_atoms(const ParsedMarkup& markup) {
    StyleState st(o_, false);
    const auto& tokens = markup.tokens;
    atoms_.reserve(tokens.size());
    chars_.reserve(tokens.size());
    std::size_t i = 0;
    while (i < tokens.size()) {
      const MarkupToken& t = tokens[i];
      if (const auto* ch = std::get_if<MarkupChar>(&t)) {
        const GlyphStyle gs = st.glyph(o_);
        if (o_.max_width > 0 && is_word_char(ch->cp)) {
          Atom& a = new_atom(AtomKind::Word, st);
          a.text_begin = static_cast<std::uint32_t>(chars_.size());
          std::int64_t width = 0;
          while (i < tokens.size()) {
            const auto* next = std::get_if<MarkupChar>(&tokens[i]);
            // Any other token ends the word, even a colour change or a wait, so a line may also
            // break at that point.
            if (!next || !is_word_char(next->cp)) break;
            const std::int64_t share = std::int64_t{fonts_.measure_char(next->cp, gs)} + o_.letter_spacing;
            // Splits a word wider than the line. The first character is taken whatever its width,
            // so the loop always advances. With a limit of 100 and characters of 30, three fit
            // (90) and the fourth starts another atom.
            if (chars_.size() > a.text_begin && width + share > o_.max_width) break;
            chars_.push_back(next->cp);
            width += share;
            ++i;
          }
          a.text_end = static_cast<std::uint32_t>(chars_.size());
          a.has_cps = true;
          a.first = chars_[a.text_begin];
          a.last = chars_[a.text_end - 1];
          a.width = sat32(std::max<std::int64_t>(width, 1));
          // The inner loop has already moved i past the word, so the increment at the end must be
          // skipped.
          continue;
        }
        Atom& a = new_atom(AtomKind::Char, st);
        a.text_begin = static_cast<std::uint32_t>(chars_.size());
        chars_.push_back(ch->cp);
        a.text_end = a.text_begin + 1;
        a.has_cps = true;
        a.first = a.last = ch->cp;
        // The minimum of 1 holds even with negative letter spacing; break_into_lines relies on it
        // to tell a filled line (w > 0) from an empty one.
        a.width = sat32(std::max<std::int64_t>(std::int64_t{fonts_.measure_char(ch->cp, gs)} + o_.letter_spacing, 1));
      } else if (const auto* ruby = std::get_if<MarkupRuby>(&t)) {
        Atom& a = new_atom(AtomKind::Ruby, st);
        a.text_begin = static_cast<std::uint32_t>(chars_.size());
        a.text_end = push_chars(ruby->base);
        a.reading_begin = a.text_end;
        a.reading_end = push_chars(ruby->reading);
        std::int64_t base_width = 0, reading_width = 0;
        for (std::uint32_t k = a.text_begin; k < a.text_end; ++k)
          base_width += std::int64_t{fonts_.measure_char(chars_[k], a.style)} + o_.letter_spacing;
        const GlyphStyle rs = reading_style();
        for (std::uint32_t k = a.reading_begin; k < a.reading_end; ++k) reading_width += fonts_.measure_char(chars_[k], rs);
        // A ruby is not split between lines, so it needs room for the wider of its base and
        // reading: 52 and 80 give 80.
        a.width = sat32(std::max({base_width, reading_width, std::int64_t{1}}));
        a.has_cps = a.text_end > a.text_begin;
        if (a.has_cps) {
          a.first = chars_[a.text_begin];
          a.last = chars_[a.text_end - 1];
        }
        a.has_reading = a.reading_end > a.reading_begin;
      } else if (const auto* icon = std::get_if<MarkupIcon>(&t)) {
        Atom& a = new_atom(AtomKind::Icon, st);
        a.digit = icon->digit;
        a.width = sat32(std::max<std::int64_t>(std::int64_t{a.style.size} + o_.letter_spacing, 1));
      } else if (std::holds_alternative<MarkupLineBreak>(t)) {
        // The atom collects the waits written before the break, which keeps them ahead of the next
        // line's text.
        new_atom(AtomKind::LineBreak, st);
      } else if (const auto* w = std::get_if<MarkupWait>(&t)) {
        waits_.marks.push_back(w->ms);
      } else {
        st.apply(t, o_, scale_);  // colours, size, font; a speed token changes nothing
      }
      ++i;
    }
  }

  // Fills lines greedily; w is the width of the line being filled and must be reset or recomputed
  // whenever a new line starts.
  void break_into_lines() {
    lines_.reset(atoms_.size());
    std::vector<std::uint32_t>& kept = lines_.atoms;
    std::int64_t w = 0;
    for (std::uint32_t idx = 0; idx < atoms_.size(); ++idx) {
      const Atom& x = atoms_[idx];
      const bool has_waits = x.wait_end > x.wait_begin;
      if (x.kind == AtomKind::LineBreak) {
        // Kept only so that place() meets its wait marks; it draws nothing.
        if (has_waits) kept.push_back(idx);
        lines_.new_line();
        w = 0;
        continue;
      }
      const std::int64_t n = w + x.width;
      // The w > 0 test puts an atom wider than the limit on an empty line as it is, instead of
      // opening lines without end.
      if (o_.max_width > 0 && w > 0 && n > o_.max_width) {
        // A space that would overflow becomes the break itself and is not placed. One holding wait
        // marks is kept, because dropping the atom would lose them.
        if (x.kind == AtomKind::Char && (x.first == 0x20 || x.first == 0x3000) && !has_waits) {
          lines_.new_line();
          w = 0;
          continue;
        }
        const std::size_t len = lines_.current_length();
        const Atom* p = len >= 1 ? &atoms_[kept.back()] : nullptr;
        const Atom* q = len >= 2 ? &atoms_[kept[kept.size() - 2]] : nullptr;
        if (!o_.kinsoku) {
          lines_.start_line_with(idx);
          w = x.width;
        } else if (x.has_cps && is_line_start_prohibited(x.first)) {
          // The overflowing mark stays on this line, beyond the limit, when no atom can go down
          // with it: the line is too short, the last atom has no characters or may not start a
          // line itself, or its departure would leave an opening bracket at the end. Testing len <
          // 2 first also protects p and q from being null.
          const bool hang = len < 2 || !p->has_cps || is_line_start_prohibited(p->first) ||
                            (q->has_cps && !can_end_line(q->last));
          if (hang) {
            kept.push_back(idx);
            lines_.new_line();
            w = 0;
          } else {
            lines_.carry_last_with(idx);
            w = std::int64_t{p->width} + x.width;
          }
        } else if (len >= 2 && p->has_cps && !can_end_line(p->last)) {
          lines_.carry_last_with(idx);
          w = std::int64_t{p->width} + x.width;
        } else {
          lines_.start_line_with(idx);
          w = x.width;
        }
        continue;
      }
      kept.push_back(idx);
      w = n;
    }
  }

  // Walks the lines from the top: y is where a line begins, top where its base text begins, x the
  // pen position and r the next reveal step.
  TextLayout place() {
    TextLayout out;
    out.glyphs.reserve(chars_.size());
    const GlyphStyle rs = reading_style();
    const std::int64_t ruby_band = std::int64_t{o_.ruby_size} + o_.ruby_gap;
    const std::int64_t after_line = std::int64_t{o_.line_spacing} + o_.line_gap;
    std::int64_t y = 0, width = 0, x = 0, top = 0;
    std::uint64_t r = 0;
    for (std::size_t line = 0; line < lines_.count(); ++line) {
      const std::size_t begin = lines_.begin(line), end = lines_.end(line);
      bool any_reading = false;
      // An empty line is as high as the request's font size; otherwise the tallest atom decides.
      std::int64_t m = begin == end ? std::int64_t{o_.font_size} : 0;
      for (std::size_t k = begin; k < end; ++k) {
        const Atom& a = atoms_[lines_.atoms[k]];
        any_reading = any_reading || a.has_reading;
        m = std::max<std::int64_t>(m, a.style.size);
      }
      // Only lines with a reading pay for the ruby band.
      top = y + (any_reading ? ruby_band : 0);
      x = 0;
      for (std::size_t k = begin; k < end; ++k) {
        const Atom& a = atoms_[lines_.atoms[k]];
        waits_.place(out, a.wait_begin, a.wait_end, r);
        // Aligns the cells at the bottom: in a line of height 40, a character of size 26 is placed
        // 14 lower.
        const std::int32_t gy = sat32(top + std::max<std::int64_t>(0, m - a.style.size));
        // Each call uses up one reveal step but leaves x alone; the caller advances it.
        auto place_glyph = [&](PlacedContent content, std::int32_t advance) {
          PlacedGlyph& g = out.glyphs.emplace_back();
          g.content = content;
          g.line = line;
          g.reveal_index = r;
          g.style = a.style;
          g.x = sat32(x);
          g.y = gy;
          g.advance = advance;
          g.color = a.color;
          g.bk_color = a.bk_color;
          ++r;
        };
        if (a.kind == AtomKind::Icon) {
          const auto size = static_cast<std::int32_t>(std::min<std::uint32_t>(a.style.size, INT32_MAX));
          place_glyph(PlacedIcon{a.digit}, size);
          x += std::int64_t{size} + o_.letter_spacing;
          continue;
        }
        if (a.kind == AtomKind::LineBreak) continue;
        const std::int64_t base_x = x;
        const std::uint64_t base_reveal = r;
        for (std::uint32_t c = a.text_begin; c < a.text_end; ++c) {
          const std::int32_t advance = fonts_.measure_char(chars_[c], a.style);
          place_glyph(PlacedChar{chars_[c]}, advance);
          x += std::int64_t{advance} + o_.letter_spacing;
        }
        if (a.kind != AtomKind::Ruby || !a.has_reading) continue;
        const std::int64_t bw = x - base_x;
        std::int64_t rw = 0;
        for (std::uint32_t c = a.reading_begin; c < a.reading_end; ++c) rw += fonts_.measure_char(chars_[c], rs);
        // Centres the reading over its base, overhanging if wider: base at 100, widths 52 and 80,
        // gives 100 - 14 = 86. At the left edge it is held at 0 and extends to the right.
        std::int64_t rx = std::max<std::int64_t>(0, base_x + floor_div2(bw - rw));
        const std::int32_t ry = sat32(std::max<std::int64_t>(0, top - ruby_band));
        // At least 1 for an empty base; count cannot be 0 here, since the atom has a reading.
        const std::uint64_t b = std::max<std::uint64_t>(a.text_end - a.text_begin, 1);
        const std::uint64_t count = a.reading_end - a.reading_begin;
        for (std::uint32_t c = a.reading_begin; c < a.reading_end; ++c) {
          const std::int32_t advance = fonts_.measure_char(chars_[c], rs);
          PlacedGlyph& g = out.glyphs.emplace_back();
          g.content = PlacedChar{chars_[c]};
          g.line = line;
          // Spreads the reading over the base's steps without using up any of its own. Two base
          // characters with five reading characters give offsets 0, 0, 0, 1, 1.
          g.reveal_index = base_reveal + (c - a.reading_begin) * b / count;
          g.style = rs;
          g.x = sat32(rx);
          g.y = ry;
          g.advance = advance;
          g.color = a.color;
          g.bk_color = a.bk_color;
          g.is_ruby = true;
          rx += advance;
        }
        // A reading may reach further right than its base, so it counts towards the block's width.
        width = std::max(width, rx);
      }
      width = std::max(width, x);
      y = top + m + after_line;
    }
    // Waits after the last atom stop at r, which is also the reveal count.
    waits_.place_trailing(out, r);
    out.reveal_count = r;
    out.line_count = lines_.count();
    out.end_x = sat32(x);
    out.end_y = sat32(top);
    out.width = sat32(width);
    // Takes back the spacing added after the last line: two lines of 26 with spacing 4 give 60 - 4
    // = 56.
    out.height = sat32(std::max<std::int64_t>(0, y - after_line));
    out.rtl = false;
    return out;
  }

  FontManager& fonts_;
  const LayoutOptions& o_;
  float scale_;
  std::vector<Atom> atoms_;
  std::vector<char32_t> chars_;
  WaitList waits_;
  LineList lines_;
};

bool contains_zero_width_space(std::string_view s) { return s.find("\u200b") != std::string_view::npos; }

}  // namespace

// The binary search needs the bracket table in ascending order; the same holds for the table
// below.
bool can_end_line(char32_t c) noexcept {
  return !std::binary_search(std::begin(kOpeningBrackets), std::end(kOpeningBrackets), c);
}

bool is_line_start_prohibited(char32_t c) noexcept {
  return std::binary_search(std::begin(kLineStartProhibited), std::end(kLineStartProhibited), c);
}

TextLayout break_lines(FontManager& fonts, const ParsedMarkup& markup, const LayoutOptions& options, float scale) {
  // Scaling works on a copy, so each retry of layout_markup starts from the unscaled request and
  // factors do not pile up.
  LayoutOptions o = options;
  if (std::fabs(scale - 1.0f) > 0.0001f) {
    o.font_size = layout_detail::scaled_size(o.font_size, scale);
    o.ruby_size = layout_detail::scaled_size(o.ruby_size, scale);
    o.line_spacing = round_sat<std::int32_t>(static_cast<float>(o.line_spacing) * scale);
  }
  // The flattened text leaves out ruby readings, so only base text can select the shaped layout
  // here.
  const std::string plain = flatten_markup(markup);
  if (o.translated || needs_complex_shaping(plain, false) || contains_zero_width_space(plain))
    return layout_shaped_lines(fonts, markup, plain, o, scale);
  return CharLayout(fonts, o, scale).run(markup);
}

TextLayout layout_markup(FontManager& fonts, const ParsedMarkup& markup, const LayoutOptions& options) {
  const auto& observer = scale_observer();
  auto layout_at = [&](float s) {
    if (observer) observer(s);
    return break_lines(fonts, markup, options, s);
  };
  float s = fonts.ui_scale();
  if (std::fabs(s - 1.0f) <= 0.0001f) return layout_at(1.0f);
  TextLayout layout = layout_at(s);
  // Only an enlarged scale is taken back; one below 1 stays as it is.
  if (options.shrink_to_fit && options.max_height > 0 && s > 1.0f) {
    const float floor = options.translated ? 0.85f : 1.0f;
    // Up to 6 pixels over the height limit are tolerated; adding in 64 bits prevents overflow.
    const std::int64_t limit = sat32(std::int64_t{options.max_height} + 6);
    // Each retry takes 8% off, down to the floor: 1.5 goes to 1.38, 1.27, 1.17, 1.07 and then 1.0.
    // After eight retries the last layout is returned even if it is still too high.
    for (int retry = 0; retry < 8; ++retry) {
      if (layout.height <= limit || s <= floor + 0.001f) break;
      s = std::max(floor, s * 0.92f);
      layout = layout_at(s);
    }
  }
  return layout;
}

namespace test_hooks {
void set_layout_scale_observer(std::function<void(float)> observer) { scale_observer() = std::move(observer); }
}  // namespace test_hooks

}  // namespace quibrel::text
