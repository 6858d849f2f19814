/*
 * Builds GE images in memory, decodes them with decode_ge and compares size, format, pixels or the
 * exact error text. The decoding tests take two routes: the tg::ge_ writers produce whole files
 * for the supported layouts, while with_payload compresses a chosen payload under a hand-filled
 * header, so plane order and length can be set freely. The row filter tests leave the container
 * out and hand unfilter_rows, bgr_to_rgba and unfilter_rows_to_rgba a buffer of one flag byte per
 * row followed by the rows. Expected bytes come from small patterns, worked numbers or a plain
 * loop of the filter formulas.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "quibrel-gfx/ge.h"
#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-gfx/image_compare.h"
#include "quibrel-gfx/lzss.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

// Each plane holds one repeated value, so a single decoded pixel tells which plane fed which
// channel. The spare tail is 0xEE, which matches no plane value, so a read that runs into it shows
// up in the pixels.
Bytes plane_data(std::size_t plane, std::size_t spare = 0) {
  Bytes d;
  for (std::uint8_t v : {10, 20, 30, 40}) d.insert(d.end(), plane, v);
  d.insert(d.end(), spare, 0xEE);
  return d;
}

// The header is taken by value, so a caller can reuse its own copy for the next case. The encoder
// has to match the header: the tests pass legacy for kind 28 and the modern form for modes 1 to 3.
Bytes with_payload(tg::GeHeader h, const Bytes& unpacked, bool legacy) {
  h.unpacked_size = static_cast<std::uint32_t>(unpacked.size());
  return tg::ge_file(h, legacy ? tg::lzss_legacy_encode(unpacked) : tg::lzss_modern_encode(unpacked));
}

// Neighbouring bytes differ by 37 or 38, so swapped channels and shifted rows are visible. The i /
// 5 term keeps the pattern from repeating every 256 bytes, which i * 37 alone would do.
Bytes gradient(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 + i / 5);
  return px;
}

struct GeCase {
  const char* name;
  Bytes file;
  const char* error;          // null: success
  ImageFormat format{};
  std::uint32_t w = 0, h = 0;
  Bytes first_pixel{};
};

// One 5 x 3 picture is stored in every layout and must come back as the same RGBA bytes. Width and
// height differ, so exchanging them fails.
TEST(GeImage, Layouts) {
  const Bytes px = gradient(5, 3);
  struct Layout {
    const char* name;
    Bytes file;
    ImageFormat format;
    Bytes expected;
  };
  // Rows at 24 bpp carry no alpha, so the decoder has to supply 255 there; colour bytes stay those
  // of px.
  Bytes opaque = px;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  std::vector<Layout> layouts = {
      {"kind 28", tg::ge_legacy28(5, 3, px), ImageFormat::ge_legacy28(), px},
      {"mode 1", tg::ge_mode1(5, 3, px), ImageFormat::ge_modern32(1, 32), px},
      {"mode 3 bpp 32", tg::ge_mode3(5, 3, 32, px, Bytes{1, 2, 4}), ImageFormat::ge_modern32(3, 32), px},
      {"mode 3 bpp 24", tg::ge_mode3(5, 3, 24, px, Bytes{3, 4}), ImageFormat::ge_modern32(3, 24), opaque},
      {"mode 0 raw", tg::ge_raw(0, 5, 3, px), ImageFormat::ge_modern32(0, 32), px},
      {"mode 7 raw", tg::ge_raw(7, 5, 3, px), ImageFormat::ge_modern32(7, 32), px},
  };
  for (const auto& l : layouts) {
    auto r = decode_ge(l.file);
    // The streamed message is evaluated only when the assertion fails, so r.error() is not called
    // on a good result.
    ASSERT_TRUE(r) << l.name << ": " << r.error().fmt();
    EXPECT_EQ(r->format, l.format) << l.name;
    EXPECT_TRUE(tg::images_equal(r->surface, 5, 3, l.expected, std::string("ge_") + l.name));
    EXPECT_EQ(r->surface.canvas_width, 5u);
    EXPECT_EQ(r->surface.canvas_height, 3u);
  }
}

TEST(GeImage, OffsetsCanvasAndSubHeaderSize) {
  const Bytes px = gradient(4, 2);
  tg::GeHeader h;
  // A negative value checks that offsets are kept as signed numbers.
  h.offset_x = -7;
  h.offset_y = 12;
  h.canvas_width = 800;
  // Zero means that no canvas height is given. The width of 800 must still be kept, so the two
  // dimensions fall back independently.
  h.canvas_height = 0;
  h.width = 100;  // mode 3 takes its size from the sub-header
  h.height = 100;
  auto r = decode_ge(tg::ge_mode3(4, 2, 32, px, {}, h));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->surface.width, 4u);
  EXPECT_EQ(r->surface.height, 2u);
  EXPECT_EQ(r->surface.offset_x, -7);
  EXPECT_EQ(r->surface.offset_y, 12);
  EXPECT_EQ(r->surface.canvas_width, 800u);
  EXPECT_EQ(r->surface.canvas_height, 2u);  // falls back to the sub-header height
}

TEST(GeImage, PlaneOrdersAndSpareBytes) {
  tg::GeHeader h;
  h.width = 2;
  h.height = 2;
  h.kind = 32;
  h.mode = 1;
  // The planes are stored as alpha, red, green, blue here: the first plane, all 10, ends up in the
  // fourth channel.
  auto r = decode_ge(with_payload(h, plane_data(4), false));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(Bytes(r->surface.pixels.begin(), r->surface.pixels.begin() + 4), (Bytes{20, 30, 40, 10}));
  h.kind = 28;
  // Kind 28 stores blue, green, red, alpha, so the same payload now gives 30, 20, 10, 40.
  r = decode_ge(with_payload(h, plane_data(4), true));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(Bytes(r->surface.pixels.begin(), r->surface.pixels.begin() + 4), (Bytes{30, 20, 10, 40}));
  // 4 * w * h + 3: planes of 4 bytes, the spare 3 bytes unread.
  r = decode_ge(with_payload(h, plane_data(4, 3), true));
  ASSERT_TRUE(r) << r.error().fmt();
  // The last pixel is the one a wrong plane length disturbs. If 19 / 4 were rounded up to 5, it
  // would be read at bytes 3, 8, 13 and 18 and come out as {40, 30, 10, 0xEE}.
  EXPECT_EQ(Bytes(r->surface.pixels.end() - 4, r->surface.pixels.end()), (Bytes{30, 20, 10, 40}));
}

// The writer takes the U, V and Y samples in that order. Q is w * h / 4 rounded down, which gives
// 1, 2 and 0 chroma samples for the three sizes used. Chroma bytes are signed, so 0x80 is -128 and
// 0xFF is -1.
TEST(GeImage, Yuv420) {
  // 2 x 2: Q = 1. Y = 100, U = V = 0.
  auto r = decode_ge(tg::ge_mode2(2, 2, Bytes{0}, Bytes{0}, Bytes{100, 100, 100, 100}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(r->format, ImageFormat::ge_modern32(2, 24));
  EXPECT_EQ(Bytes(r->surface.pixels.begin(), r->surface.pixels.begin() + 4), (Bytes{100, 100, 100, 255}));
  // U = -128, Y = 0: blue clamps to 0, green = 43 * 128 >> 7 = 43.
  r = decode_ge(tg::ge_mode2(2, 2, Bytes{0x80}, Bytes{0}, Bytes{0, 0, 0, 0}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(Bytes(r->surface.pixels.begin(), r->surface.pixels.begin() + 4), (Bytes{0, 43, 0, 255}));
  // V = -1 with Y = 1: red = (128 - 179) >> 7 floors to -1 -> 0; green = (128 + 89) >> 7 = 1.
  r = decode_ge(tg::ge_mode2(2, 2, Bytes{0}, Bytes{0xFF}, Bytes{1, 1, 1, 1}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(Bytes(r->surface.pixels.begin(), r->surface.pixels.begin() + 4), (Bytes{0, 1, 1, 255}));
  // 3 x 3: Q = 2, chroma index of (2, 2) is 1 * 1 + 1 = 2, clamped to 1.
  r = decode_ge(tg::ge_mode2(3, 3, Bytes{0, 0}, Bytes{0, 10}, Bytes(9, 50)));
  ASSERT_TRUE(r) << r.error().fmt();
  const std::uint8_t* last = r->surface.pixels.data() + 8 * 4;
  // (6400 + 1790) >> 7 = 63. The first V sample is 0 and would leave red at 50, so this tells the
  // clamped index 1 from index 0.
  EXPECT_EQ(last[0], (128 * 50 + 179 * 10) >> 7);
  // 1 x 3: fewer than 4 pixels, neutral chroma.
  r = decode_ge(tg::ge_mode2(1, 3, {}, {}, Bytes{7, 8, 9}));
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ(Bytes(r->surface.pixels.begin(), r->surface.pixels.begin() + 4), (Bytes{7, 7, 7, 255}));
}

// The whole text is compared, including the function that reports the error, so moving a check to
// another function or changing their order fails here. The 2 x 2 headers need 4 * 2 * 2 = 16
// unpacked bytes in the four-channel layouts.
TEST(GeImage, Errors) {
  tg::GeHeader h2;
  h2.width = 2;
  h2.height = 2;
  Bytes file39 = tg::ge_file(h2, {});
  file39.pop_back();
  tg::GeHeader k30 = h2;
  k30.kind = 30;
  tg::GeHeader bad_magic = h2;
  bad_magic.kind = 28;
  // Copies the four characters without the terminating null. The message lists them as decimal
  // bytes, 49 being '1'.
  std::memcpy(bad_magic.sub_magic, "11_D", 4);
  tg::GeHeader k28 = h2;
  k28.kind = 28;
  tg::GeHeader m1 = h2;
  m1.mode = 1;
  tg::GeHeader m2 = h2;
  m2.mode = 2;
  tg::GeHeader m3 = h2;
  m3.mode = 3;
  tg::GeHeader big = h2;
  // 16385 * 16384 = 268451840 pixels, over the limit. The file has no payload, so the expected
  // text also shows that the size is refused before pixel data is needed.
  big.width = 16385;
  big.height = 16384;
  big.mode = 5;
  // Mode 4 is read by the raw path of mode 0, as the function name in the expected error shows.
  Bytes raw_short = tg::ge_raw(4, 2, 2, Bytes(16, 1));
  raw_short.pop_back();
  // Only the 8-byte sub-header is present and no rows follow, so the depth has to be refused
  // before the row data is measured.
  Bytes sub(8, 0);
  sub[2] = 16;  // bpp 16
  sub[4] = 1;
  sub[6] = 1;
  const std::vector<std::pair<Bytes, const char*>> cases = {
      {file39, "invalid image format (decode_ge): GE header truncated (39 < 40)"},
      {tg::ge_file(k30, {}), "invalid image format (decode_ge): unknown GE header size 30"},
      {tg::ge_file(bad_magic, {}), "invalid image format (decode_ge_28): unsupported GE28 sub-magic [49, 49, 95, 68]"},
      {with_payload(k28, Bytes(15, 1), true), "invalid image format (decode_ge_28): GE28 unpacked size 15 < 4 * 2 * 2"},
      {with_payload(m1, Bytes(15, 1), false), "invalid image format (decode_ge_mode1): unpacked size 15 < 4 * 2 * 2"},
      {with_payload(m2, Bytes(5, 1), false), "invalid image format (decode_ge_mode2): YUV 4:2:0 unpacked buffer 5 < 6"},
      {with_payload(m3, Bytes(7, 1), false), "invalid image format (decode_ge_mode3): GE mode 3 missing 8-byte subheader"},
      {with_payload(m3, sub, false), "invalid image format (unfilter_rows): unsupported bpp=16 (expected 24 or 32)"},
      {raw_short, "invalid image format (decode_ge_mode0): raw BGRA payload 15 < 16"},
      {tg::ge_file(big, {}), "invalid image format (decode_ge): image too large (16385x16384 exceeds 67108864 pixels)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = decode_ge(cases[i].first);
    ASSERT_FALSE(r) << cases[i].second;
    EXPECT_EQ(r.error().fmt(), cases[i].second);
  }
  // A decompressor error passes through with its own context.
  m1.unpacked_size = 16;
  auto r = decode_ge(tg::ge_file(m1, Bytes{0x01, 0x18, 0x00}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "invalid image format (lzss_modern): invalid lookback dist=1 at dst.len()=0");
}

TEST(RowFilter, UnfilterCases) {
  // Round trip through every filter on 3 rows at both depths.
  for (unsigned bpp : {24u, 32u}) {
    // 200 + i * 29 passes 255 at i = 2 already, so the differences wrap in the round trip.
    const Bytes bgr = [&] {
      Bytes b(3 * 4 * (bpp / 8));
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(200 + i * 29);
      return b;
    }();
    // In the last set the lowest bit decides: 3 acts as left, 6 as up, and 0xFC, with bits 1 and 2
    // clear, as average.
    for (const Bytes& flags : {Bytes{1, 1, 1}, Bytes{1, 2, 2}, Bytes{1, 4, 4}, Bytes{3, 6, 0xFC}}) {
      const Bytes f = tg::filter_rows(bgr, 4, 3, bpp, flags);
      auto r = unfilter_rows(f, 4, 3, static_cast<std::uint16_t>(bpp));
      ASSERT_TRUE(r) << r.error().fmt();
      EXPECT_EQ(*r, bgr) << "bpp " << bpp << " flags " << int{flags[1]};
    }
  }
  // Average adds without wrapping: left 200, up 100 -> 150; in 0 keeps 150.
  Bytes avg = {1, 4, /*row0*/ 9, 9, 9, 200, 200, 200, /*row1*/ 100, 100, 100, 0, 0, 0};
  // row 0: left filter: first pixel 9, second 9 - 200 = 65 (wraps)
  auto r = unfilter_rows(avg, 2, 2, 24);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[3], static_cast<std::uint8_t>(9 - 200));
  EXPECT_EQ((*r)[6], 100);                                        // first pixel copied raw
  // Left is 100 and up is 65, so 165 >> 1 = 82, less an input byte of 0.
  EXPECT_EQ((*r)[9], ((100u + static_cast<std::uint8_t>(9 - 200)) >> 1));
  // With no rows there are no flags either, so an empty buffer is long enough even at width 5.
  EXPECT_TRUE(unfilter_rows(Bytes{}, 0, 0, 24));
  EXPECT_TRUE(unfilter_rows(Bytes{}, 5, 0, 32));

  const std::vector<std::pair<Result<std::vector<std::uint8_t>>, const char*>> errors = [] {
    std::vector<std::pair<Result<std::vector<std::uint8_t>>, const char*>> v;
    // 20 bytes would be enough for 2 x 2 at two bytes a pixel, so only the depth can be at fault.
    v.emplace_back(unfilter_rows(Bytes(20), 2, 2, 16), "unsupported bpp=16 (expected 24 or 32)");
    // The need is 2 flag bytes plus 2 rows of 2 * 3 bytes, 14 in all.
    v.emplace_back(unfilter_rows(Bytes(13), 2, 2, 24), "buffer too small: 13 < 14");
    v.emplace_back(unfilter_rows(Bytes{2, 0, 0, 0}, 1, 1, 24), "up-differential filter flag on row 0");
    v.emplace_back(unfilter_rows(Bytes{4, 0, 0, 0}, 1, 1, 24), "average-differential filter flag on row 0");
    v.emplace_back(unfilter_rows(Bytes{1, 8, 0, 0, 0, 0, 0, 0}, 1, 2, 24), "unknown row filter flag 0x08 at row 1");
    v.emplace_back(unfilter_rows(Bytes{0, 0, 0, 0}, 1, 1, 24), "unknown row filter flag 0x00 at row 0");
    // High bits alone select no filter. 0xFC passes above only because it includes bit 4.
    v.emplace_back(unfilter_rows(Bytes{1, 0xF0, 0, 0, 0, 0, 0, 0}, 1, 2, 24), "unknown row filter flag 0xf0 at row 1");
    return v;
  }();
  for (const auto& [res, msg] : errors) {
    ASSERT_FALSE(res) << msg;
    EXPECT_EQ(res.error().context(), "unfilter_rows");
    EXPECT_EQ(res.error().message(), msg);
  }
}

TEST(RowFilter, BgrToRgba) {
  EXPECT_EQ(bgr_to_rgba(Bytes{1, 2, 3, 4, 5, 6, 7}, 24), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
  // At 32 bpp the output is as long as the input, so the two bytes after the only whole pixel
  // exist but are zero.
  EXPECT_EQ(bgr_to_rgba(Bytes{1, 2, 3, 4, 5, 6}, 32), (Bytes{3, 2, 1, 4, 0, 0}));
}


// The row filters and the BGR(A) to RGBA step against the formulas written out byte by byte, over
// widths around the four-byte steps (one pixel, the last pixel of a row), every filter on every
// row but the first, both depths and bytes that wrap.
TEST(RowFilter, MatchesTheFormulaByteByByte) {
  // The fixed seed makes a failure repeat. The top byte is used because the low bits of such a
  // generator, working modulo a power of two, repeat after short periods.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (const unsigned bpp : {24u, 32u}) {
    const std::size_t bp = bpp / 8;
    for (const std::uint16_t w : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 64}) {
      for (const std::uint16_t h : {1, 2, 3, 6}) {
        const std::size_t st = std::size_t{w} * bp;
        Bytes data(h + st * h);
        for (std::size_t y = 0; y < h; ++y) {
          // Row 0 may only use the left filter; bit 1 wins over 2 and 4, and 2 over 4.
          static constexpr std::uint8_t kFlags[] = {1, 2, 4, 3, 6, 0xFD, 0x7C};
          // 0xFD has bit 1 set and so means left; 0x7C has only 4 among the deciding bits and
          // means average.
          data[y] = y == 0 ? 1 : kFlags[next() % 7];
        }
        for (std::size_t i = h; i < data.size(); ++i) data[i] = next();
        // The formulas.
        Bytes bgr(st * h);
        for (std::size_t y = 0; y < h; ++y) {
          const std::uint8_t* in = data.data() + h + y * st;
          std::uint8_t* o = bgr.data() + y * st;
          const std::uint8_t f = data[y];
          for (std::size_t i = 0; i < st; ++i) {
            // Both neighbours come from decoded output, not from the input, so rows must be worked
            // top down and bytes left to right. They are widened to unsigned, so left + up can
            // reach 510 before it is halved.
            const unsigned left = i >= bp ? o[i - bp] : 0, up = y > 0 ? o[i - st] : 0;
            if (f & 1) {
              o[i] = static_cast<std::uint8_t>(i < bp ? in[i] : left - in[i]);
            } else if (f & 2) {
              // Up has no exception for the first pixel, unlike left and average, which copy it
              // raw.
              o[i] = static_cast<std::uint8_t>(up - in[i]);
            } else {
              o[i] = static_cast<std::uint8_t>(i < bp ? in[i] : ((left + up) >> 1) - in[i]);
            }
          }
        }
        Bytes rgba(std::size_t{w} * h * 4);
        for (std::size_t p = 0; p < std::size_t{w} * h; ++p) {
          rgba[p * 4 + 0] = bgr[p * bp + 2];
          rgba[p * 4 + 1] = bgr[p * bp + 1];
          rgba[p * 4 + 2] = bgr[p * bp + 0];
          rgba[p * 4 + 3] = bp == 4 ? bgr[p * bp + 3] : 255;
        }
        const std::string at = "bpp " + std::to_string(bpp) + " " + std::to_string(w) + "x" + std::to_string(h);
        auto rows = unfilter_rows(data, w, h, static_cast<std::uint16_t>(bpp));
        ASSERT_TRUE(rows) << at;
        EXPECT_EQ(*rows, bgr) << at;
        // The reference bytes go in rather than *rows, so a fault in the unfilter step does not
        // also show up as one in the conversion.
        EXPECT_EQ(bgr_to_rgba(bgr, static_cast<std::uint16_t>(bpp)), rgba) << at;
        auto fused = unfilter_rows_to_rgba(data, w, h, static_cast<std::uint16_t>(bpp));
        ASSERT_TRUE(fused) << at;
        EXPECT_EQ(*fused, rgba) << at;
      }
    }
  }
  // At 32 bpp a partial pixel at the end comes out as zeros; at 24 it is dropped.
  EXPECT_EQ(bgr_to_rgba(Bytes{1, 2, 3, 4, 5, 6}, 32), (Bytes{3, 2, 1, 4, 0, 0}));
  EXPECT_EQ(bgr_to_rgba(Bytes{1, 2, 3, 4, 5}, 24), (Bytes{3, 2, 1, 255}));
}

// The fused form fails as unfilter_rows does, with the same texts.
TEST(RowFilter, FusedFormFailsAlike) {
  // Fields are data, width, height and bpp. The 1 x 2 buffers hold exactly 2 + 2 * 3 = 8 bytes, so
  // there the flag alone is at fault.
  const std::vector<std::tuple<Bytes, std::uint16_t, std::uint16_t, std::uint16_t>> cases = {
      {Bytes(20), 2, 2, 16},
      {Bytes(5), 2, 2, 24},
      {Bytes{2, 1, 0, 0, 0, 0, 0, 0}, 1, 2, 24},
      {Bytes{4, 1, 0, 0, 0, 0, 0, 0}, 1, 2, 24},
      {Bytes{1, 8, 0, 0, 0, 0, 0, 0}, 1, 2, 24},
  };
  for (const auto& [data, w, h, bpp] : cases) {
    auto a = unfilter_rows(data, w, h, bpp);
    auto b = unfilter_rows_to_rgba(data, w, h, bpp);
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    // fmt() includes the context, so the fused form has to report under the same function name
    // too.
    EXPECT_EQ(a.error().fmt(), b.error().fmt());
  }
  EXPECT_TRUE(unfilter_rows_to_rgba(Bytes{}, 0, 0, 24));
  EXPECT_TRUE(unfilter_rows_to_rgba(Bytes{}, 5, 0, 32));
}

}  // namespace
}  // namespace quibrel::gfx
