#include "quibrel-core/yuv_rgba.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quibrel {
namespace {

// Sixteen pixels at a time in 16-bit lanes (SSE2 on x86-64, NEON on arm64). Each sum splits
// exactly into parts that fit 16 bits, because (256 k + x) >> 8 is k + (x >> 8) for an
// arithmetic shift (298 = 256 + 42, and each chroma factor is a multiple of 256 plus a remainder):
//   R = Y' + V   + ((42 Y' + rv' V - 4640) >> 8)          rv = 256 + rv'
//   G = Y' - V   + ((42 Y' + gu U + gv' V - 4640) >> 8)   gv = -256 + gv'
//   B = Y' + 2 U + ((42 Y' + bu' U - 4640) >> 8)          bu = 512 + bu'
// BT.601 (rv', gu, gv', bu') = (153, -100, 48, 4), BT.709 (203, -55, 120, 29): every partial
// shifted term lies within -29952 .. 31851 and every sum within -270 .. 547; the saturating
// narrowing to bytes is the clamp to 0..255.
struct LaneCoefs {
  std::int16_t rv, gu, gv, bu;
};
constexpr LaneCoefs lane_coefs(const YuvCoefficients& k) {
  return {static_cast<std::int16_t>(k.rv - 256), static_cast<std::int16_t>(k.gu),
          static_cast<std::int16_t>(k.gv + 256), static_cast<std::int16_t>(k.bu - 512)};
}

#if defined(__SSE2__)
#define QUIBREL_YUV_LANES 1
using Lanes = __m128i;  // eight 16-bit lanes
using Bytes = __m128i;  // sixteen bytes

inline Bytes load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Y' = max(Y, 16) on sixteen samples at once.
inline Bytes luma_floor16(Bytes y) { return _mm_max_epu8(y, _mm_set1_epi8(16)); }
inline Lanes widen_lo(Bytes b) { return _mm_unpacklo_epi8(b, _mm_setzero_si128()); }
inline Lanes widen_hi(Bytes b) { return _mm_unpackhi_epi8(b, _mm_setzero_si128()); }
inline Lanes widen8(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
// Each of the first four (low) or last four (high) lanes twice.
inline Lanes doubled_low(Lanes v) { return _mm_unpacklo_epi16(v, v); }
inline Lanes doubled_high(Lanes v) { return _mm_unpackhi_epi16(v, v); }

inline Lanes add(Lanes a, Lanes b) { return _mm_add_epi16(a, b); }
inline Lanes sub(Lanes a, Lanes b) { return _mm_sub_epi16(a, b); }
inline Lanes mul(Lanes a, std::int16_t k) { return _mm_mullo_epi16(a, _mm_set1_epi16(k)); }
inline Lanes set(std::int16_t k) { return _mm_set1_epi16(k); }
// A lane factor the compiler keeps as one multiply (it would otherwise spell a constant factor
// as shifts and adds, five operations instead of one).
inline Lanes factor(std::int16_t k) {
  Lanes f = _mm_set1_epi16(k);
  __asm__("" : "+x"(f));
  return f;
}
inline Lanes mul_by(Lanes a, Lanes f) { return _mm_mullo_epi16(a, f); }
// a + (b >> 8), arithmetic shift.
inline Lanes add_sra8(Lanes a, Lanes b) { return _mm_add_epi16(a, _mm_srai_epi16(b, 8)); }
// Sixteen pixels from each channel's low (pixels 0..7) and high (8..15) lanes, each saturated to
// 0..255, with A = 255.
inline void store_rgba16(std::uint8_t* o, Lanes r0, Lanes r1, Lanes g0, Lanes g1, Lanes b0, Lanes b1) {
  const Bytes r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
  const Bytes a = _mm_set1_epi8(static_cast<char>(0xFF));
  const Bytes rg0 = _mm_unpacklo_epi8(r, g), rg1 = _mm_unpackhi_epi8(r, g);
  const Bytes ba0 = _mm_unpacklo_epi8(b, a), ba1 = _mm_unpackhi_epi8(b, a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(rg0, ba0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(rg0, ba0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(rg1, ba1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(rg1, ba1));
}

#elif defined(__ARM_NEON)
#define QUIBREL_YUV_LANES 1
using Lanes = int16x8_t;
using Bytes = uint8x16_t;

inline Bytes load16(const std::uint8_t* p) { return vld1q_u8(p); }
inline Bytes luma_floor16(Bytes y) { return vmaxq_u8(y, vdupq_n_u8(16)); }
inline Lanes widen_lo(Bytes b) { return vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(b))); }
inline Lanes widen_hi(Bytes b) { return vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(b))); }
inline Lanes widen8(const std::uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }
inline Lanes doubled_low(Lanes v) { return vzipq_s16(v, v).val[0]; }
inline Lanes doubled_high(Lanes v) { return vzipq_s16(v, v).val[1]; }

inline Lanes add(Lanes a, Lanes b) { return vaddq_s16(a, b); }
inline Lanes sub(Lanes a, Lanes b) { return vsubq_s16(a, b); }
inline Lanes mul(Lanes a, std::int16_t k) { return vmulq_n_s16(a, k); }
inline Lanes set(std::int16_t k) { return vdupq_n_s16(k); }
inline Lanes factor(std::int16_t k) { return vdupq_n_s16(k); }
inline Lanes mul_by(Lanes a, Lanes f) { return vmulq_s16(a, f); }
inline Lanes add_sra8(Lanes a, Lanes b) { return vsraq_n_s16(a, b, 8); }
inline void store_rgba16(std::uint8_t* o, Lanes r0, Lanes r1, Lanes g0, Lanes g1, Lanes b0, Lanes b1) {
  uint8x16x4_t px;
  px.val[0] = vcombine_u8(vqmovun_s16(r0), vqmovun_s16(r1));
  px.val[1] = vcombine_u8(vqmovun_s16(g0), vqmovun_s16(g1));
  px.val[2] = vcombine_u8(vqmovun_s16(b0), vqmovun_s16(b1));
  px.val[3] = vdupq_n_u8(255);
  vst4q_u8(o, px);
}

#endif

#ifdef QUIBREL_YUV_LANES
// The chroma parts of the three sums, per pixel lane, worked out once for every luma row that
// shares them: R = Y' + V + ((42 Y' + tr) >> 8) with tr = rv' V - 4640, and likewise for G (-V,
// tg = gu U + gv' V - 4640) and B (2 U, tb = bu' U - 4640). The 16-bit sums wrap; since the full
// shifted sum lies within 16 bits, its value is that of the scalar form.
struct ChromaTerms {
  Lanes v, u2, tr, tg, tb;
};

// Terms of eight chroma samples (U and V already less 128), one per lane.
inline ChromaTerms chroma_terms(Lanes u, Lanes v, const LaneCoefs& k) {
  const Lanes off = set(4640);
  return {v, add(u, u), sub(mul(v, k.rv), off), sub(add(mul(u, k.gu), mul(v, k.gv)), off), sub(mul(u, k.bu), off)};
}

// Eight chroma samples for sixteen pixels: samples 0..3 for pixels 0..7 (lo), 4..7 for 8..15 (hi).
inline void halved_chroma_terms(const std::uint8_t* cb, const std::uint8_t* cr, const LaneCoefs& k,
                                ChromaTerms& lo, ChromaTerms& hi) {
  const Lanes c128 = set(128);
  const ChromaTerms t = chroma_terms(sub(widen8(cb), c128), sub(widen8(cr), c128), k);
  lo = {doubled_low(t.v), doubled_low(t.u2), doubled_low(t.tr), doubled_low(t.tg), doubled_low(t.tb)};
  hi = {doubled_high(t.v), doubled_high(t.u2), doubled_high(t.tr), doubled_high(t.tg), doubled_high(t.tb)};
}

// Sixteen pixels of one row on their chroma terms (pixels 0..7 on lo, 8..15 on hi); f42 is
// factor(42).
inline void convert16(std::uint8_t* o, const std::uint8_t* y, const ChromaTerms& lo, const ChromaTerms& hi,
                      Lanes f42) {
  const Bytes yb = luma_floor16(load16(y));
  const Lanes y0 = widen_lo(yb), y1 = widen_hi(yb);
  const Lanes m0 = mul_by(y0, f42), m1 = mul_by(y1, f42);
  store_rgba16(o, add_sra8(add(y0, lo.v), add(m0, lo.tr)), add_sra8(add(y1, hi.v), add(m1, hi.tr)),
               add_sra8(sub(y0, lo.v), add(m0, lo.tg)), add_sra8(sub(y1, hi.v), add(m1, hi.tg)),
               add_sra8(add(y0, lo.u2), add(m0, lo.tb)), add_sra8(add(y1, hi.u2), add(m1, hi.tb)));
}
#endif

}  // namespace

void yuv_row_pair_to_rgba(std::uint8_t* out0, std::uint8_t* out1, const std::uint8_t* y0, const std::uint8_t* y1,
                          const std::uint8_t* cb, const std::uint8_t* cr, std::size_t width, YuvMatrix matrix) {
  std::size_t x = 0;
#ifdef QUIBREL_YUV_LANES
  const LaneCoefs lk = lane_coefs(yuv_coefficients(matrix));
  const Lanes f42 = factor(42);
  for (; x + 16 <= width; x += 16) {
    ChromaTerms lo, hi;
    halved_chroma_terms(cb + x / 2, cr + x / 2, lk, lo, hi);
    convert16(out0 + 4 * x, y0 + x, lo, hi, f42);
    convert16(out1 + 4 * x, y1 + x, lo, hi, f42);
  }
#endif
  if (x < width) {
    // The tail (x is even here): the chroma rows start at x / 2.
    yuv_row_to_rgba(out0 + 4 * x, y0 + x, cb + x / 2, cr + x / 2, width - x, 1, matrix);
    yuv_row_to_rgba(out1 + 4 * x, y1 + x, cb + x / 2, cr + x / 2, width - x, 1, matrix);
  }
}

void yuv_row_to_rgba(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                     std::size_t width, unsigned chroma_shift, YuvMatrix matrix) {
  const YuvCoefficients& k = yuv_coefficients(matrix);
  const unsigned hs = chroma_shift ? 1 : 0;
  std::size_t x = 0;
#ifdef QUIBREL_YUV_LANES
  const LaneCoefs lk = lane_coefs(k);
  const Lanes f42 = factor(42);
  if (hs) {
    // Sixteen pixels on eight chroma samples.
    for (; x + 16 <= width; x += 16) {
      ChromaTerms lo, hi;
      halved_chroma_terms(cb + x / 2, cr + x / 2, lk, lo, hi);
      convert16(out + 4 * x, y + x, lo, hi, f42);
    }
  } else {
    const Lanes c128 = set(128);
    for (; x + 16 <= width; x += 16) {
      const Bytes u = load16(cb + x), v = load16(cr + x);
      const ChromaTerms lo = chroma_terms(sub(widen_lo(u), c128), sub(widen_lo(v), c128), lk);
      const ChromaTerms hi = chroma_terms(sub(widen_hi(u), c128), sub(widen_hi(v), c128), lk);
      convert16(out + 4 * x, y + x, lo, hi, f42);
    }
  }
#endif
  for (; x < width; ++x) yuv_to_rgba_pixel(out + 4 * x, y[x], cb[x >> hs], cr[x >> hs], k);
}

}  // namespace quibrel
