#include "quibrel-core/yuv_rgba.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quibrel {
namespace {

// Eight pixels at a time in 16-bit lanes (SSE2 on x86-64, NEON on arm64). Each sum splits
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
using Lanes = __m128i;

inline Lanes widen8(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline Lanes chroma8(const std::uint8_t* p) { return _mm_sub_epi16(widen8(p), _mm_set1_epi16(128)); }
// Each of the first four (low) or last four (high) lanes twice.
inline Lanes doubled_low(Lanes v) { return _mm_unpacklo_epi16(v, v); }
inline Lanes doubled_high(Lanes v) { return _mm_unpackhi_epi16(v, v); }

inline Lanes add(Lanes a, Lanes b) { return _mm_add_epi16(a, b); }
inline Lanes sub(Lanes a, Lanes b) { return _mm_sub_epi16(a, b); }
inline Lanes mul(Lanes a, std::int16_t k) { return _mm_mullo_epi16(a, _mm_set1_epi16(k)); }
inline Lanes sra8(Lanes a) { return _mm_srai_epi16(a, 8); }
inline Lanes luma8(const std::uint8_t* y) { return _mm_max_epi16(widen8(y), _mm_set1_epi16(16)); }
inline Lanes set(std::int16_t k) { return _mm_set1_epi16(k); }
inline void store_rgba8(std::uint8_t* o, Lanes r, Lanes g, Lanes b) {
  const Lanes rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
  const Lanes ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(rg, ba));
}

#elif defined(__ARM_NEON)
#define QUIBREL_YUV_LANES 1
using Lanes = int16x8_t;

inline Lanes widen8(const std::uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }
inline Lanes chroma8(const std::uint8_t* p) { return vsubq_s16(widen8(p), vdupq_n_s16(128)); }
inline Lanes doubled_low(Lanes v) { return vzipq_s16(v, v).val[0]; }
inline Lanes doubled_high(Lanes v) { return vzipq_s16(v, v).val[1]; }

inline Lanes add(Lanes a, Lanes b) { return vaddq_s16(a, b); }
inline Lanes sub(Lanes a, Lanes b) { return vsubq_s16(a, b); }
inline Lanes mul(Lanes a, std::int16_t k) { return vmulq_n_s16(a, k); }
inline Lanes sra8(Lanes a) { return vshrq_n_s16(a, 8); }
inline Lanes luma8(const std::uint8_t* y) { return vmaxq_s16(widen8(y), vdupq_n_s16(16)); }
inline Lanes set(std::int16_t k) { return vdupq_n_s16(k); }
inline void store_rgba8(std::uint8_t* o, Lanes r, Lanes g, Lanes b) {
  uint8x8x4_t px;
  px.val[0] = vqmovun_s16(r);
  px.val[1] = vqmovun_s16(g);
  px.val[2] = vqmovun_s16(b);
  px.val[3] = vdup_n_u8(255);
  vst4_u8(o, px);
}

#endif

#ifdef QUIBREL_YUV_LANES
// Eight pixels: the sums of yuv_to_rgba in 16-bit lanes, which wrap as the scalar form does.
inline void convert8(std::uint8_t* o, const std::uint8_t* y, Lanes u, Lanes v, const LaneCoefs& k) {
  const Lanes yy = luma8(y);
  const Lanes base = sub(mul(yy, 42), set(4640));
  const Lanes r = add(add(yy, v), sra8(add(base, mul(v, k.rv))));
  const Lanes g = add(sub(yy, v), sra8(add(add(base, mul(u, k.gu)), mul(v, k.gv))));
  const Lanes b = add(add(yy, add(u, u)), sra8(add(base, mul(u, k.bu))));
  store_rgba8(o, r, g, b);
}

// The chroma parts of the three sums for eight pixels, worked out once for every luma row that
// shares them: R = Y' + V + ((42 Y' - 4640 + tr) >> 8) with tr = rv' V, and likewise for G (-V,
// tg = gu U + gv' V) and B (2 U, tb = bu' U). The 16-bit sums wrap exactly as in convert8.
struct ChromaTerms {
  Lanes v, u2, tr, tg, tb;
};

// Chroma samples 0..3 (lo) and 4..7 (hi) of eight, each for two pixels.
inline void chroma_terms(const std::uint8_t* cb, const std::uint8_t* cr, const LaneCoefs& k, ChromaTerms& lo,
                         ChromaTerms& hi) {
  const Lanes u = chroma8(cb), v = chroma8(cr);
  const Lanes u2 = add(u, u), tr = mul(v, k.rv), tg = add(mul(u, k.gu), mul(v, k.gv)), tb = mul(u, k.bu);
  lo = {doubled_low(v), doubled_low(u2), doubled_low(tr), doubled_low(tg), doubled_low(tb)};
  hi = {doubled_high(v), doubled_high(u2), doubled_high(tr), doubled_high(tg), doubled_high(tb)};
}

inline void convert8_terms(std::uint8_t* o, const std::uint8_t* y, const ChromaTerms& t) {
  const Lanes yy = luma8(y);
  const Lanes base = sub(mul(yy, 42), set(4640));
  store_rgba8(o, add(add(yy, t.v), sra8(add(base, t.tr))), add(sub(yy, t.v), sra8(add(base, t.tg))),
              add(add(yy, t.u2), sra8(add(base, t.tb))));
}
#endif

}  // namespace

void yuv_row_pair_to_rgba(std::uint8_t* out0, std::uint8_t* out1, const std::uint8_t* y0, const std::uint8_t* y1,
                          const std::uint8_t* cb, const std::uint8_t* cr, std::size_t width, YuvMatrix matrix) {
  std::size_t x = 0;
#ifdef QUIBREL_YUV_LANES
  const LaneCoefs lk = lane_coefs(yuv_coefficients(matrix));
  for (; x + 16 <= width; x += 16) {
    ChromaTerms lo, hi;
    chroma_terms(cb + x / 2, cr + x / 2, lk, lo, hi);
    convert8_terms(out0 + 4 * x, y0 + x, lo);
    convert8_terms(out0 + 4 * x + 32, y0 + x + 8, hi);
    convert8_terms(out1 + 4 * x, y1 + x, lo);
    convert8_terms(out1 + 4 * x + 32, y1 + x + 8, hi);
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
  if (hs) {
    // Sixteen pixels on eight chroma samples.
    for (; x + 16 <= width; x += 16) {
      const Lanes u = chroma8(cb + x / 2);
      const Lanes v = chroma8(cr + x / 2);
      convert8(out + 4 * x, y + x, doubled_low(u), doubled_low(v), lk);
      convert8(out + 4 * x + 32, y + x + 8, doubled_high(u), doubled_high(v), lk);
    }
  } else {
    for (; x + 8 <= width; x += 8) convert8(out + 4 * x, y + x, chroma8(cb + x), chroma8(cr + x), lk);
  }
#endif
  for (; x < width; ++x) yuv_to_rgba_pixel(out + 4 * x, y[x], cb[x >> hs], cr[x >> hs], k);
}

}  // namespace quibrel
