// Integer Y'CbCr -> RGBA8 conversion of one picture row, shared by the movie decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quibrel {

// The two coefficient sets of the movie formats (limited range), in 1/256 units: with
// Y' = max(Y, 16), U = Cb - 128 and V = Cr - 128,
//   R = (298 Y' + rv V - 4640) >> 8, G = (298 Y' + gu U + gv V - 4640) >> 8,
//   B = (298 Y' + bu U - 4640) >> 8, each clamped to 0..255; A = 255.
enum class YuvMatrix { Bt601, Bt709 };

struct YuvCoefficients {
  std::int32_t rv, gu, gv, bu;
};
inline constexpr YuvCoefficients kYuvBt601{409, -100, -208, 516};
inline constexpr YuvCoefficients kYuvBt709{459, -55, -136, 541};
constexpr const YuvCoefficients& yuv_coefficients(YuvMatrix m) {
  return m == YuvMatrix::Bt601 ? kYuvBt601 : kYuvBt709;
}

// One pixel: px[0..3] = R, G, B, 255 of the samples y, cb, cr (each 0..255).
inline void yuv_to_rgba_pixel(std::uint8_t* px, std::int32_t y, std::int32_t cb, std::int32_t cr,
                              const YuvCoefficients& k) {
  auto clamp_shifted = [](std::int32_t v) {
    v >>= 8;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  };
  const std::int32_t l = 298 * (y < 16 ? 16 : y) - 4640, u = cb - 128, v = cr - 128;
  px[0] = clamp_shifted(l + k.rv * v);
  px[1] = clamp_shifted(l + k.gu * u + k.gv * v);
  px[2] = clamp_shifted(l + k.bu * u);
  px[3] = 255;
}

// Converts `width` pixels: luma y[0 .. width), chroma cb[x >> chroma_shift] and
// cr[x >> chroma_shift] (chroma_shift 1 for horizontally halved chroma, 0 for full), into
// out[0 .. 4 * width). The chroma rows must hold ((width - 1) >> chroma_shift) + 1 samples.
void yuv_row_to_rgba(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                     std::size_t width, unsigned chroma_shift, YuvMatrix matrix);

// Two rows on one row of horizontally halved chroma (4:2:0): the same bytes as
// yuv_row_to_rgba(out0, y0, cb, cr, width, 1, matrix) and the same for out1 and y1, with the
// chroma parts worked out once for both.
void yuv_row_pair_to_rgba(std::uint8_t* out0, std::uint8_t* out1, const std::uint8_t* y0, const std::uint8_t* y1,
                          const std::uint8_t* cb, const std::uint8_t* cr, std::size_t width, YuvMatrix matrix);

}  // namespace quibrel
