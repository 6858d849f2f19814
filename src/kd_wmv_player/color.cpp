#include "kd_wmv_player/color.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quibrel::wmv {

YuvFrame YuvFrame::make(uint32_t width, uint32_t height) {
  YuvFrame f;
  f.width = width;
  f.height = height;
  const size_t n = size_t(width) * height;
  f.y.assign(n, 16);
  f.u.assign(n / 4, 128);
  f.v.assign(n / 4, 128);
  return f;
}

namespace {

inline uint8_t clamp8(int32_t v) {
  v >>= 8;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct Coefs {
  int32_t rv, gu, gv, bu;
};

// Per-sample terms of one coefficient set and a clamp table for the shifted sums, which lie
// within -204 .. 546 (the brightest blue: (298 * 255 - 4640 + 541 * 127) >> 8).
constexpr int kClipOffset = 512;
struct Tables {
  int32_t luma[256];
  int32_t rv[256], gu[256], gv[256], bu[256];
  uint8_t clip[1536];
  explicit Tables(const Coefs& k) {
    for (int32_t i = 0; i < 256; ++i) {
      luma[i] = 298 * std::max<int32_t>(i, 16) - 4640;
      rv[i] = k.rv * (i - 128);
      gu[i] = k.gu * (i - 128);
      gv[i] = k.gv * (i - 128);
      bu[i] = k.bu * (i - 128);
    }
    for (int32_t i = 0; i < 1536; ++i) {
      const int32_t v = i - kClipOffset;
      clip[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
};

const Tables& tables_for(uint32_t height) {
  static const Tables bt601(Coefs{409, -100, -208, 516});
  static const Tables bt709(Coefs{459, -55, -136, 541});
  return height <= 576 ? bt601 : bt709;
}

// Sixteen pixels on eight chroma samples at a time, in 16-bit lanes (SSE2 on x86-64, NEON on
// arm64). With Y' = max(Y, 16), U = Cb - 128 and V = Cr - 128, each sum splits exactly into
// parts that fit 16 bits, because (256 k + x) >> 8 is k + (x >> 8) for an arithmetic shift
// (298 = 256 + 42, and each chroma factor is a multiple of 256 plus a remainder):
//   R = Y' + V   + ((42 Y' + rv' V - 4640) >> 8)          rv = 256 + rv'
//   G = Y' - V   + ((42 Y' + gu U + gv' V - 4640) >> 8)   gv = -256 + gv'
//   B = Y' + 2 U + ((42 Y' + bu' U - 4640) >> 8)          bu = 512 + bu'
// BT.601 (rv', gu, gv', bu') = (153, -100, 48, 4), BT.709 (203, -55, 120, 29): every shifted
// term lies within -29952 .. 31851 and every sum within -258 .. 506; the saturating narrowing to
// bytes is the clamp to 0..255.
struct LaneCoefs {
  int16_t rv, gu, gv, bu;
};
constexpr LaneCoefs kLanes601{153, -100, 48, 4};
constexpr LaneCoefs kLanes709{203, -55, 120, 29};

#if defined(__SSE2__)
#define KD_WMV_RGBA_LANES 1
using Lanes = __m128i;

inline Lanes widen8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline Lanes chroma8(const uint8_t* p) { return _mm_sub_epi16(widen8(p), _mm_set1_epi16(128)); }
inline Lanes doubled_low(Lanes v) { return _mm_unpacklo_epi16(v, v); }
inline Lanes doubled_high(Lanes v) { return _mm_unpackhi_epi16(v, v); }

inline void convert8(uint8_t* o, const uint8_t* y, Lanes u, Lanes v, const LaneCoefs& k) {
  const Lanes yy = _mm_max_epi16(widen8(y), _mm_set1_epi16(16));
  const Lanes base = _mm_sub_epi16(_mm_mullo_epi16(yy, _mm_set1_epi16(42)), _mm_set1_epi16(4640));
  const Lanes r = _mm_add_epi16(_mm_add_epi16(yy, v),
                                _mm_srai_epi16(_mm_add_epi16(base, _mm_mullo_epi16(v, _mm_set1_epi16(k.rv))), 8));
  const Lanes g = _mm_add_epi16(
      _mm_sub_epi16(yy, v),
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(base, _mm_mullo_epi16(u, _mm_set1_epi16(k.gu))),
                                   _mm_mullo_epi16(v, _mm_set1_epi16(k.gv))),
                     8));
  const Lanes b = _mm_add_epi16(_mm_add_epi16(yy, _mm_add_epi16(u, u)),
                                _mm_srai_epi16(_mm_add_epi16(base, _mm_mullo_epi16(u, _mm_set1_epi16(k.bu))), 8));
  const Lanes rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));
  const Lanes ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(rg, ba));
}
#elif defined(__ARM_NEON)
#define KD_WMV_RGBA_LANES 1
using Lanes = int16x8_t;

inline Lanes widen8(const uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }
inline Lanes chroma8(const uint8_t* p) { return vsubq_s16(widen8(p), vdupq_n_s16(128)); }
inline Lanes doubled_low(Lanes v) { return vzipq_s16(v, v).val[0]; }
inline Lanes doubled_high(Lanes v) { return vzipq_s16(v, v).val[1]; }

inline void convert8(uint8_t* o, const uint8_t* y, Lanes u, Lanes v, const LaneCoefs& k) {
  const Lanes yy = vmaxq_s16(widen8(y), vdupq_n_s16(16));
  const Lanes base = vsubq_s16(vmulq_n_s16(yy, 42), vdupq_n_s16(4640));
  const Lanes r = vaddq_s16(vaddq_s16(yy, v), vshrq_n_s16(vmlaq_n_s16(base, v, k.rv), 8));
  const Lanes g = vaddq_s16(vsubq_s16(yy, v), vshrq_n_s16(vmlaq_n_s16(vmlaq_n_s16(base, u, k.gu), v, k.gv), 8));
  const Lanes b = vaddq_s16(vaddq_s16(yy, vaddq_s16(u, u)), vshrq_n_s16(vmlaq_n_s16(base, u, k.bu), 8));
  uint8x8x4_t px;
  px.val[0] = vqmovun_s16(r);
  px.val[1] = vqmovun_s16(g);
  px.val[2] = vqmovun_s16(b);
  px.val[3] = vdup_n_u8(255);
  vst4_u8(o, px);
}
#endif

// The first pixels of a full-width row, sixteen at a time; the count converted.
inline uint32_t convert_row_lanes(uint8_t* o, const uint8_t* yp, const uint8_t* up, const uint8_t* vp,
                                  uint32_t width, uint32_t height) {
  uint32_t x = 0;
#ifdef KD_WMV_RGBA_LANES
  const LaneCoefs& k = height <= 576 ? kLanes601 : kLanes709;
  for (; x + 16 <= width; x += 16) {
    const Lanes u = chroma8(up + x / 2);
    const Lanes v = chroma8(vp + x / 2);
    convert8(o + 4 * size_t(x), yp + x, doubled_low(u), doubled_low(v), k);
    convert8(o + 4 * size_t(x) + 32, yp + x + 8, doubled_high(u), doubled_high(v), k);
  }
#else
  (void)o, (void)yp, (void)up, (void)vp, (void)width, (void)height;
#endif
  return x;
}

}  // namespace

std::vector<uint8_t> yuv420_to_rgba_scaled(const YuvFrame& f, uint32_t out_width, uint32_t out_height) {
  std::vector<uint8_t> out;
  if (out_width == 0 || out_height == 0) return out;
  out.resize(size_t(out_width) * out_height * 4);
  const Coefs k = f.height <= 576 ? Coefs{409, -100, -208, 516} : Coefs{459, -55, -136, 541};
  const size_t cstride = f.width / 2;
  // Source columns, shared by every row.
  std::vector<uint32_t> sxs(out_width);
  for (uint32_t c = 0; c < out_width; ++c) sxs[c] = uint32_t((uint64_t(c) * f.width) / out_width);
  const bool same_width = out_width == f.width;
  uint8_t* o = out.data();
  for (uint32_t r = 0; r < out_height; ++r) {
    const uint64_t sy = (uint64_t(r) * f.height) / out_height;
    const uint64_t yrow = sy * f.width;
    const uint64_t crow = (sy / 2) * cstride;
    const bool fast = same_width && (f.width % 2 == 0) && yrow + f.width <= f.y.size() &&
                      crow + cstride <= f.u.size() && crow + cstride <= f.v.size();
    if (fast) {
      const Tables& t = tables_for(f.height);
      const uint8_t* yp = f.y.data() + yrow;
      const uint8_t* up = f.u.data() + crow;
      const uint8_t* vp = f.v.data() + crow;
      const uint8_t* clip = t.clip + kClipOffset;
      const uint32_t done = convert_row_lanes(o, yp, up, vp, out_width, f.height);
      o += 4 * size_t(done);
      for (uint32_t c = done; c < out_width; c += 2) {
        const uint8_t u = up[c >> 1], v = vp[c >> 1];
        const int32_t dr = t.rv[v], dg = t.gu[u] + t.gv[v], db = t.bu[u];
        for (uint32_t j = 0; j < 2; ++j) {
          const int32_t l = t.luma[yp[c + j]];
          o[0] = clip[(l + dr) >> 8];
          o[1] = clip[(l + dg) >> 8];
          o[2] = clip[(l + db) >> 8];
          o[3] = 255;
          o += 4;
        }
      }
      continue;
    }
    for (uint32_t c = 0; c < out_width; ++c) {
      const uint64_t sx = sxs[c];
      const uint64_t yi = yrow + sx;
      const int32_t l = yi < f.y.size() ? 298 * std::max<int32_t>(f.y[yi], 16) - 4640 : 128;
      const uint64_t ci = crow + sx / 2;
      const int32_t u = ci < f.u.size() ? f.u[ci] - 128 : 0;
      const int32_t v = ci < f.v.size() ? f.v[ci] - 128 : 0;
      o[0] = clamp8(l + k.rv * v);
      o[1] = clamp8(l + k.gu * u + k.gv * v);
      o[2] = clamp8(l + k.bu * u);
      o[3] = 255;
      o += 4;
    }
  }
  return out;
}

}  // namespace quibrel::wmv
