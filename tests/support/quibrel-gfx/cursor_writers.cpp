/*
 * Builds cursor fixtures in memory from the inside out: image bytes, then the directory that holds
 * them, then the RIFF chunks of an animated cursor. Numbers are appended little-endian through u16
 * and u32, so the order of the calls is the order of the fields. Sizes and offsets are computed
 * from the data given, while an entry's width, height and colour fields are written as the caller
 * set them, whatever the image holds.
 */
#include "quibrel-gfx/cursor_writers.h"

#include <stdexcept>

#include "quibrel-gfx/png_writer.h"

namespace quibrel::test::gfx {
namespace {

void u16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void u32(Bytes& b, std::uint32_t v) {
  u16(b, v & 0xFFFF);
  u16(b, v >> 16);
}

}  // namespace

Bytes cursor_dib(DibImage d) {
  // A height that is not 0 is kept, so a test can store one that disagrees with the rows.
  if (d.stored_height == 0) d.stored_height = static_cast<std::int32_t>(2 * d.rows);
  return dib_image(d);
}

Bytes png_rgba(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
  auto surface = quibrel::gfx::ImageSurface::from_rgba(w, h, Bytes(rgba.begin(), rgba.end()));
  if (!surface) throw std::runtime_error(surface.error().fmt());
  auto png = quibrel::gfx::encode_png_rgba(*surface);
  if (!png) throw std::runtime_error(png.error().fmt());
  return std::move(png).value();
}

Bytes cursor_directory(std::uint16_t type, const std::vector<CursorEntry>& entries) {
  Bytes b;
  u16(b, 0);
  u16(b, type);
  u16(b, static_cast<std::uint32_t>(entries.size()));
  // Image offsets count from the start of the directory: with two entries the first image lies at
  // 6 + 32 = 38.
  std::size_t at = 6 + 16 * entries.size();
  for (const CursorEntry& e : entries) {
    b.push_back(e.width);
    b.push_back(e.height);
    b.push_back(e.colours);
    b.push_back(0);
    u16(b, e.field4);
    u16(b, e.field6);
    u32(b, static_cast<std::uint32_t>(e.image.size()));
    u32(b, static_cast<std::uint32_t>(at));
    at += e.image.size();
  }
  for (const CursorEntry& e : entries) b.insert(b.end(), e.image.begin(), e.image.end());
  return b;
}

Bytes riff_chunk(std::string_view id, std::span<const std::uint8_t> data) {
  Bytes b(id.begin(), id.end());
  // The size leaves out the pad byte: 3 data bytes give size 3 and a chunk of 12 bytes.
  u32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) b.push_back(0);
  return b;
}

Bytes ani_file(const AniSpec& layout) {
  Bytes body{'A', 'C', 'O', 'N'};
  auto add = [&](const Bytes& chunk) { body.insert(body.end(), chunk.begin(), chunk.end()); };
  for (const Bytes& c : layout.extra_chunks) add(c);
  if (layout.header_rate) {
    Bytes h;
    u32(h, 36);
    u32(h, static_cast<std::uint32_t>(layout.icons.size()));
    // The step count: three icons with a five-entry sequence give 5, without a sequence 3.
    u32(h, static_cast<std::uint32_t>(layout.sequence.empty() ? layout.icons.size() : layout.sequence.size()));
    for (int i = 0; i < 4; ++i) u32(h, 0);  // width, height, bit count, planes
    u32(h, *layout.header_rate);
    u32(h, 1);  // flags: icons
    add(riff_chunk("anih", h));
  }
  auto list = [&](const char* id, const std::vector<std::uint32_t>& values) {
    if (values.empty()) return;
    Bytes d;
    for (std::uint32_t v : values) u32(d, v);
    add(riff_chunk(id, d));
  };
  list("rate", layout.rates);
  list("seq ", layout.sequence);
  Bytes fram{'f', 'r', 'a', 'm'};
  for (const Bytes& icon : layout.icons) {
    const Bytes c = riff_chunk("icon", icon);
    fram.insert(fram.end(), c.begin(), c.end());
  }
  add(riff_chunk("LIST", fram));
  Bytes file{'R', 'I', 'F', 'F'};
  // Counts "ACON" and the chunks, but not the eight bytes of "RIFF" and this size.
  u32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes test_pattern(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // The products wrap at 256, so x = 37 gives 259 - 256 = 3.
      p[0] = static_cast<std::uint8_t>(x * 7), p[1] = static_cast<std::uint8_t>(y * 11);
      p[2] = static_cast<std::uint8_t>(x + y), p[3] = 255;
    }
  }
  return px;
}

}  // namespace quibrel::test::gfx
