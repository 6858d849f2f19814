// Image decoding throughput at 1280 x 720, against a memcpy of the same bytes and against the bare
// PNG/JPEG libraries.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cstring>
#include <random>

#include "quibrel-gfx/ge.h"
#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-gfx/image.h"
#include "quibrel-gfx/lzss.h"
#include "quibrel-gfx/pgd.h"
#include "quibrel-gfx/png_writer.h"

namespace {

namespace tg = quibrel::test::gfx;
using Bytes = std::vector<std::uint8_t>;
using namespace quibrel::gfx;

// One RGBA picture is 1280 * 720 * 4 = 3,686,400 bytes, the amount most of the rates below are
// based on.
constexpr std::uint32_t kW = 1280, kH = 720;

// A picture-like RGBA image: gradients, flat areas and a little noise.
const Bytes& picture() {
  // Built once and shared. The fixed seed gives the same bytes on every run, so compressed sizes
  // and timings stay comparable.
  static const Bytes px = [] {
    Bytes p(std::size_t{kW} * kH * 4);
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        std::uint8_t* o = p.data() + (std::size_t{y} * kW + x) * 4;
        // Marks blocks of 160 x 120 pixels as flat: at x = 320, y = 120 the sum is 2 + 1 = 3, so
        // that block is flat. These areas give the compressors long repeats.
        const bool flat = ((x / 160) + (y / 120)) % 3 == 0;
        const unsigned noise = rng() & 3;
        // The cast can wrap near the right edge: x = 1279 gives 254, and noise of 3 makes 257,
        // stored as 1.
        o[0] = static_cast<std::uint8_t>(flat ? 40 : (x * 255 / kW + noise));
        o[1] = static_cast<std::uint8_t>(flat ? 90 : (y * 255 / kH + noise));
        o[2] = static_cast<std::uint8_t>(flat ? 200 : ((x + y) / 8 + noise));
        // Alpha climbs over the left 64 columns, from 0 to 252 at x = 63, and is 255 from there
        // on.
        o[3] = static_cast<std::uint8_t>(x < 64 ? x * 4 : 255);
      }
    }
    return p;
  }();
  return px;
}

// `n` is the size of the picture data handled per iteration, not of the compressed file, so
// decoder rates can be set against the memcpy ones.
void set_bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& src = picture();
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    // Makes the compiler treat the copy as observed, so it cannot drop it.
    benchmark::ClobberMemory();
  }
  set_bytes(state, src.size());
}
BENCHMARK(BM_Memcpy);

// Every decoder returns a new vector: the same copy into a freshly allocated one.
void BM_MemcpyNewVector(benchmark::State& state) {
  const Bytes& src = picture();
  for (auto _ : state) {
    // The vector is zero-filled before the copy and freed after it; both are timed, as is the
    // allocation.
    Bytes dst(src.size());
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state, src.size());
}
BENCHMARK(BM_MemcpyNewVector);

void BM_LzssModern(benchmark::State& state) {
  const Bytes& px = picture();
  // Encoding happens once, outside the loop. The decoder is given the unpacked size along with the
  // data.
  const Bytes enc = tg::lzss_modern_encode(px);
  for (auto _ : state) benchmark::DoNotOptimize(lzss_modern(enc, px.size()));
  set_bytes(state, px.size());
}
BENCHMARK(BM_LzssModern);

void BM_LzssLegacy(benchmark::State& state) {
  const Bytes& px = picture();
  const Bytes enc = tg::lzss_legacy_encode(px);
  for (auto _ : state) benchmark::DoNotOptimize(lzss_legacy(enc, px.size()));
  set_bytes(state, px.size());
}
BENCHMARK(BM_LzssLegacy);

// Measures undoing the row filters alone; the change from BGRA to RGBA has its own benchmark
// below.
void BM_UnfilterRows(benchmark::State& state) {
  const Bytes bgra = tg::rgba_to_bgr(picture(), 32);
  const Bytes f = tg::filter_rows(bgra, kW, kH, 32, Bytes{1, 2, 4, 2});
  for (auto _ : state) benchmark::DoNotOptimize(unfilter_rows(f, kW, kH, 32));
  set_bytes(state, bgra.size());
}
BENCHMARK(BM_UnfilterRows);

void BM_BgrToRgba32(benchmark::State& state) {
  const Bytes bgra = tg::rgba_to_bgr(picture(), 32);
  for (auto _ : state) benchmark::DoNotOptimize(bgr_to_rgba(bgra, 32));
  set_bytes(state, bgra.size());
}
BENCHMARK(BM_BgrToRgba32);

void BM_BgrToRgba24(benchmark::State& state) {
  const Bytes bgr = tg::rgba_to_bgr(picture(), 24);
  for (auto _ : state) benchmark::DoNotOptimize(bgr_to_rgba(bgr, 24));
  // Counts the four-byte output rather than the 2,764,800 bytes of 24-bit input, so the rate
  // compares directly with the 32-bit case.
  set_bytes(state, picture().size());
}
BENCHMARK(BM_BgrToRgba24);

// Raw mode: the conversion alone.
void BM_DecodeGeRaw(benchmark::State& state) {
  const Bytes file = tg::ge_raw(0, kW, kH, picture());
  for (auto _ : state) benchmark::DoNotOptimize(decode_ge(file));
  set_bytes(state, picture().size());
}
BENCHMARK(BM_DecodeGeRaw);

// Planes and YUV from literal-only streams: the LZSS part is a block copy, the rest the conversion.
void BM_DecodeGePlanes(benchmark::State& state) {
  const Bytes& px = picture();
  Bytes planes(px.size());
  const std::size_t n = std::size_t{kW} * kH;
  // Splits the pixels into four planes of n = 921,600 bytes: byte 1 of pixel 5, at px[21], goes to
  // planes[921605].
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) planes[k * n + i] = px[i * 4 + k];
  tg::GeHeader h;
  h.mode = 1;
  h.width = kW;
  h.height = kH;
  h.unpacked_size = static_cast<std::uint32_t>(planes.size());
  const Bytes file = tg::ge_file(h, tg::lzss_modern_encode(planes, {.matches = false}));
  for (auto _ : state) benchmark::DoNotOptimize(decode_ge(file));
  set_bytes(state, px.size());
}
BENCHMARK(BM_DecodeGePlanes);

void BM_DecodeGeYuv(benchmark::State& state) {
  const std::size_t n = std::size_t{kW} * kH;
  // One U and one V value serve four pixels: 230,400 bytes each, with 921,600 for Y, so the
  // payload is 1.5 bytes per pixel.
  Bytes u(n / 4), v(n / 4), y(n);
  // The second byte of each pixel stands in for brightness, which gives Y picture-like content; U
  // and V are just wrapping ramps.
  for (std::size_t i = 0; i < n; ++i) y[i] = picture()[i * 4 + 1];
  for (std::size_t i = 0; i < n / 4; ++i) u[i] = static_cast<std::uint8_t>(i), v[i] = static_cast<std::uint8_t>(i * 3);
  // The planes go in the order U, V, Y.
  Bytes payload = u;
  payload.insert(payload.end(), v.begin(), v.end());
  payload.insert(payload.end(), y.begin(), y.end());
  tg::GeHeader h;
  h.mode = 2;
  h.width = kW;
  h.height = kH;
  h.unpacked_size = static_cast<std::uint32_t>(payload.size());
  const Bytes file = tg::ge_file(h, tg::lzss_modern_encode(payload, {.matches = false}));
  for (auto _ : state) benchmark::DoNotOptimize(decode_ge(file));
  // The rate is based on the four-byte RGBA output, not on the smaller payload.
  set_bytes(state, n * 4);
}
BENCHMARK(BM_DecodeGeYuv);

void BM_DecodeGeMode3(benchmark::State& state) {
  const Bytes file = tg::ge_mode3(kW, kH, 32, picture(), Bytes{1, 2, 4, 2});
  for (auto _ : state) benchmark::DoNotOptimize(decode_ge(file));
  set_bytes(state, picture().size());
}
BENCHMARK(BM_DecodeGeMode3)->Unit(benchmark::kMillisecond);

void BM_PgdApplyOnto(benchmark::State& state) {
  PgdDelta d;
  d.w = static_cast<std::uint16_t>(kW);
  d.h = static_cast<std::uint16_t>(kH);
  d.bpp = 32;
  d.pixels = tg::rgba_to_bgr(picture(), 32);
  // Delta and base are both full size, so every pixel of the picture is covered. They are made
  // once, outside the loop.
  ImageSurface base = ImageSurface::filled(kW, kH, 0xFF336699u);
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.apply_onto(base));
    benchmark::ClobberMemory();
  }
  set_bytes(state, picture().size());
}
BENCHMARK(BM_PgdApplyOnto);

// Encoded on first use and kept. Callers touch it before their loop so that the encoding is not
// timed.
const Bytes& png_file() {
  static const Bytes f = *encode_png_rgba(*ImageSurface::from_rgba(kW, kH, picture()));
  return f;
}

Bytes make_jpeg(bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null pointer and zero length tell jpeg_mem_dest to allocate the buffer itself, and to
  // replace it when it grows.
  unsigned char* out = nullptr;
  unsigned long out_len = 0;
  jpeg_mem_dest(&c, &out, &out_len);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 4;
  // A libjpeg-turbo extension that reads four-byte pixels directly; the alpha byte is ignored. It
  // must be set before jpeg_set_defaults, which derives the file's colour space from it.
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  // Has to follow the defaults, which would otherwise undo it, and come before compression starts.
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg's row type is not const, but the compressor only reads from it.
    JSAMPROW row = const_cast<std::uint8_t*>(picture().data()) + std::size_t{c.next_scanline} * kW * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer outlives the compressor and belongs to the caller, so it is copied and then
  // released with free.
  Bytes b(out, out + out_len);
  std::free(out);
  return b;
}

// The first call builds both files, whichever one it asks for. That is why a single
// jpeg_file(false) is enough to warm up the progressive benchmarks too.
const Bytes& jpeg_file(bool progressive) {
  static const Bytes base = make_jpeg(false);
  static const Bytes prog = make_jpeg(true);
  return progressive ? prog : base;
}

void BM_DecodeImagePng(benchmark::State& state) {
  (void)png_file();
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(png_file()));
}
BENCHMARK(BM_DecodeImagePng)->Unit(benchmark::kMillisecond);

void BM_LibpngAlone(benchmark::State& state) {
  (void)png_file();
  for (auto _ : state) {
    Bytes out(std::size_t{kW} * kH * 4);
    png_image img;
    std::memset(&img, 0, sizeof img);
    // libpng's simplified API checks this field, so it must be set, on an otherwise zeroed struct,
    // before the read begins.
    img.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&img, png_file().data(), png_file().size());
    // Set after the header is read, because that step fills in the file's own format; this asks
    // for RGBA instead.
    img.format = PNG_FORMAT_RGBA;
    // A row stride of 0 means tightly packed rows, which matches the size of `out`.
    png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
    png_image_free(&img);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibpngAlone)->Unit(benchmark::kMillisecond);

// The plain libjpeg loop for both kinds of file, writing RGBA like the engine's decoder so that
// the two do comparable work.
void jpeg_alone(benchmark::State& state, const Bytes& file) {
  (void)jpeg_file(false);
  for (auto _ : state) {
    // A fresh output buffer each time, as every decode returns a new picture.
    Bytes out(std::size_t{kW} * kH * 4);
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), file.size());
    jpeg_read_header(&c, TRUE);
    // Must come after jpeg_read_header, which chooses a default, and before decompression starts.
    // Four bytes per pixel is also what the row offsets below assume.
    c.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&c);
    // jpeg_read_scanlines advances output_scanline, which moves the loop on and picks the next
    // row's place in `out`.
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = out.data() + std::size_t{c.output_scanline} * kW * 4;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::ClobberMemory();
  }
}

void BM_DecodeImageJpegBaseline(benchmark::State& state) {
  (void)jpeg_file(false);
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(jpeg_file(false)));
}
BENCHMARK(BM_DecodeImageJpegBaseline)->Unit(benchmark::kMillisecond);
void BM_LibjpegAloneBaseline(benchmark::State& state) { jpeg_alone(state, jpeg_file(false)); }
BENCHMARK(BM_LibjpegAloneBaseline)->Unit(benchmark::kMillisecond);
void BM_DecodeImageJpegProgressive(benchmark::State& state) {
  (void)jpeg_file(false);
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(jpeg_file(true)));
}
BENCHMARK(BM_DecodeImageJpegProgressive)->Unit(benchmark::kMillisecond);
void BM_LibjpegAloneProgressive(benchmark::State& state) { jpeg_alone(state, jpeg_file(true)); }
BENCHMARK(BM_LibjpegAloneProgressive)->Unit(benchmark::kMillisecond);

}  // namespace
