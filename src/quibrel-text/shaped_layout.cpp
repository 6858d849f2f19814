// The shaped line layout: words measured and placed as HarfBuzz runs, right-to-left paragraphs,
// scripts written without spaces. Called by break_lines for translations, complex scripts and
// text with zero-width spaces.
#include <algorithm>
#include <tuple>
#include <utility>

#include "quibrel-text/char_classes.h"
#include "quibrel-text/font_manager.h"
#include "quibrel-text/layout_style.h"
#include "quibrel-text/line_layout.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

using layout_detail::LineList;
using layout_detail::same_style;
using layout_detail::sat32;
using layout_detail::StyleState;
using layout_detail::WaitList;

// Both ends are inclusive.
bool in(char32_t c, char32_t a, char32_t b) { return c >= a && c <= b; }

// Thai, Lao, Khmer and Myanmar: written without spaces between words.
bool is_spaceless_script(char32_t c) {
  return in(c, 0x0E00, 0x0EFF) || in(c, 0x1780, 0x17FF) || in(c, 0x19E0, 0x19FF) || in(c, 0x1000, 0x109F) ||
         in(c, 0xA9E0, 0xA9FF) || in(c, 0xAA60, 0xAA7F);
}

// The zero-width non-joiner and joiner steer how the letters beside them connect, so they stay in
// the text that is measured and drawn while other invisible characters are dropped.
bool is_joiner(char32_t c) { return c == 0x200C || c == 0x200D; }
bool joins_cluster(char32_t c) { return is_combining_mark(c) || is_joiner(c); }
// What strip_invisible_format leaves out.
bool is_stripped(char32_t c) { return is_invisible_format_char(c) && !is_joiner(c); }

// A Word is a piece that is never cut across lines; end_word() has already cut those that are too
// wide.
enum class AtomKind : std::uint8_t { Space, Word, Icon, LineBreak };
// Decides which characters may extend the open word; it is fixed by the word's first character.
enum class WordClass : std::uint8_t { Spaceless, WordChars, Single };

// The unit of line breaking. Text is held as a half-open index range into chars_, so growth of
// that vector does not disturb atoms made earlier. Icons and line breaks leave the range empty,
// which is why the break rules test has_cps() before looking at a character.
struct Atom {
  AtomKind kind = AtomKind::Word;
  std::uint32_t wait_begin = 0, wait_end = 0;
  std::uint32_t text_begin = 0, text_end = 0;  // characters of a space or word
  std::uint8_t digit = 0;
  GlyphStyle style;
  ColorRgba color;
  ColorRgba bk_color;
  bool has_waits() const { return wait_end > wait_begin; }
  bool has_cps() const { return text_end > text_begin; }
};

// One item of a line while it is being placed: an icon, or neighbouring atoms merged into one run
// because they agree in style and colours and no wait falls between them.
struct Entry {
  bool icon = false;
  std::uint8_t digit = 0;
  std::string text;
  std::uint64_t first_reveal = 0;
  std::uint64_t count = 0;
  GlyphStyle style;
  ColorRgba color;
  ColorRgba bk_color;
  std::int64_t width = 0;
};

// One object serves one layout, since atoms_ and chars_ are filled but never cleared. The font
// manager and options are held by reference and must outlive it.
class ShapedLines {
 public:
  ShapedLines(FontManager& fonts, const LayoutOptions& o, float scale, bool rtl)
      : fonts_(fonts), o_(o), scale_(scale), rtl_(rtl) {}

  // The order is fixed: breaking needs the finished atoms, and placing needs the line ranges that
  // breaking leaves in lines_.
  TextLayout run(const ParsedMarkup& markup) {
    make_atoms(markup);
    break_into_lines();
    return place();
  }

 private:
  std::string utf8(std::uint32_t begin, std::uint32_t end) const {
    std::string s;
    s.reserve(end - begin);
    for (std::uint32_t k = begin; k < end; ++k) append_utf8_char(s, chars_[k]);
    return s;
  }
  void append_utf8(std::string& s, const Atom& a) const {
    for (std::uint32_t k = a.text_begin; k < a.text_end; ++k) append_utf8_char(s, chars_[k]);
  }
  std::int64_t measure(std::string_view text, const GlyphStyle& style) { return fonts_.measure_run(text, style, rtl_); }

  // The atom takes the waits gathered so far, so a wait belongs to the first atom made after it.
  // The returned reference is good only until the next atom is added, because atoms_ may
  // reallocate.
  Atom& new_atom(AtomKind kind, const StyleState& st) {
    Atom& a = atoms_.emplace_back();
    a.kind = kind;
    std::tie(a.wait_begin, a.wait_end) = waits_.take();
    a.style = st.glyph(o_);
    a.color = st.color;
    a.bk_color = st.bk_color;
    return a;
  }

  // A Single word holds one character with its marks and joiners, so a line may break on either
  // side of it.
  bool continues_word(char32_t c) const {
    switch (word_class_) {
      case WordClass::Spaceless: return is_spaceless_script(c) || joins_cluster(c);
      case WordClass::WordChars: return is_word_char(c);
      case WordClass::Single: return joins_cluster(c);
    }
    return false;
  }

  void feed(char32_t c, const StyleState& st) {
    // A stripped character leaves no text but still ends the word, which makes it a place where
    // the line may break.
    if (is_stripped(c)) {
      end_word();
      return;
    }
    if (c == 0x09 || c == 0x20 || c == 0x3000) {
      end_word();
      Atom& a = new_atom(AtomKind::Space, st);
      a.text_begin = static_cast<std::uint32_t>(chars_.size());
      // A tab is stored as an ordinary space, while U+3000 is stored unchanged and so keeps the
      // width its own glyph has.
      chars_.push_back(c == 0x09 ? char32_t{0x20} : c);
      a.text_end = a.text_begin + 1;
      return;
    }
    if (word_open_ && continues_word(c)) {
      chars_.push_back(c);
      return;
    }
    end_word();
    word_open_ = true;
    word_class_ = is_spaceless_script(c) ? WordClass::Spaceless : is_word_char(c) ? WordClass::WordChars : WordClass::Single;
    word_begin_ = static_cast<std::uint32_t>(chars_.size());
    // One copy covers the whole word, because make_atoms() closes the word before it applies a
    // style token.
    word_style_ = st;
    chars_.push_back(c);
  }

  // Closes the open word; a word wider than the line is cut between clusters into pieces.
  void end_word() {
    if (!word_open_) return;
    word_open_ = false;
    const auto end = static_cast<std::uint32_t>(chars_.size());
    const GlyphStyle style = word_style_.glyph(o_);
    // A max_width of 0 or less means no limit. The word is measured as one run because shaping can
    // make it narrower or wider than the sum of its characters.
    if (o_.max_width <= 0 || measure(utf8(word_begin_, end), style) <= o_.max_width) {
      Atom& a = new_atom(AtomKind::Word, word_style_);
      a.text_begin = word_begin_;
      a.text_end = end;
      return;
    }
    // With a limit of 100 and five clusters that measure 40 each, the third cluster brings the
    // piece to 120, so the cut falls before it; the pieces hold 2, 2 and 1 clusters.
    std::uint32_t piece = word_begin_;
    std::uint32_t k = word_begin_;
    while (k < end) {
      std::uint32_t next = k + 1;
      while (next < end && joins_cluster(chars_[next])) ++next;
      // The test k > piece prevents an empty piece: a single cluster wider than the line becomes a
      // piece of its own.
      if (k > piece && measure(utf8(piece, next), style) > o_.max_width) {
        Atom& a = new_atom(AtomKind::Word, word_style_);
        a.text_begin = piece;
        a.text_end = k;
        piece = k;
      }
      k = next;
    }
    Atom& a = new_atom(AtomKind::Word, word_style_);
    a.text_begin = piece;
    a.text_end = end;
  }

  void make_atoms(const ParsedMarkup& markup) {
    StyleState st(o_, o_.translated);
    word_style_ = st;
    atoms_.reserve(markup.tokens.size());
    chars_.reserve(markup.tokens.size());
    for (const MarkupToken& t : markup.tokens) {
      if (const auto* ch = std::get_if<MarkupChar>(&t)) {
        feed(ch->cp, st);
      } else if (const auto* ruby = std::get_if<MarkupRuby>(&t)) {
        std::size_t pos = 0;  // the base only: readings are not shown here
        while (pos < ruby->base.size()) feed(decode_utf8_at(ruby->base, pos), st);
      } else {
        // The word must be closed before the token acts. Otherwise a wait in mid-word would attach
        // to the text before it, and a style change would blur which style the word was measured
        // in.
        end_word();
        if (const auto* icon = std::get_if<MarkupIcon>(&t)) new_atom(AtomKind::Icon, st).digit = icon->digit;
        else if (std::holds_alternative<MarkupLineBreak>(t)) new_atom(AtomKind::LineBreak, st);
        else if (const auto* w = std::get_if<MarkupWait>(&t)) waits_.marks.push_back(w->ms);
        else st.apply(t, o_, scale_);
      }
    }
    // No token follows the last word to close it.
    end_word();
  }

  // Width of the kept atoms [begin, end), measured as runs of equal style.
  std::int64_t measure_line(std::size_t begin, std::size_t end) {
    std::int64_t total = 0;
    std::string text;
    // Points into atoms_, which no longer grows once breaking has begun.
    const GlyphStyle* style = nullptr;
    auto flush = [&] {
      if (style && !text.empty()) total += measure(text, *style);
      text.clear();
      style = nullptr;
    };
    for (std::size_t k = begin; k < end; ++k) {
      const Atom& a = atoms_[lines_.atoms[k]];
      if (a.kind == AtomKind::Icon) {
        flush();
        // The same width that place() gives an icon.
        total += a.style.size;
      } else if (a.kind == AtomKind::LineBreak) {
        flush();
      } else {
        if (style && !same_style(*style, a.style)) flush();
        style = &a.style;
        append_utf8(text, a);
      }
    }
    flush();
    return total;
  }

  // Keeps a character that cannot end a line, such as an opening bracket, together with what
  // follows by moving p to the next line with x. With fewer than two atoms the move would leave an
  // empty line, so x goes alone; that length test also guards p, which may be null.
  void bracket_rule(std::uint32_t x, std::size_t len, const Atom* p) {
    if (len >= 2 && p->has_cps() && !can_end_line(chars_[p->text_end - 1])) lines_.carry_last_with(x);
    else lines_.start_line_with(x);
  }

  // Greedy filling: each atom is added on trial, the whole line is measured again, and the atom is
  // taken back if the line has become too wide.
  void break_into_lines() {
    lines_.reset(atoms_.size());
    std::vector<std::uint32_t>& kept = lines_.atoms;
    for (std::uint32_t idx = 0; idx < atoms_.size(); ++idx) {
      const Atom& x = atoms_[idx];
      if (x.kind == AtomKind::LineBreak) {
        // Kept only so that place() can emit its waits; a break without waits leaves no atom.
        if (x.has_waits()) kept.push_back(idx);
        lines_.new_line();
        continue;
      }
      // The first atom of a line is accepted whatever its width, so no line is broken before it
      // holds something.
      const bool had_atoms = lines_.current_length() > 0;
      kept.push_back(idx);
      if (o_.max_width <= 0 || !had_atoms || measure_line(lines_.current_begin(), kept.size()) <= o_.max_width)
        continue;
      kept.pop_back();
      // A space that overflows is replaced by the break itself. One that carries waits goes on to
      // the rules below, since dropping it would lose them.
      if (x.kind == AtomKind::Space && !x.has_waits()) {
        lines_.new_line();
        continue;
      }
      // Spaces before the break are dropped, up to one with waits. This can empty the line, so the
      // length is taken afterwards and p may be null.
      while (lines_.current_length() > 0) {
        const Atom& last = atoms_[kept.back()];
        if (last.kind != AtomKind::Space || last.has_waits()) break;
        kept.pop_back();
      }
      const std::size_t len = lines_.current_length();
      const Atom* p = len >= 1 ? &atoms_[kept.back()] : nullptr;
      const Atom* q = len >= 2 ? &atoms_[kept[kept.size() - 2]] : nullptr;
      if (!o_.kinsoku || rtl_) {
        lines_.start_line_with(idx);
      } else if (x.has_cps() && is_line_start_prohibited(chars_[x.text_begin])) {
        // x may not start a line, so the atom before it goes along, provided that atom may start a
        // line and the one before it may end one. If A, B and C fit and a closing mark does not,
        // the lines become "A B" and "C" plus the mark.
        if (len < 2) {
          lines_.start_line_with(idx);
        } else if (p->has_cps() && !is_line_start_prohibited(chars_[p->text_begin]) &&
                   !(q->has_cps() && !can_end_line(chars_[q->text_end - 1]))) {
          lines_.carry_last_with(idx);
        } else {
          bracket_rule(idx, len, p);
        }
      } else {
        bracket_rule(idx, len, p);
      }
    }
  }

  TextLayout place() {
    TextLayout out;
    // A line_spacing of 2 with a line_gap of 3 gives 4 + 3 = 7.
    const std::int64_t gap = std::max<std::int64_t>(o_.line_spacing, 4) + o_.line_gap;
    std::int64_t y = 0, width = 0, x = 0, x0 = 0, top = 0;
    std::uint64_t r = 0;
    std::vector<Entry> entries;
    for (std::size_t line = 0; line < lines_.count(); ++line) {
      const std::size_t begin = lines_.begin(line), end = lines_.end(line);
      // An empty line is as high as the base font size, others as high as their largest atom; a
      // line break kept for its waits counts too.
      std::int64_t m = begin == end ? std::int64_t{o_.font_size} : 0;
      for (std::size_t k = begin; k < end; ++k) m = std::max<std::int64_t>(m, atoms_[lines_.atoms[k]].style.size);
      entries.clear();
      for (std::size_t k = begin; k < end; ++k) {
        const Atom& a = atoms_[lines_.atoms[k]];
        // r is the number of characters revealed before this atom, so its waits fall just ahead of
        // it.
        waits_.place(out, a.wait_begin, a.wait_end, r);
        if (a.kind == AtomKind::LineBreak) continue;
        if (a.kind == AtomKind::Icon) {
          Entry& e = entries.emplace_back();
          e.icon = true;
          e.digit = a.digit;
          e.first_reveal = r;
          e.count = 1;
          e.style = a.style;
          e.color = a.color;
          e.bk_color = a.bk_color;
          e.width = a.style.size;
          ++r;
          continue;
        }
        // Reveal steps count characters, not shaped glyphs. The word "ab", an icon and then "c"
        // start at 0, 2 and 3, and r ends at 4.
        const std::uint64_t n = std::max<std::uint64_t>(a.text_end - a.text_begin, 1);
        Entry* run = entries.empty() ? nullptr : &entries.back();
        if (!run || run->icon || a.has_waits() || !same_style(run->style, a.style) || !(run->color == a.color) ||
            !(run->bk_color == a.bk_color)) {
          run = &entries.emplace_back();
          run->first_reveal = r;
          run->style = a.style;
          run->color = a.color;
          run->bk_color = a.bk_color;
        }
        append_utf8(run->text, a);
        run->count += n;
        r += n;
      }
      std::int64_t line_width = 0;
      for (Entry& e : entries) {
        // Measured only now, when the run's text is complete, so the width matches the text that
        // is handed on as one run.
        if (!e.icon) e.width = measure(e.text, e.style);
        line_width += e.width;
      }
      x0 = 0;
      // Entries go from reading order to left-to-right order, but keep their reveal indices, so
      // the rightmost one appears first. The line is then pushed to the right edge: a limit of 300
      // and a width of 220 start it at 80.
      if (rtl_) {
        std::reverse(entries.begin(), entries.end());
        if (!o_.keep_left && o_.max_width > 0) x0 = std::max<std::int64_t>(0, std::int64_t{o_.max_width} - line_width);
      }
      x = x0;
      for (Entry& e : entries) {
        PlacedGlyph& g = out.glyphs.emplace_back();
        if (e.icon) g.content = PlacedIcon{e.digit};
        else g.content = PlacedRun{std::move(e.text), e.count, rtl_};
        g.line = line;
        g.reveal_index = e.first_reveal;
        g.style = e.style;
        g.x = sat32(x);
        // Smaller items are lowered to share the bottom edge of the largest: size 20 on a line of
        // 32 starts 12 lower.
        g.y = sat32(y + std::max<std::int64_t>(0, m - e.style.size));
        g.advance = sat32(e.width);
        g.color = e.color;
        g.bk_color = e.bk_color;
        x += g.advance;
      }
      width = std::max(width, line_width);
      top = y;
      y += m + gap;
    }
    waits_.place_trailing(out, r);
    out.reveal_count = r;
    out.line_count = lines_.count();
    out.end_y = sat32(top);
    // In right-to-left text the end lies left of the last line: x0 of 80 and a font size of 24
    // give 80 - 24 - 10 = 46. It can be negative.
    out.end_x = rtl_ ? sat32(x0 - std::max<std::int64_t>(o_.font_size, 16) - 10) : sat32(x);
    out.width = sat32(width);
    // The loop adds a gap after the last line too, which is taken off here; the lower bound covers
    // a layout without lines.
    out.height = sat32(std::max<std::int64_t>(0, y - gap));
    out.rtl = rtl_;
    return out;
  }

  FontManager& fonts_;
  const LayoutOptions& o_;
  float scale_;
  bool rtl_;
  std::vector<Atom> atoms_;
  std::vector<char32_t> chars_;
  WaitList waits_;
  bool word_open_ = false;
  WordClass word_class_ = WordClass::Single;
  std::uint32_t word_begin_ = 0;
  // Built from o_, so it must stay declared after it: members are initialised in declaration
  // order.
  StyleState word_style_{o_, false};
  LineList lines_;
};

}  // namespace

// The direction is decided once from `plain` and holds for every line of the layout.
TextLayout layout_shaped_lines(FontManager& fonts, const ParsedMarkup& markup, std::string_view plain,
                               const LayoutOptions& options, float scale) {
  return ShapedLines(fonts, options, scale, is_rtl_paragraph(plain)).run(markup);
}

}  // namespace quibrel::text
