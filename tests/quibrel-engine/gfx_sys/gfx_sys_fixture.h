// Helpers of the graphics-state tests: one-colour pictures, pixel reads, a file source that logs
// what is read, and a text measurer standing in for the text library.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "quibrel-engine/gfx_sys/gfx_state.h"
#include "quibrel-engine/gfx_sys/text_drawing.h"
#include "quibrel-gfx/colour.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/png_writer.h"
#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-test/memory_file_source.h"

namespace quibrel::test {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

// RGBA pixels of one colour (0xAARRGGBB).
inline Bytes solid_rgba(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  const quibrel::gfx::Rgba8 c = quibrel::gfx::argb_to_rgba8(argb);
  Bytes px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = c.r, px[i + 1] = c.g, px[i + 2] = c.b, px[i + 3] = c.a;
  return px;
}

// A GE picture of one colour; offsets and canvas from `hdr`.
inline Bytes solid_ge(std::uint32_t w, std::uint32_t h, std::uint32_t argb, tg::GeHeader hdr = {}) {
  return tg::ge_raw(0, w, h, solid_rgba(w, h, argb), hdr);
}

// A PNG of one colour (small files for large pictures).
inline Bytes solid_png(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  auto png = quibrel::gfx::encode_png_rgba(quibrel::gfx::ImageSurface::filled(w, h, quibrel::gfx::argb_to_pixel(argb)));
  EXPECT_TRUE(png);
  return png ? *png : Bytes{};
}

inline std::uint32_t argb_at(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x,
                             std::uint32_t y) {
  const std::uint8_t* p = px.data() + (std::size_t{y} * width + x) * 4;
  return quibrel::gfx::rgba8_to_argb({p[0], p[1], p[2], p[3]});
}
inline std::uint32_t argb_at(const quibrel::gfx::ImageSurface& s, std::uint32_t x, std::uint32_t y) {
  return argb_at(s.pixels, s.width, x, y);
}
inline std::uint32_t argb_at(const Framebuffer& f, std::uint32_t x, std::uint32_t y) {
  return argb_at(f.pixels, f.width, x, y);
}

// A MemoryFileSource that logs every name looked up and read.
class RecordingFiles : public MemoryFileSource {
 public:
  Result<std::vector<std::uint8_t>> read(std::string_view name) const override {
    reads.emplace_back(name);
    return MemoryFileSource::read(name);
  }
  bool exists(std::string_view name) const override {
    looked_up.emplace_back(name);
    return MemoryFileSource::exists(name);
  }
  void clear_log() {
    reads.clear();
    looked_up.clear();
  }
  mutable std::vector<std::string> reads;
  mutable std::vector<std::string> looked_up;
};

// Every character (UTF-8 code point) is 10 x 20 pixels on one line; no layout object. Drawing fills
// the text's box with opaque white. Measured as the message box would lay it out, a character is
// message_char_width x message_line_height instead.
class FixedTextDrawing final : public TextDrawing {
 public:
  static constexpr std::int32_t kCharWidth = 10;
  static constexpr std::int32_t kLineHeight = 20;

  static std::int32_t chars_of(std::string_view markup) {
    std::int32_t chars = 0;
    for (const char c : markup) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars;
  }
  LaidOutText lay_out(std::string_view markup, std::int32_t line_width) override {
    line_widths.push_back(line_width);
    const std::int32_t chars = chars_of(markup);
    return LaidOutText{nullptr, chars * kCharWidth, chars > 0 ? kLineHeight : 0};
  }
  TextSize measure_as_message(std::string_view markup) override {
    measured.emplace_back(markup);
    const std::int64_t chars = chars_of(markup);
    const auto sat = [](std::int64_t v) { return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX)); };
    return TextSize{sat(chars * message_char_width), chars > 0 ? message_line_height : 0};
  }
  void render(quibrel::gfx::ImageSurface& target, const LaidOutText& text, std::int32_t x, std::int32_t y) override {
    for (std::int64_t yy = std::max(y, 0); yy < std::min<std::int64_t>(std::int64_t{y} + text.height, target.height); ++yy) {
      for (std::int64_t xx = std::max(x, 0); xx < std::min<std::int64_t>(std::int64_t{x} + text.width, target.width);
           ++xx) {
        std::uint8_t* p = target.row(static_cast<std::uint32_t>(yy)) + xx * 4;
        p[0] = p[1] = p[2] = p[3] = 255;
      }
    }
  }
  std::vector<std::int32_t> line_widths;
  std::vector<std::string> measured;
  std::int32_t message_char_width = 14;
  std::int32_t message_line_height = 40;
};

}  // namespace quibrel::test
