/*
 * Splits message text into markup tokens, and turns tokens back into plain text. Tokenizer::run
 * scans forward once and hands each opening angle bracket to tag(), which either emits a token and
 * skips the tag or emits the bracket as a character and lets the rest be read as text. A ruby
 * swallows its base up to the closing tag and flattens it with a nested tokenizer. The colour and
 * number readers return nothing on bad input, and tag() then decides what becomes of the tag.
 */
#include "quibrel-text/markup.h"

#include <algorithm>
#include <limits>

#include "quibrel-core/number_text.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass unchanged whatever
// the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::optional<std::uint32_t> read_u32(std::string_view s) { return parse_u32_decimal(s); }

// Accepts one optional sign followed by digits only; an empty string or a lone sign fails.
std::optional<std::int32_t> read_i32(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v cannot overflow however long the input. The extra 1 lets the
    // magnitude 2147483648 through for the negative case; the range test below rejects it when
    // positive.
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Values above 255 are refused, not clamped.
std::optional<std::uint8_t> read_u8(std::string_view s) {
  auto v = read_u32(s);
  if (!v || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Sizes out of range are pulled in, not refused: 0 becomes 6 and 300 becomes 256.
std::uint32_t clamp_size(std::uint32_t v) { return std::clamp<std::uint32_t>(v, 6, 256); }

// The id is clamped to 0..5, while the number keeps the low 16 bits of the unclamped value: 7
// gives id 5 and number 7, -1 gives id 0 and number -1.
MarkupFont font_from(std::int32_t v) {
  MarkupFont f;
  f.font_id = static_cast<std::uint16_t>(std::clamp<std::int32_t>(v, 0, 5));
  f.font_number = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF));
  return f;
}

// Finds `needle` (ASCII case-insensitive) in s from `from`; npos when absent.
std::size_t ifind(std::string_view s, std::string_view needle, std::size_t from) {
  if (needle.empty() || s.size() < needle.size()) return std::string_view::npos;
  // Writing the bound as a sum avoids a subtraction; the length test above has already ruled out a
  // needle longer than s.
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
    if (lower(s[i]) != lower(needle[0])) continue;
    if (ieq(s.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Remembers the last forward search so a scan stays linear in the text length.
struct ForwardFinder {
  std::string_view needle;
  bool case_insensitive = false;
  // Once a search has been made, npos here means that nothing was found from searched_from to the
  // end.
  std::size_t found_at = 0;
  std::size_t searched_from = std::string_view::npos;  // npos: nothing searched yet
  std::size_t find(std::string_view s, std::size_t from) {
    // The remembered answer holds for any start between the last search's start and its hit. After
    // a search from 5 that found 40, a call from 10 returns 40 at once, while 41 searches again. A
    // remembered miss holds for all later starts. This is valid only while s stays the same text.
    if (searched_from != std::string_view::npos && from >= searched_from &&
        (found_at == std::string_view::npos || found_at >= from))
      return found_at;
    searched_from = from;
    found_at = case_insensitive ? ifind(s, needle, from) : s.find(needle, from);
    return found_at;
  }
};

// One object serves one text: the finders remember positions in it, and the tokens pile up in out.
struct Tokenizer {
  std::string_view text;
  ParsedMarkup out;
  ForwardFinder gt{">", false};
  ForwardFinder close_r{"</r>", true};
  ForwardFinder close_ruby{"</ruby>", true};

  // Reads a ruby whose base starts at pos and returns it with the position behind the closing tag.
  // It emits nothing, so the caller can still treat the opening tag as text when no closing tag
  // follows.
  std::optional<std::pair<MarkupRuby, std::size_t>> ruby(std::string_view reading, std::size_t pos) {
    // The shorter closing tag has four bytes, so less text than that cannot hold one.
    if (pos > text.size() || text.size() - pos < 4) return std::nullopt;
    const std::size_t a = close_r.find(text, pos);
    const std::size_t b = close_ruby.find(text, pos);
    if (a == std::string_view::npos && b == std::string_view::npos) return std::nullopt;
    std::size_t start;
    std::size_t len;
    // Whichever closing tag comes first ends the base, regardless of the form that opened it.
    if (b == std::string_view::npos || (a != std::string_view::npos && a <= b)) {
      start = a;
      len = 4;
    } else {
      start = b;
      len = 7;
    }
    MarkupRuby r;
    // Tags inside the base lose their effect and only their text stays. The base contains no
    // closing ruby tag, so the nested tokenizer cannot find another ruby and the recursion ends
    // after one level.
    r.base = strip_markup(text.substr(pos, start - pos));
    r.reading = std::string(reading);
    return std::make_pair(std::move(r), start + len);
  }

  template <class T>
  void emit(T&& v) {
    // Names the variant alternative by the argument's own type, so no converting constructor can
    // choose another one.
    out.tokens.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(v));
  }

  // Reads the tag at text[lt] == '<'. Returns the position to continue at.
  std::size_t tag(std::size_t lt) {
    // Where reading resumes when the tag is refused: just behind the bracket, so the tag's own
    // characters are tokenised like any other text.
    const std::size_t stays_text = lt + 1;
    const std::size_t gt_pos = gt.find(text, lt + 1);
    if (gt_pos == std::string_view::npos) {
      emit(MarkupChar{'<'});
      return stays_text;
    }
    const std::size_t after = gt_pos + 1;
    const std::string_view content = trim_white_space(text.substr(lt + 1, gt_pos - lt - 1));
    auto text_lt = [&]() {
      emit(MarkupChar{'<'});
      return stays_text;
    };
    // Fixed forms.
    if (content.empty()) return text_lt();
    // Without a value the wait has no duration, which the layout passes on as a wait for a click.
    if (ieq(content, "w") || ieq(content, "p") || ieq(content, "wait") || ieq(content, "pause")) {
      emit(MarkupWait{});
      return after;
    }
    if (ieq(content, "br") || ieq(content, "br/")) {
      emit(MarkupLineBreak{});
      return after;
    }
    if (ieq(content, "/s") || ieq(content, "/size")) {
      emit(MarkupSize{});
      return after;
    }
    if (ieq(content, "/c")) {
      // Resets text and outline colour together, whereas the two longer closing forms each reset
      // one.
      emit(MarkupColorPair{std::nullopt, std::nullopt, true});
      return after;
    }
    if (ieq(content, "/color")) {
      emit(MarkupColor{});
      return after;
    }
    if (ieq(content, "/bkcolor")) {
      emit(MarkupBkColor{});
      return after;
    }
    if (ieq(content, "/font")) {
      emit(MarkupFont{kFontReset, 0});
      return after;
    }
    if (ieq(content, "/speed")) {
      emit(MarkupSpeed{});
      return after;
    }
    // Name and value.
    const std::size_t eq = content.find('=');
    // The first equals sign splits name from value. A known name with a bad value leaves the tag
    // visible as text; an unknown name goes on to the shorthands.
    if (eq != std::string_view::npos) {
      const std::string_view name = trim_white_space(content.substr(0, eq));
      const std::string_view value = trim_white_space(content.substr(eq + 1));
      if (ieq(name, "w") || ieq(name, "p") || ieq(name, "wait") || ieq(name, "pause")) {
        auto v = read_u32(value);
        if (!v) return text_lt();
        emit(MarkupWait{*v});
        return after;
      }
      if (ieq(name, "speed")) {
        auto v = read_u32(value);
        if (!v) return text_lt();
        emit(MarkupSpeed{*v});
        return after;
      }
      if (ieq(name, "size")) {
        auto v = read_u32(value);
        if (!v) return text_lt();
        emit(MarkupSize{clamp_size(*v)});
        return after;
      }
      if (ieq(name, "font")) {
        auto v = read_i32(value);
        if (!v) return text_lt();
        emit(font_from(*v));
        return after;
      }
      if (ieq(name, "color") || ieq(name, "c")) {
        auto c = parse_markup_color(value);
        if (!c) return text_lt();
        emit(MarkupColor{*c});
        return after;
      }
      if (ieq(name, "bkcolor")) {
        auto c = parse_markup_color(value);
        if (!c) return text_lt();
        emit(MarkupBkColor{*c});
        return after;
      }
      if (ieq(name, "ruby") || ieq(name, "r")) {
        // The position returned lies behind the closing tag, so the base is not tokenised a second
        // time into the outer list.
        auto r = ruby(value, after);
        if (!r) return text_lt();
        emit(std::move(r->first));
        return r->second;
      }
    }
    // Shorthands.
    const char first = lower(content[0]);
    const std::string_view rest = content.substr(1);
    if (first == 's') {
      // Only digits may follow, as in s24. Anything else, or a number that cannot be read, falls
      // through to the unrecognised case.
      if (!rest.empty() && std::all_of(rest.begin(), rest.end(), is_digit)) {
        if (auto v = read_u32(rest)) {
          emit(MarkupSize{clamp_size(*v)});
          return after;
        }
      }
    } else if (first == 'c') {
      const std::string_view r = trim_white_space(rest);
      if (!r.empty() && r[0] == '#') {
        if (auto pair = parse_color_pair(r)) {
          // With a single colour the outline stays as it was, because the reset flag is false.
          emit(MarkupColorPair{pair->first, pair->second, false});
          return after;
        }
      }
    } else if (first == 'r') {
      if (!rest.empty() && rest[0] != '=') {
        // Whatever follows the r is the reading, provided a closing tag comes later; otherwise the
        // tag is treated as unrecognised.
        if (auto r = ruby(trim_white_space(rest), after)) {
          emit(std::move(r->first));
          return r->second;
        }
      }
    }
    // Unrecognised.
    if (content.find_first_of("\n\r<") != std::string_view::npos ||
        !(is_ascii_letter(content[0]) || content[0] == '/'))
      return text_lt();
    // An unknown tag starting with a letter or slash vanishes from the output, which also removes
    // a stray closing ruby tag.
    return after;
  }

  void run() {
    std::size_t pos = 0;
    // A form feed counts only as the very first byte; it sets the flag and produces no token.
    if (!text.empty() && text[0] == '\x0C') {
      out.starts_with_form_feed = true;
      pos = 1;
    }
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '\n') {
        emit(MarkupLineBreak{});
        ++pos;
      } else if (c == '\r') {
        emit(MarkupLineBreak{});
        ++pos;
        // A carriage return followed by a line feed gives one line break, not two.
        if (pos < text.size() && text[pos] == '\n') ++pos;
      } else if (c == '%') {
        if (pos + 1 >= text.size()) {
          emit(MarkupChar{'%'});
          ++pos;
        } else if (is_digit(text[pos + 1])) {
          // Takes exactly one digit: %12 is icon 1 followed by the character 2.
          emit(MarkupIcon{static_cast<std::uint8_t>(text[pos + 1] - '0')});
          pos += 2;
        } else if (text[pos + 1] == '%') {
          emit(MarkupChar{'%'});
          pos += 2;
        } else {
          // Only the percent sign is used up, so the next character is still read by its own
          // rules, for example as a tag.
          emit(MarkupChar{'%'});
          ++pos;
        }
      } else if (c == '<') {
        pos = tag(pos);
      } else {
        // The decoder moves pos past the character; the loop depends on that to advance.
        emit(MarkupChar{decode_utf8_at(text, pos)});
      }
    }
  }
};

}  // namespace

ParsedMarkup tokenize_markup(std::string_view text) {
  Tokenizer t;
  t.text = text;
  t.run();
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(t.out);
}

// Drops readings, waits and style changes. Icons come back as a percent sign and digit, so the
// result cannot always be told apart from literal text: %3 and %%3 both flatten to %3.
std::string flatten_markup(const ParsedMarkup& parsed) {
  std::string out;
  for (const MarkupToken& t : parsed.tokens) {
    if (const auto* ch = std::get_if<MarkupChar>(&t)) {
      append_utf8_char(out, ch->cp);
    } else if (const auto* r = std::get_if<MarkupRuby>(&t)) {
      out += r->base;
    } else if (const auto* ic = std::get_if<MarkupIcon>(&t)) {
      out.push_back('%');
      out.push_back(static_cast<char>('0' + ic->digit));
    } else if (std::holds_alternative<MarkupLineBreak>(t)) {
      out.push_back('\n');
    }
  }
  return out;
}

std::string strip_markup(std::string_view text) { return flatten_markup(tokenize_markup(text)); }

// Takes three or four decimal components separated by commas, or six or eight hex digits after an
// optional 0x or #. Surrounding double quotes are removed before single ones.
std::optional<ColorRgba> parse_markup_color(std::string_view value) {
  std::string_view v = trim_white_space(value);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  if (v.find(',') != std::string_view::npos) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = v.find(',', start);
      parts.push_back(v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // Empty pieces count too, so a trailing comma after three numbers makes four parts.
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    // Opaque unless a fourth component is given; a decimal alpha of 0 is kept, unlike in the hex
    // form.
    std::uint8_t ch[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto b = read_u8(trim_white_space(parts[i]));
      if (!b) return std::nullopt;
      ch[i] = *b;
    }
    return ColorRgba{ch[0], ch[1], ch[2], ch[3]};
  }
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    v.remove_prefix(2);
  } else if (!v.empty() && v[0] == '#') {
    v.remove_prefix(1);
  }
  if (v.size() != 6 && v.size() != 8) return std::nullopt;
  std::string_view digits = v;
  // The length was checked with the plus sign included, so +12345 passes as six characters and
  // reads as 012345.
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    // At most eight digits reach this point, which exactly fill the 32 bits.
    n = (n << 4) | d;
  }
  const auto byte = [n](int shift) { return static_cast<std::uint8_t>((n >> shift) & 0xFF); };
  if (v.size() == 6) return ColorRgba{byte(16), byte(8), byte(0), 255};
  // Eight digits put alpha first: 80FF0000 is red with alpha 128. An alpha of 00 is taken as
  // opaque.
  std::uint8_t a = byte(24);
  if (a == 0) a = 255;
  return ColorRgba{byte(16), byte(8), byte(0), a};
}

std::optional<std::pair<ColorRgba, std::optional<ColorRgba>>> parse_color_pair(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Start may equal the length after a trailing hash; substr then gives an empty piece, which is
  // skipped.
  while (start <= t.size()) {
    const std::size_t hash = t.find('#', start);
    const std::string_view piece =
        t.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start);
    if (!trim_white_space(piece).empty()) pieces.push_back(piece);
    // Stops at two colours, so text after a third hash is ignored. The blank piece before the
    // leading hash does not count.
    if (hash == std::string_view::npos || pieces.size() >= 2) break;
    start = hash + 1;
  }
  if (pieces.empty()) return std::nullopt;
  auto first = parse_markup_color(pieces[0]);
  if (!first) return std::nullopt;
  std::optional<ColorRgba> second;
  if (pieces.size() > 1) {
    second = parse_markup_color(pieces[1]);
    // A bad second colour rejects the whole pair instead of applying the first alone.
    if (!second) return std::nullopt;
  }
  return std::make_pair(*first, second);
}

// Position is the start of the base, behind the opening tag, and the position returned is also an
// index into text.
std::optional<std::pair<MarkupRuby, std::size_t>> parse_ruby(std::string_view reading,
                                                             std::string_view text,
                                                             std::size_t position) {
  Tokenizer t;
  t.text = text;
  return t.ruby(reading, position);
}

}  // namespace quibrel::text
