#include "kd_mpeg2_decoder/convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quibrel::mpeg2 {
namespace {

inline std::uint8_t clamp_u8(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void convert_pixel(std::uint8_t* px, std::int32_t yv, std::int32_t u, std::int32_t v) {
  const std::int32_t c = 298 * std::max<std::int32_t>(yv, 16);
  px[0] = clamp_u8((c + 409 * v - 4640) >> 8);
  px[1] = clamp_u8((c - 100 * u - 208 * v - 4640) >> 8);
  px[2] = clamp_u8((c + 516 * u - 4640) >> 8);
  px[3] = 255;
}

// Eight pixels at a time in 16-bit lanes (SSE2 on x86-64, NEON on arm64). With Y' = max(Y, 16),
// U = Cb - 128 and V = Cr - 128 the formulas split exactly into parts that fit 16 bits, because
// (256 k + x) >> 8 is k + (x >> 8) for an arithmetic shift:
//   R = Y' + V   + ((42 Y' + 153 V - 4640) >> 8)           (298 = 256 + 42, 409 = 256 + 153)
//   G = Y' - V   + ((42 Y' - 100 U + 48 V - 4640) >> 8)    (208 = 256 - 48)
//   B = Y' + 2 U + ((42 Y' + 4 U - 4640) >> 8)             (516 = 512 + 4)
// Every shifted term lies within -23552 .. 25501 and every sum within -258 .. 533; the saturating
// narrowing to bytes is the clamp to 0..255.
#if defined(__SSE2__)
#define KD_MPEG_RGBA_LANES 1
using Lanes = __m128i;

inline Lanes widen8(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline Lanes chroma8(const std::uint8_t* p) { return _mm_sub_epi16(widen8(p), _mm_set1_epi16(128)); }
// Each of the first four (low) or last four (high) lanes twice.
inline Lanes doubled_low(Lanes v) { return _mm_unpacklo_epi16(v, v); }
inline Lanes doubled_high(Lanes v) { return _mm_unpackhi_epi16(v, v); }

inline void convert8(std::uint8_t* o, const std::uint8_t* y, Lanes u, Lanes v) {
  const Lanes yy = _mm_max_epi16(widen8(y), _mm_set1_epi16(16));
  const Lanes base = _mm_sub_epi16(_mm_mullo_epi16(yy, _mm_set1_epi16(42)), _mm_set1_epi16(4640));
  const Lanes r = _mm_add_epi16(
      _mm_add_epi16(yy, v), _mm_srai_epi16(_mm_add_epi16(base, _mm_mullo_epi16(v, _mm_set1_epi16(153))), 8));
  const Lanes g = _mm_add_epi16(
      _mm_sub_epi16(yy, v),
      _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(base, _mm_mullo_epi16(u, _mm_set1_epi16(100))),
                                   _mm_mullo_epi16(v, _mm_set1_epi16(48))),
                     8));
  const Lanes b = _mm_add_epi16(_mm_add_epi16(yy, _mm_add_epi16(u, u)),
                                _mm_srai_epi16(_mm_add_epi16(base, _mm_slli_epi16(u, 2)), 8));
  const Lanes rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
  const Lanes ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(rg, ba));
}
#elif defined(__ARM_NEON)
#define KD_MPEG_RGBA_LANES 1
using Lanes = int16x8_t;

inline Lanes widen8(const std::uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }
inline Lanes chroma8(const std::uint8_t* p) { return vsubq_s16(widen8(p), vdupq_n_s16(128)); }
inline Lanes doubled_low(Lanes v) { return vzipq_s16(v, v).val[0]; }
inline Lanes doubled_high(Lanes v) { return vzipq_s16(v, v).val[1]; }

inline void convert8(std::uint8_t* o, const std::uint8_t* y, Lanes u, Lanes v) {
  const Lanes yy = vmaxq_s16(widen8(y), vdupq_n_s16(16));
  const Lanes base = vsubq_s16(vmulq_n_s16(yy, 42), vdupq_n_s16(4640));
  const Lanes r = vaddq_s16(vaddq_s16(yy, v), vshrq_n_s16(vmlaq_n_s16(base, v, 153), 8));
  const Lanes g = vaddq_s16(vsubq_s16(yy, v), vshrq_n_s16(vmlaq_n_s16(vmlsq_n_s16(base, u, 100), v, 48), 8));
  const Lanes b = vaddq_s16(vaddq_s16(yy, vaddq_s16(u, u)), vshrq_n_s16(vaddq_s16(base, vshlq_n_s16(u, 2)), 8));
  uint8x8x4_t px;
  px.val[0] = vqmovun_s16(r);
  px.val[1] = vqmovun_s16(g);
  px.val[2] = vqmovun_s16(b);
  px.val[3] = vdup_n_u8(255);
  vst4_u8(o, px);
}
#endif

}  // namespace

bool picture_to_rgba(const MpegPicture& pic, std::span<std::uint8_t> out) {
  const std::size_t w = static_cast<std::size_t>(pic.width);
  const std::size_t h = static_cast<std::size_t>(pic.height);
  if (out.size() / 4 < w * h) return false;
  const int hs = pic.chroma_format_index < 2 ? 1 : 0;
  const int vs = pic.chroma_format_index == 0 ? 1 : 0;
  const std::size_t cw = w >> hs;
  const std::size_t ch = h >> vs;
  if (pic.luma_stride < w || pic.cb_stride < cw || pic.cr_stride < cw ||
      pic.y.size() < pic.luma_stride * h || pic.cb.size() < pic.cb_stride * ch ||
      pic.cr.size() < pic.cr_stride * ch) {
    return false;
  }
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* yr = pic.y.data() + y * pic.luma_stride;
    const std::uint8_t* cbr = pic.cb.data() + (y >> vs) * pic.cb_stride;
    const std::uint8_t* crr = pic.cr.data() + (y >> vs) * pic.cr_stride;
    std::uint8_t* o = out.data() + y * w * 4;
    std::size_t x = 0;
#ifdef KD_MPEG_RGBA_LANES
    if (hs) {
      // Sixteen pixels on eight chroma samples.
      for (; x + 16 <= w; x += 16) {
        const Lanes u = chroma8(cbr + (x >> 1));
        const Lanes v = chroma8(crr + (x >> 1));
        convert8(o + 4 * x, yr + x, doubled_low(u), doubled_low(v));
        convert8(o + 4 * x + 32, yr + x + 8, doubled_high(u), doubled_high(v));
      }
    } else {
      for (; x + 8 <= w; x += 8) convert8(o + 4 * x, yr + x, chroma8(cbr + x), chroma8(crr + x));
    }
#endif
    for (; x < w; ++x) convert_pixel(o + 4 * x, yr[x], cbr[x >> hs] - 128, crr[x >> hs] - 128);
  }
  return true;
}

}  // namespace quibrel::mpeg2
