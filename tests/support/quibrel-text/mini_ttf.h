// MiniTtf: writes tiny TrueType fonts and collections whose glyphs are axis-aligned rectangles,
// so that a test can predict every pixel the rasteriser produces.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quibrel::test {

struct MiniGlyph {
  // Rectangle in font units; empty() when x1 <= x0 or y1 <= y0 (no outline).
  std::int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint16_t advance = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct MiniCmap {
  std::uint16_t platform = 3;
  std::uint16_t encoding = 1;
  std::map<char32_t, std::uint16_t> map;  // code point -> glyph id
};

struct MiniFace {
  std::uint16_t units_per_em = 1000;
  std::int16_t ascender = 800;
  std::int16_t descender = -200;
  std::vector<MiniGlyph> glyphs;  // glyph 0 is .notdef
  std::vector<MiniCmap> cmaps;    // written in this order
  std::string family = "Mini";
  std::string full_name = "Mini Regular";
  std::string postscript = "Mini-Regular";
  bool with_post = true;
  bool with_name = true;
};

std::vector<std::uint8_t> write_mini_ttf(const MiniFace& face);
std::vector<std::uint8_t> write_mini_ttc(const std::vector<MiniFace>& faces);

// A face whose characters are each drawn as the same w x h rectangle (font units) starting at the
// origin, advancing `advance`. Glyph ids follow the order of `chars`, from 1.
MiniFace rect_face(const std::string& name, const std::u32string& chars, std::int16_t w, std::int16_t h,
                   std::uint16_t advance, std::uint16_t units_per_em = 1000);

}  // namespace quibrel::test
