/*
 * Serialises a face description into big-endian TrueType bytes. tables_of() builds every table as
 * a separate byte vector keyed by tag, and append_face() lays them out behind a table directory at
 * the end of a growing buffer. A single font is one such call, while a collection first reserves a
 * list of offsets and fills one in after each face. Counts and offsets are derived from the same
 * data as the tables they describe, so a change to one table's layout usually needs a matching
 * change in another.
 */
#include "support/quibrel-text/mini_ttf.h"

#include <algorithm>
#include <utility>

namespace quibrel::test {
namespace {

struct Buf {
  std::vector<std::uint8_t> b;
  void u8(std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(std::uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  // The cast keeps the two's complement bits, so -200 is written as 0xFF38.
  void i16(std::int32_t v) { u16(static_cast<std::uint16_t>(v)); }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void pad4() {
    while (b.size() % 4) b.push_back(0);
  }
  // Overwrites four bytes that must already exist, for values known only after later data has been
  // laid out.
  void put32(std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
  }
};

// Decodes each UTF-8 sequence to a code point and writes it as one or two 16-bit units. U+1F600
// leaves 0xF600 after the subtraction, which splits into 0xD83D and 0xDE00. The input is expected
// to be valid UTF-8, as malformed lead bytes are not rejected.
std::vector<std::uint8_t> utf16be(const std::string& utf8) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c0 = static_cast<std::uint8_t>(utf8[i]);
    char32_t cp;
    int len;
    if (c0 < 0x80) { cp = c0; len = 1; }
    else if ((c0 >> 5) == 6) { cp = c0 & 0x1F; len = 2; }
    else if ((c0 >> 4) == 14) { cp = c0 & 0x0F; len = 3; }
    else { cp = c0 & 0x07; len = 4; }
    // The second bound stops a sequence cut short by the end of the string from reading past it.
    for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      const std::uint16_t hi = static_cast<std::uint16_t>(0xD800 + (v >> 10)), lo = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
      out.insert(out.end(), {static_cast<std::uint8_t>(hi >> 8), static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(lo >> 8), static_cast<std::uint8_t>(lo)});
    } else {
      out.push_back(static_cast<std::uint8_t>(cp >> 8));
      out.push_back(static_cast<std::uint8_t>(cp));
    }
  }
  return out;
}

std::vector<std::uint8_t> cmap_subtable(const MiniCmap& cm) {
  Buf t;
  // Format 4 holds only 16-bit codes, so a single character above 0xFFFF moves the whole subtable
  // to format 12. Platform 3 with encoding 10 uses format 12 whatever it contains.
  const bool wide = (cm.platform == 3 && cm.encoding == 10) ||
                    std::any_of(cm.map.begin(), cm.map.end(), [](const auto& e) { return e.first > 0xFFFF; });
  if (wide) {  // format 12, one group per character
    t.u16(12);
    t.u16(0);
    t.u32(16 + 12 * static_cast<std::uint32_t>(cm.map.size()));
    t.u32(0);
    t.u32(static_cast<std::uint32_t>(cm.map.size()));
    for (const auto& [c, g] : cm.map) {
      t.u32(c);
      t.u32(c);
      t.u32(g);
    }
    return t.b;
  }
  // format 4, one segment per character plus the closing 0xFFFF segment
  const std::uint16_t segs = static_cast<std::uint16_t>(cm.map.size() + 1);
  t.u16(4);
  // Fourteen header bytes, two reserved bytes and four 16-bit arrays with one element per segment.
  // Three characters make four segments and a length of 48.
  t.u16(static_cast<std::uint16_t>(16 + 8 * segs));
  t.u16(0);
  t.u16(segs * 2);
  std::uint16_t sr = 1, es = 0;
  // Finds the largest power of two not above segs, and its exponent. Five segments give 4 and 2,
  // so the search fields become 8, 2 and 10 - 8 = 2.
  while (sr * 2 <= segs) { sr *= 2; ++es; }
  t.u16(sr * 2);
  t.u16(es);
  t.u16(segs * 2 - sr * 2);
  // The end codes come first and the start codes follow the reserved word. Both loops write the
  // same values, as each segment covers one character, and the map supplies them in the ascending
  // order that lookups rely on.
  for (const auto& e : cm.map) t.u16(e.first);
  t.u16(0xFFFF);
  t.u16(0);
  for (const auto& e : cm.map) t.u16(e.first);
  t.u16(0xFFFF);
  // The delta is added to the character code modulo 65536. Mapping code 65 to glyph 1 stores 1 -
  // 65 as 0xFFC0, and adding 65 wraps back to 1.
  for (const auto& [c, g] : cm.map) t.u16(static_cast<std::uint16_t>(g - c));
  // The closing segment's delta of 1 turns 0xFFFF into glyph 0, the missing glyph.
  t.u16(1);
  // A zero range offset tells the reader to use the delta alone, so no glyph id array follows.
  for (std::size_t i = 0; i < segs; ++i) t.u16(0);
  return t.b;
}

std::map<std::string, std::vector<std::uint8_t>> tables_of(const MiniFace& f) {
  std::map<std::string, std::vector<std::uint8_t>> tables;
  // A face without glyphs is still written with one blank glyph, so the count shared by maxp,
  // hhea, hmtx and loca is never zero.
  const std::uint16_t n = static_cast<std::uint16_t>(std::max<std::size_t>(f.glyphs.size(), 1));
  std::int16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  std::uint16_t adv_max = 0;
  for (const MiniGlyph& g : f.glyphs) {
    adv_max = std::max(adv_max, g.advance);
    if (g.empty()) continue;
    xmin = std::min(xmin, g.x0); ymin = std::min(ymin, g.y0);
    xmax = std::max(xmax, g.x1); ymax = std::max(ymax, g.y1);
  }
  // glyf + loca (long offsets)
  Buf glyf, loca;
  for (std::size_t i = 0; i < n; ++i) {
    // Each entry is taken before its glyph is appended. A blank glyph adds nothing, so its offset
    // equals the next one, which is how loca marks a missing outline.
    loca.u32(static_cast<std::uint32_t>(glyf.b.size()));
    if (i >= f.glyphs.size() || f.glyphs[i].empty()) continue;
    const MiniGlyph& g = f.glyphs[i];
    glyf.i16(1);
    glyf.i16(g.x0); glyf.i16(g.y0); glyf.i16(g.x1); glyf.i16(g.y1);
    glyf.u16(3);  // last point of the contour
    glyf.u16(0);  // no instructions
    for (int k = 0; k < 4; ++k) glyf.u8(0x01);  // on-curve, 16-bit deltas
    const std::int16_t xs[4] = {g.x0, g.x0, g.x1, g.x1};
    const std::int16_t ys[4] = {g.y0, g.y1, g.y1, g.y0};
    std::int16_t px = 0, py = 0;
    // Points are stored as steps from the previous one, starting at the origin. A rectangle with x
    // from 100 to 300 and y from 0 to 500 gives x steps 100, 0, 200, 0 and y steps 0, 500, 0,
    // -500.
    for (int k = 0; k < 4; ++k) { glyf.i16(xs[k] - px); px = xs[k]; }
    for (int k = 0; k < 4; ++k) { glyf.i16(ys[k] - py); py = ys[k]; }
    glyf.pad4();
  }
  // The extra closing entry lets a reader work out the last glyph's length.
  loca.u32(static_cast<std::uint32_t>(glyf.b.size()));
  // Keeps the table from being empty when no glyph has an outline. It runs after loca is complete,
  // so these bytes belong to no glyph.
  if (glyf.b.empty()) glyf.u32(0);
  tables["glyf"] = glyf.b;
  tables["loca"] = loca.b;

  Buf head;
  head.u32(0x00010000); head.u32(0x00010000); head.u32(0); head.u32(0x5F0F3CF5);
  head.u16(0x000B); head.u16(f.units_per_em);
  for (int i = 0; i < 4; ++i) head.u32(0);
  head.i16(xmin); head.i16(ymin); head.i16(xmax); head.i16(ymax);
  // The 1 declares 32-bit loca offsets and must agree with the u32 entries written above.
  head.u16(0); head.u16(8); head.i16(2); head.i16(1); head.i16(0);
  tables["head"] = head.b;

  Buf hhea;
  hhea.u32(0x00010000); hhea.i16(f.ascender); hhea.i16(f.descender); hhea.i16(0);
  hhea.u16(adv_max); hhea.i16(0); hhea.i16(0); hhea.i16(xmax); hhea.i16(1); hhea.i16(0); hhea.i16(0);
  for (int i = 0; i < 4; ++i) hhea.i16(0);
  // Declaring n metrics means hmtx must hold a full advance and bearing pair for every glyph.
  hhea.i16(0); hhea.u16(n);
  tables["hhea"] = hhea.b;

  Buf maxp;
  maxp.u32(0x00010000); maxp.u16(n); maxp.u16(4); maxp.u16(1); maxp.u16(0); maxp.u16(0);
  maxp.u16(2); maxp.u16(0); maxp.u16(0); maxp.u16(0); maxp.u16(0); maxp.u16(0); maxp.u16(0); maxp.u16(0); maxp.u16(0);
  tables["maxp"] = maxp.b;

  Buf hmtx;
  for (std::size_t i = 0; i < n; ++i) {
    const MiniGlyph g = i < f.glyphs.size() ? f.glyphs[i] : MiniGlyph{};
    hmtx.u16(g.advance);
    hmtx.i16(g.empty() ? 0 : g.x0);
  }
  tables["hmtx"] = hmtx.b;

  Buf cmap;
  cmap.u16(0);
  cmap.u16(static_cast<std::uint16_t>(f.cmaps.size()));
  std::vector<std::vector<std::uint8_t>> subs;
  for (const MiniCmap& cm : f.cmaps) subs.push_back(cmap_subtable(cm));
  // Offsets count from the start of the cmap table, past a 4-byte header and 8 bytes per record.
  // With two subtables the first starts at 20.
  std::uint32_t off = 4 + 8 * static_cast<std::uint32_t>(f.cmaps.size());
  for (std::size_t i = 0; i < f.cmaps.size(); ++i) {
    cmap.u16(f.cmaps[i].platform);
    cmap.u16(f.cmaps[i].encoding);
    cmap.u32(off);
    off += static_cast<std::uint32_t>(subs[i].size());
  }
  for (const auto& s : subs) cmap.b.insert(cmap.b.end(), s.begin(), s.end());
  tables["cmap"] = cmap.b;

  if (f.with_name) {
    const std::pair<std::uint16_t, std::string> names[] = {
        {1, f.family}, {2, "Regular"}, {4, f.full_name}, {6, f.postscript}};
    Buf name, strings;
    name.u16(0);
    name.u16(4);
    // Strings begin after the 6-byte header and four 12-byte records, at 54. Adding a name means
    // changing this and the count above it.
    name.u16(6 + 12 * 4);
    for (const auto& [id, text] : names) {
      const auto s = utf16be(text);
      name.u16(3); name.u16(1); name.u16(0x409); name.u16(id);
      name.u16(static_cast<std::uint16_t>(s.size()));
      // The offset is relative to the string area, so it is read before this string is appended.
      name.u16(static_cast<std::uint16_t>(strings.b.size()));
      strings.b.insert(strings.b.end(), s.begin(), s.end());
    }
    name.b.insert(name.b.end(), strings.b.begin(), strings.b.end());
    tables["name"] = name.b;
  }
  if (f.with_post) {
    Buf post;
    // Version 3 of this table carries no glyph names, so the header is the whole table.
    post.u32(0x00030000);
    for (int i = 0; i < 7; ++i) post.u32(0);
    tables["post"] = post.b;
  }
  return tables;
}

// Appends one face's table directory and tables at the end of `out`; returns the directory offset.
std::uint32_t append_face(Buf& out, const MiniFace& f) {
  out.pad4();
  const auto tables = tables_of(f);
  const std::uint32_t dir = static_cast<std::uint32_t>(out.b.size());
  const std::uint16_t count = static_cast<std::uint16_t>(tables.size());
  out.u32(0x00010000);
  out.u16(count);
  std::uint16_t sr = 1, es = 0;
  while (sr * 2 <= count) { sr *= 2; ++es; }
  out.u16(sr * 16);
  out.u16(es);
  out.u16(count * 16 - sr * 16);
  // The directory precedes the tables but needs their positions, so its records are reserved as
  // zeros here and filled as each table lands.
  const std::size_t records = out.b.size();
  out.b.resize(records + 16 * tables.size(), 0);
  out.pad4();
  std::size_t k = 0;
  for (const auto& [tag, data] : tables) {  // std::map: sorted by tag
    const std::uint32_t at = static_cast<std::uint32_t>(out.b.size());
    out.b.insert(out.b.end(), data.begin(), data.end());
    out.pad4();
    const std::size_t r = records + 16 * k++;
    for (int i = 0; i < 4; ++i) out.b[r + i] = static_cast<std::uint8_t>(tag[i]);
    out.put32(r + 4, 0);
    // Counted from the start of the whole buffer, not from this face, as a collection requires.
    out.put32(r + 8, at);
    out.put32(r + 12, static_cast<std::uint32_t>(data.size()));
  }
  return dir;
}

}  // namespace

std::vector<std::uint8_t> write_mini_ttf(const MiniFace& face) {
  Buf out;
  append_face(out, face);
  return out.b;
}

std::vector<std::uint8_t> write_mini_ttc(const std::vector<MiniFace>& faces) {
  Buf out;
  out.u32(0x74746366);  // ttcf
  out.u32(0x00010000);
  out.u32(static_cast<std::uint32_t>(faces.size()));
  const std::size_t slots = out.b.size();
  out.b.resize(slots + 4 * faces.size(), 0);
  // append_face() may reallocate the buffer, so the slot is addressed by index and written only
  // once the call has returned.
  for (std::size_t i = 0; i < faces.size(); ++i) out.put32(slots + 4 * i, append_face(out, faces[i]));
  return out.b;
}

MiniFace rect_face(const std::string& name, const std::u32string& chars, std::int16_t w, std::int16_t h,
                   std::uint16_t advance, std::uint16_t units_per_em) {
  MiniFace f;
  f.units_per_em = units_per_em;
  f.family = name;
  f.full_name = name;
  f.postscript = name;
  f.glyphs.push_back(MiniGlyph{});
  MiniCmap cm;
  for (char32_t c : chars) {
    f.glyphs.push_back(MiniGlyph{0, 0, w, h, advance});
    // Glyph 0 is already present, so the first character gets id 1. A character repeated in chars
    // ends up mapped to its last glyph.
    cm.map[c] = static_cast<std::uint16_t>(f.glyphs.size() - 1);
  }
  f.cmaps.push_back(cm);
  return f;
}

}  // namespace quibrel::test
