/*
 * Checks the markup parser mostly through tables that pair an input string with its expected
 * result. For the token tests, each parsed token list is printed to a compact string, so one text
 * comparison covers token kinds, order and values. Further tests call the flattening, colour,
 * colour pair and ruby functions directly. The last two use generated input, where the checks are
 * rules that must hold for the whole text instead of listed results.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "quibrel-core/text_encoding.h"
#include "quibrel-text/markup.h"
#include "quibrel-text/unicode_props.h"

namespace quibrel::text {
namespace {

// A missing colour prints as "-", which keeps a reset distinct from every real colour. Otherwise
// the order is red, green, blue, alpha: {255, 0, 0, 128} gives "ff000080".
std::string hex(const std::optional<ColorRgba>& c) {
  if (!c) return "-";
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", c->r, c->g, c->b, c->a);
}

// Chars print as themselves, every other token in brackets.
std::string print(const ParsedMarkup& p) {
  std::string s;
  for (const MarkupToken& t : p.tokens) {
    // The chain below picks the format by type at compile time and has no final else, so a token
    // type added to the variant without a branch here would compile and print nothing.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, MarkupChar>) append_utf8_char(s, v.cp);
          else if constexpr (std::is_same_v<T, MarkupRuby>) s += "[Ruby " + v.base + "/" + v.reading + "]";
          else if constexpr (std::is_same_v<T, MarkupIcon>) s += fmt::format("[Icon {}]", v.digit);
          else if constexpr (std::is_same_v<T, MarkupLineBreak>) s += "[BR]";
          else if constexpr (std::is_same_v<T, MarkupColor>) s += "[Color " + hex(v.color) + "]";
          else if constexpr (std::is_same_v<T, MarkupBkColor>) s += "[BkColor " + hex(v.color) + "]";
          else if constexpr (std::is_same_v<T, MarkupColorPair>)
            s += fmt::format("[Pair {},{},{}]", hex(v.color), hex(v.bk_color), v.reset_bk_color ? 1 : 0);
          else if constexpr (std::is_same_v<T, MarkupSize>)
            s += v.size ? fmt::format("[Size {}]", *v.size) : "[Size -]";
          else if constexpr (std::is_same_v<T, MarkupFont>) s += fmt::format("[Font {},{}]", v.font_id, v.font_number);
          else if constexpr (std::is_same_v<T, MarkupWait>) s += v.ms ? fmt::format("[Wait {}]", *v.ms) : "[Wait]";
          else if constexpr (std::is_same_v<T, MarkupSpeed>)
            s += v.value ? fmt::format("[Speed {}]", *v.value) : "[Speed]";
        },
        t);
  }
  return s;
}

// Both members are C strings, so an input ends at its first NUL byte. The random test builds
// std::string values and can therefore contain NUL.
struct Case {
  const char* input;
  const char* expected;
};

TEST(Markup, TokenListsByCase) {
  // Some literals are split because a hex escape takes every hex digit after it: "\x0cb" would be
  // one escape. Sizes are clamped to 6..256, while -1 or a number beyond 32 bits leaves the tag as
  // text. Font 70000 prints 4464, which is 70000 - 65536. Eight-digit colours carry alpha first,
  // and an alpha of 00 comes out as ff. A bad value after "=" leaves the tag visible, but a bad
  // short form such as <Sx> disappears. <ruby> reads as the short form R with the reading "uby".
  const Case cases[] = {
      {"", ""},
      {"a\x0c" "b", "a\x0c" "b"},
      {"50%", "50%"},
      {"%%", "%"},
      {"%7", "[Icon 7]"},
      {"%a", "%a"},
      {"a\r\nb", "a[BR]b"},
      {"a\n\rb", "a[BR][BR]b"},
      {"a\r\rb", "a[BR][BR]b"},
      {"<>", "<>"},
      {"<   >", "<   >"},
      {"< br >", "[BR]"},
      {"<BR/>", "[BR]"},
      {"<br />", ""},
      {"<\xe3\x80\x80" "br\xe3\x80\x80>", "[BR]"},
      {"<size=300>", "[Size 256]"},
      {"<size=2>", "[Size 6]"},
      {"<size = 12>", "[Size 12]"},
      {"<size=-1>x", "<size=-1>x"},
      {"<size=4294967296>", "<size=4294967296>"},
      {"<S12>", "[Size 12]"},
      {"<s12>", "[Size 12]"},
      {"<Sx>", ""},
      {"<S1x>", ""},
      {"</s>", "[Size -]"},
      {"</SIZE>", "[Size -]"},
      {"<font=9>", "[Font 5,9]"},
      {"<font=-1>", "[Font 0,-1]"},
      {"<font=70000>", "[Font 5,4464]"},
      {"<font=x>", "<font=x>"},
      {"</font>", "[Font 65535,0]"},
      {"<color=#FF0000>", "[Color ff0000ff]"},
      {"<color=0x80FF0000>", "[Color ff000080]"},
      {"<color=#00FF0000>", "[Color ff0000ff]"},
      {"<color=255, 0, 0, 128>", "[Color ff000080]"},
      {"<color=1,2>", "<color=1,2>"},
      {"<color=#F00>", "<color=#F00>"},
      {"<color=\"#00ff00\">", "[Color 00ff00ff]"},
      {"<color=+FFFFF>", "[Color 0fffffff]"},
      {"<c=#0000ff>", "[Color 0000ffff]"},
      {"</color>", "[Color -]"},
      {"<bkcolor=#000000>", "[BkColor 000000ff]"},
      {"</bkcolor>", "[BkColor -]"},
      {"<C#FF0000>", "[Pair ff0000ff,-,0]"},
      {"<C #FF0000 # #00FF00>", "[Pair ff0000ff,00ff00ff,0]"},
      {"<c#FF0000#zz>", ""},
      {"<CFF0000>", ""},
      {"</c>", "[Pair -,-,1]"},
      {"<r=yomi>kanji</r>", "[Ruby kanji/yomi]"},
      {"<Ryomi>kanji</RUBY>", "[Ruby kanji/yomi]"},
      {"<r=yomi>kanji", "<r=yomi>kanji"},
      {"<Ryomi>kanji", ""
                        "kanji"},
      {"<ruby>base</ruby>", "[Ruby base/uby]"},
      {"<r=x>ab</ruby>cd</r>", "[Ruby ab/x]cd"},
      {"<r=x>a<b>c\nd</R>", "[Ruby ac\nd/x]"},
      {"<r=x></r>", "[Ruby /x]"},
      {"<r=x>ab", "<r=x>ab"},
      {"<foo>", ""},
      {"</r>", ""},
      {"<1abc>", "<1abc>"},
      {"<a\nb>", "<a[BR]b>"},
      {"a<b>c", "ac"},
      {"a<b", "a<b"},
      {"<<br>", "<[BR]"},
      {"<w>", "[Wait]"},
      {"<PAUSE>", "[Wait]"},
      {"<wait=500>", "[Wait 500]"},
      {"<p=+5>", "[Wait 5]"},
      {"<w=abc>", "<w=abc>"},
      {"<speed=3>", "[Speed 3]"},
      {"</speed>", "[Speed]"},
      {"\xff", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print(tokenize_markup(c.input)), c.expected) << "input: " << c.input;
  }
}

TEST(Markup, FormFeedAndEmpty) {
  EXPECT_TRUE(tokenize_markup("").tokens.empty());
  EXPECT_FALSE(tokenize_markup("").starts_with_form_feed);
  // A leading form feed becomes a flag and yields no token. Anywhere later it stays an ordinary
  // character and leaves the flag unset.
  const ParsedMarkup ff = tokenize_markup("\x0c");
  EXPECT_TRUE(ff.tokens.empty());
  EXPECT_TRUE(ff.starts_with_form_feed);
  EXPECT_FALSE(tokenize_markup("a\x0c").starts_with_form_feed);
}

// Pins each alternative to its position in the variant. print() selects by type, so it would not
// notice a reordering.
TEST(Markup, VariantOrder) {
  EXPECT_EQ(MarkupToken(MarkupChar{}).index(), 0u);
  EXPECT_EQ(MarkupToken(MarkupRuby{}).index(), 1u);
  EXPECT_EQ(MarkupToken(MarkupIcon{}).index(), 2u);
  EXPECT_EQ(MarkupToken(MarkupLineBreak{}).index(), 3u);
  EXPECT_EQ(MarkupToken(MarkupColor{}).index(), 4u);
  EXPECT_EQ(MarkupToken(MarkupBkColor{}).index(), 5u);
  EXPECT_EQ(MarkupToken(MarkupColorPair{}).index(), 6u);
  EXPECT_EQ(MarkupToken(MarkupSize{}).index(), 7u);
  EXPECT_EQ(MarkupToken(MarkupFont{}).index(), 8u);
  EXPECT_EQ(MarkupToken(MarkupWait{}).index(), 9u);
  EXPECT_EQ(MarkupToken(MarkupSpeed{}).index(), 10u);
}

TEST(Markup, StripAndFlatten) {
  // Flattening keeps a ruby's base and drops its reading, writes icons back as "%5" and turns
  // "\r\n" into one "\n". In the last case the first opener pairs with the only closing tag, and
  // the inner opener stays in the base as written.
  const Case cases[] = {
      {"\x0c" "ab%%c%5<r=x>kan</r>\r\n", "ab%c%5kan\n"},
      {"<color=#ff0000>red</color><br>", "red\n"},
      {"x<size=300>y<w>z", "xyz"},
      {"<r=a>b<r=c>d</r>", "b<r=c>d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_markup(c.input), c.expected) << c.input;
    // Stripping directly and flattening the tokens must agree, so both are held to the same
    // expectation.
    EXPECT_EQ(flatten_markup(tokenize_markup(c.input)), c.expected);
  }
}

TEST(Markup, ParseMarkupColor) {
  struct ColorCase {
    const char* in;
    std::optional<ColorRgba> out;
  };
  // Hex needs a "#" or "0x" prefix, not both, and the seven-digit and three-digit forms are
  // refused. Decimal lists take three or four parts of at most 255, with alpha defaulting to 255.
  const ColorCase cases[] = {
      {"#FF0000", ColorRgba{255, 0, 0, 255}},
      {"  0X80102030 ", ColorRgba{0x10, 0x20, 0x30, 0x80}},
      {"'\"#102030\"'", std::nullopt},  // apostrophes are outside the quotes: quotes are not removed
      {"\"'#102030'\"", ColorRgba{0x10, 0x20, 0x30, 255}},
      {"1, 2, 3", ColorRgba{1, 2, 3, 255}},
      {"+1,2,3,4", ColorRgba{1, 2, 3, 4}},
      {"1,2,256", std::nullopt},
      {"1,2,3,4,5", std::nullopt},
      {"red", std::nullopt},
      {"#abc", std::nullopt},
      {"#1234567", std::nullopt},
      {"0x#123456", std::nullopt},
      {"", std::nullopt},
  };
  for (const ColorCase& c : cases) EXPECT_EQ(parse_markup_color(c.in), c.out) << c.in;
}

TEST(Markup, ParseColorPairAndRuby) {
  auto p = parse_color_pair(" #010203 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, (ColorRgba{1, 2, 3, 255}));
  EXPECT_FALSE(p->second);
  // A third part is ignored even when it is not a colour, whereas an unreadable second part makes
  // the whole pair fail, as the "#nope" case shows.
  p = parse_color_pair("#010203#040506#zz");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->second, (ColorRgba{4, 5, 6, 255}));
  EXPECT_FALSE(parse_color_pair("#  #"));
  EXPECT_FALSE(parse_color_pair("#010203#nope"));

  const std::string text = "<r=yo>kan</R>tail";
  // 6 is the offset just past "<r=yo>", where the base starts. The returned offset lies behind the
  // closing tag: 6 + 3 + 4 = 13, the start of "tail".
  auto r = parse_ruby("yo", text, 6);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first.base, "kan");
  EXPECT_EQ(r->first.reading, "yo");
  EXPECT_EQ(text.substr(r->second), "tail");
  EXPECT_FALSE(parse_ruby("yo", "<r=yo>ab", 6));
  // A start offset beyond the end of the text must give no result instead of throwing.
  EXPECT_FALSE(parse_ruby("yo", "ab", 5));
}

TEST(Markup, RandomInputsNeverBreak) {
  // The fixed seed makes a failure repeatable, as the standard defines this generator's output
  // exactly.
  std::mt19937 rng(1234);
  // Uniform random bytes rarely form a tag, so the second loop joins these fragments. The lone
  // bytes \xc3 and \xff make sure broken UTF-8 also lands inside and next to tags.
  const std::vector<std::string> pieces = {
      "<", ">", "r=", "R", "</r>", "</ruby>", "size=", "S", "C", "#", "FF0000", "%", "%%", "7",
      "\n", "\r", "\x0c", "=", " ", "font=", "-3", "color=", "br", "/", "w", "\xe3\x81\x82", "\xc3",
      "\xff", ",", "0x", "'", "\"", "\xe3\x80\x80"};
  auto check = [](const std::string& s) {
    const ParsedMarkup p = tokenize_markup(s);
    const std::string flat = flatten_markup(p);
    EXPECT_EQ(strip_markup(s), flat);
    EXPECT_TRUE(is_valid_utf8(flat));
  };
  for (int i = 0; i < 3000; ++i) {
    std::string s(rng() % 64, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    check(s);
  }
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    check(s);
  }
}

TEST(Markup, LongInputsStayLinear) {
  // Many '<' without '>' and many ruby openers without a closing tag.
  std::string a(200000, '<');
  // Each unclosed "<" must become one character token. Searching to the end for ">" from every one
  // would cost about 200000 * 200000 / 2 steps, or 20 billion.
  EXPECT_EQ(tokenize_markup(a).tokens.size(), a.size());
  std::string b;
  for (int i = 0; i < 20000; ++i) b += "<r=x>";
  // No opener finds a closing tag, so all 100000 bytes must come back unchanged.
  EXPECT_EQ(strip_markup(b), b);
}

}  // namespace
}  // namespace quibrel::text
