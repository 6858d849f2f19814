// Lane helpers for the image and frame kernels: sixteen bytes in 16-bit lanes, four f32 lanes,
// saturating narrowing and interleaving of colour planes, two-pixel blends, on SSE2 (x86-64),
// NEON (arm64) or plain loops elsewhere. Only exact operations: integer adds and shifts,
// conversions of values known to fit, and IEEE f32 arithmetic lane by lane (the F4 type of
// pixel_round.h), so every target gives the bytes the scalar formulas give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quibrel-core/pixel_blend.h"
#include "quibrel-gfx/pixel_round.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quibrel::gfx::lanes {

// Eight 16-bit lanes.
#if defined(__SSE2__)
using U16 = __m128i;
inline U16 u16_splat(std::uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline U16 add(U16 a, U16 b) { return _mm_add_epi16(a, b); }
template <int S>
inline U16 shl(U16 a) {
  return _mm_slli_epi16(a, S);
}
template <int S>
inline U16 shr(U16 a) {
  return _mm_srli_epi16(a, S);
}
// Sixteen bytes as two groups of eight 16-bit lanes (bytes 0-7, 8-15), and back; the lanes
// packed must hold 0..255.
inline void widen16(const std::uint8_t* p, U16& lo, U16& hi) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
  hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
inline void narrow16(std::uint8_t* p, U16 lo, U16 hi) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
}
inline U16 sub(U16 a, U16 b) { return _mm_sub_epi16(a, b); }
inline U16 mul(U16 a, U16 b) { return _mm_mullo_epi16(a, b); }  // modulo 2^16
// x / 255 rounded down, exact for every 16-bit x: x * 0x8081 >> 23 (the error of 0x8081 / 2^23
// against 1 / 255, times x, stays below 0.0039, under the least fraction 1 / 255 that could carry).
inline U16 div255(U16 x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7); }
inline U16 or_(U16 a, U16 b) { return _mm_or_si128(a, b); }
// 255 in the alpha lanes of two widened pixels (lanes 3 and 7), 0 elsewhere.
inline U16 alpha_lanes() { return _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0); }
// Two groups of four int32 lanes holding 0..32767 as eight 16-bit lanes.
inline U16 pack_u16(I4 a, I4 b) { return _mm_packs_epi32(__m128i(a), __m128i(b)); }
// Eight bytes in 16-bit lanes.
inline U16 widen8(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
// Lanes 0-3 of the result: lanes 0-3 plus lanes 4-7 of lo; lanes 4-7: the same of hi (the
// channels of two neighbouring pixels added).
inline U16 pair_sum(U16 lo, U16 hi) { return _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi)); }
#elif defined(__ARM_NEON)
using U16 = uint16x8_t;
inline U16 u16_splat(std::uint16_t v) { return vdupq_n_u16(v); }
inline U16 add(U16 a, U16 b) { return vaddq_u16(a, b); }
template <int S>
inline U16 shl(U16 a) {
  return vshlq_n_u16(a, S);
}
template <int S>
inline U16 shr(U16 a) {
  return vshrq_n_u16(a, S);
}
inline void widen16(const std::uint8_t* p, U16& lo, U16& hi) {
  const uint8x16_t v = vld1q_u8(p);
  lo = vmovl_u8(vget_low_u8(v));
  hi = vmovl_u8(vget_high_u8(v));
}
inline void narrow16(std::uint8_t* p, U16 lo, U16 hi) { vst1q_u8(p, vcombine_u8(vmovn_u16(lo), vmovn_u16(hi))); }
inline U16 sub(U16 a, U16 b) { return vsubq_u16(a, b); }
inline U16 mul(U16 a, U16 b) { return vmulq_u16(a, b); }
// x / 255 rounded down for x <= 65152: (x + 1 + (x >> 8)) >> 8.
inline U16 div255(U16 x) { return vshrq_n_u16(vaddq_u16(vaddq_u16(x, vdupq_n_u16(1)), vshrq_n_u16(x, 8)), 8); }
inline U16 or_(U16 a, U16 b) { return vorrq_u16(a, b); }
inline U16 alpha_lanes() {
  static constexpr std::uint16_t k[8] = {0, 0, 0, 255, 0, 0, 0, 255};
  return vld1q_u16(k);
}
inline U16 pack_u16(I4 a, I4 b) { return vcombine_u16(vmovn_u32(uint32x4_t(a)), vmovn_u32(uint32x4_t(b))); }
inline U16 widen8(const std::uint8_t* p) { return vmovl_u8(vld1_u8(p)); }
inline U16 pair_sum(U16 lo, U16 hi) {
  return vaddq_u16(vcombine_u16(vget_low_u16(lo), vget_low_u16(hi)), vcombine_u16(vget_high_u16(lo), vget_high_u16(hi)));
}
#else
using U16 = std::uint16_t __attribute__((vector_size(16)));
inline U16 u16_splat(std::uint16_t v) { return U16{} + v; }
inline U16 add(U16 a, U16 b) { return a + b; }
template <int S>
inline U16 shl(U16 a) {
  return a << S;
}
template <int S>
inline U16 shr(U16 a) {
  return a >> S;
}
inline void widen16(const std::uint8_t* p, U16& lo, U16& hi) {
  for (int i = 0; i < 8; ++i) lo[i] = p[i], hi[i] = p[8 + i];
}
inline void narrow16(std::uint8_t* p, U16 lo, U16 hi) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(lo[i]), p[8 + i] = static_cast<std::uint8_t>(hi[i]);
}
inline U16 sub(U16 a, U16 b) { return a - b; }
inline U16 mul(U16 a, U16 b) { return a * b; }
inline U16 div255(U16 x) { return (x + 1 + (x >> 8)) >> 8; }  // x <= 65152
inline U16 or_(U16 a, U16 b) { return a | b; }
inline U16 alpha_lanes() { return U16{0, 0, 0, 255, 0, 0, 0, 255}; }
inline U16 pack_u16(I4 a, I4 b) {
  U16 r;
  for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint16_t>(a[i]), r[4 + i] = static_cast<std::uint16_t>(b[i]);
  return r;
}
inline U16 widen8(const std::uint8_t* p) {
  U16 r;
  for (int i = 0; i < 8; ++i) r[i] = p[i];
  return r;
}
inline U16 pair_sum(U16 lo, U16 hi) {
  U16 r;
  for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint16_t>(lo[i] + lo[4 + i]), r[4 + i] = static_cast<std::uint16_t>(hi[i] + hi[4 + i]);
  return r;
}
#endif

inline U16 load_u16(const std::uint16_t* p) {
  U16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_u16(std::uint16_t* p, U16 v) { std::memcpy(p, &v, sizeof v); }

// Whether the four pixels at p (sixteen RGBA bytes) all have alpha other than 0.
inline bool alpha_all_set(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) & 0x8888) == 0;
#elif defined(__ARM_NEON)
  return vminvq_u32(vshrq_n_u32(vreinterpretq_u32_u8(vld1q_u8(p)), 24)) != 0;
#else
  return p[3] != 0 && p[7] != 0 && p[11] != 0 && p[15] != 0;
#endif
}

// Three-byte pixels as RGBA with alpha 255, a group of pixels at a time: BGR ones with their first
// and third bytes exchanged (kSwap), RGB ones as they are. Returns how many of the n pixels it
// converted (the rest are left to the caller). Reads no byte past the n pixels.
template <bool kSwap>
inline std::size_t rgb24_to_rgba_groups(std::uint8_t* o, const std::uint8_t* in, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels from one sixteen-byte read, which needs the bytes of five and a third pixels.
  const __m128i m0 = _mm_set1_epi32(0x00FFFFFF);
  const __m128i g = _mm_set1_epi32(0x0000FF00), lo = _mm_set1_epi32(0xFF), a = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i k0 = _mm_set_epi32(0, 0, 0, -1), k1 = _mm_set_epi32(0, 0, -1, 0), k2 = _mm_set_epi32(0, -1, 0, 0),
                k3 = _mm_set_epi32(-1, 0, 0, 0);
  for (; i + 6 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 3));
    // Pixel k moved up by k bytes to start lane k: words c0 | c1 << 8 | c2 << 16.
    __m128i s = _mm_and_si128(x, k0);
    s = _mm_or_si128(s, _mm_and_si128(_mm_slli_si128(x, 1), k1));
    s = _mm_or_si128(s, _mm_and_si128(_mm_slli_si128(x, 2), k2));
    s = _mm_or_si128(s, _mm_and_si128(_mm_slli_si128(x, 3), k3));
    s = _mm_and_si128(s, m0);
    const __m128i out = kSwap ? _mm_or_si128(_mm_or_si128(_mm_and_si128(s, g), _mm_srli_epi32(s, 16)),
                                             _mm_or_si128(_mm_slli_epi32(_mm_and_si128(s, lo), 16), a))
                              : _mm_or_si128(s, a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i * 4), out);
  }
#elif defined(__ARM_NEON)
  for (; i + 16 <= n; i += 16) {
    const uint8x16x3_t c = vld3q_u8(in + i * 3);
    uint8x16x4_t rgba;
    rgba.val[0] = kSwap ? c.val[2] : c.val[0];
    rgba.val[1] = c.val[1];
    rgba.val[2] = kSwap ? c.val[0] : c.val[2];
    rgba.val[3] = vdupq_n_u8(255);
    vst4q_u8(o + i * 4, rgba);
  }
#else
  (void)o, (void)in, (void)n;
#endif
  return i;
}

// Sixteen 8-bit lanes, for exact averages without widening.
#if defined(__SSE2__)
using B16 = __m128i;
inline B16 load_b16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store_b16(std::uint8_t* p, B16 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline B16 add_b16(B16 a, B16 b) { return _mm_add_epi8(a, b); }
inline B16 and_b16(B16 a, B16 b) { return _mm_and_si128(a, b); }
// (a + b) >> 1 per lane, and the dropped bit (a ^ b) & 1: the rounding-up average less that bit.
inline B16 half_sum(B16 a, B16 b, B16& bit) {
  bit = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(a, b), bit);
}
#elif defined(__ARM_NEON)
using B16 = uint8x16_t;
inline B16 load_b16(const std::uint8_t* p) { return vld1q_u8(p); }
inline void store_b16(std::uint8_t* p, B16 v) { vst1q_u8(p, v); }
inline B16 add_b16(B16 a, B16 b) { return vaddq_u8(a, b); }
inline B16 and_b16(B16 a, B16 b) { return vandq_u8(a, b); }
inline B16 half_sum(B16 a, B16 b, B16& bit) {
  bit = vandq_u8(veorq_u8(a, b), vdupq_n_u8(1));
  return vhaddq_u8(a, b);
}
#else
using B16 = std::uint8_t __attribute__((vector_size(16)));
inline B16 load_b16(const std::uint8_t* p) {
  B16 v;
  std::memcpy(&v, p, 16);
  return v;
}
inline void store_b16(std::uint8_t* p, B16 v) { std::memcpy(p, &v, 16); }
inline B16 add_b16(B16 a, B16 b) { return a + b; }
inline B16 and_b16(B16 a, B16 b) { return a & b; }
inline B16 half_sum(B16 a, B16 b, B16& bit) {
  bit = (a ^ b) & 1;
  return (a >> 1) + (b >> 1) + (a & b & 1);
}
#endif

// Whether the four pixels at p all have alpha 0.
inline bool alpha_all_clear(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) & 0x8888) == 0x8888;
#elif defined(__ARM_NEON)
  return vmaxvq_u32(vshrq_n_u32(vreinterpretq_u32_u8(vld1q_u8(p)), 24)) == 0;
#else
  return p[3] == 0 && p[7] == 0 && p[11] == 0 && p[15] == 0;
#endif
}

// Four f32 lanes: arithmetic through the vector extension (the same IEEE operation per lane on
// every target; the library is built without contraction). These helpers cover conversions.
inline F4 f4_splat(float v) { return F4{} + v; }
inline F4 f4_load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void f4_store(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

// Sixteen bytes as four groups of four f32 lanes.
inline void bytes_to_f4(const std::uint8_t* p, F4& a, F4& b, F4& c, F4& d) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
  a = F4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)));
  b = F4(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)));
  c = F4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)));
  d = F4(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)));
#elif defined(__ARM_NEON)
  const uint8x16_t v = vld1q_u8(p);
  const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_u8(vget_high_u8(v));
  a = F4(vcvtq_f32_u32(vmovl_u16(vget_low_u16(lo))));
  b = F4(vcvtq_f32_u32(vmovl_u16(vget_high_u16(lo))));
  c = F4(vcvtq_f32_u32(vmovl_u16(vget_low_u16(hi))));
  d = F4(vcvtq_f32_u32(vmovl_u16(vget_high_u16(hi))));
#else
  a = load_px(p), b = load_px(p + 4), c = load_px(p + 8), d = load_px(p + 12);
#endif
}

// Truncation toward zero of lanes known to lie within the int32 range.
inline I4 truncate(F4 v) {
#if defined(__SSE2__)
  return I4(_mm_cvttps_epi32(__m128(v)));
#elif defined(__ARM_NEON)
  return I4(vcvtq_s32_f32(float32x4_t(v)));
#else
  return __builtin_convertvector(v, I4);
#endif
}

inline F4 to_f4(I4 v) { return __builtin_convertvector(v, F4); }

// std::clamp(v, lo, hi) on lanes that are not NaN, up to the sign of a zero result (a -0 may come
// out as +0): where the clamped value is only scaled, floored and used as a weight, that sign
// changes nothing.
inline F4 clamp(F4 v, F4 lo, F4 hi) {
#if defined(__SSE2__)
  return F4(_mm_min_ps(_mm_max_ps(__m128(v), __m128(lo)), __m128(hi)));
#elif defined(__ARM_NEON)
  return F4(vminq_f32(vmaxq_f32(float32x4_t(v), float32x4_t(lo)), float32x4_t(hi)));
#else
  return v < lo ? lo : (v > hi ? hi : v);
#endif
}

// Rounding half up, for finite lanes with |v| < 2^30: truncate(v + h) with h = 0.5 - 2^-25, the
// largest float under 0.5, in one add. For 0 <= v < 2^23 the truncated sum is floor(v + 0.5):
// below 0.5 the sum stays under 1; with m = floor(v + 0.5) >= 1 the exact sum lies in
// [m - 2^-25, m + 1 - ulp(v) - 2^-25], whose ends round to m (a tie to the even m when m = 1) and
// to at most m + 1 - ulp(v). (Checked for every float in that range.) Below 0 the result is 0 or
// less and from 2^23 on at least 2^23, which the clamp of pack_bytes (or a bound the caller
// knows) turns into round_px's result. NEON rounds to nearest with ties away from zero in one
// conversion, which is floor(v + 0.5) for v >= 0 and 0 or less below.
inline I4 round_half_up(F4 v) {
#if defined(__ARM_NEON) && !defined(__SSE2__)
  return I4(vcvtaq_s32_f32(float32x4_t(v)));
#else
  return truncate(v + 0x1.fffffep-2f);
#endif
}

// n bytes as n f32 values.
inline void bytes_to_floats(const std::uint8_t* p, float* d, std::size_t n) {
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    F4 a, b, c, e;
    bytes_to_f4(p + k, a, b, c, e);
    f4_store(d + k, a), f4_store(d + k + 4, b), f4_store(d + k + 8, c), f4_store(d + k + 12, e);
  }
  for (; k < n; ++k) d[k] = static_cast<float>(p[k]);
}

// Four groups of four int32 lanes as sixteen bytes, each lane clamped to 0..255 (the saturating
// narrowings do the clamp).
inline void pack_bytes(std::uint8_t* p, I4 a, I4 b, I4 c, I4 d) {
#if defined(__SSE2__)
  const __m128i ab = _mm_packs_epi32(__m128i(a), __m128i(b)), cd = _mm_packs_epi32(__m128i(c), __m128i(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(ab, cd));
#elif defined(__ARM_NEON)
  const int16x8_t ab = vcombine_s16(vqmovn_s32(int32x4_t(a)), vqmovn_s32(int32x4_t(b)));
  const int16x8_t cd = vcombine_s16(vqmovn_s32(int32x4_t(c)), vqmovn_s32(int32x4_t(d)));
  vst1q_u8(p, vcombine_u8(vqmovun_s16(ab), vqmovun_s16(cd)));
#else
  const I4 g[4] = {a, b, c, d};
  for (int k = 0; k < 16; ++k) {
    const std::int32_t v = g[k / 4][k % 4];
    p[k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
#endif
}

// One group of four int32 lanes as four bytes, clamped to 0..255.
inline void pack_px(std::uint8_t* p, I4 a) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(a[k] < 0 ? 0 : a[k] > 255 ? 255 : a[k]);
}

// The storage of a RowCache, kept by its kernel between calls (one per kernel and thread), so that
// a kernel run every frame converts its rows into the same memory instead of allocating it again.
struct RowStore {
  std::vector<float> data;
  std::vector<std::uint32_t> tag;
};

// Source rows as f32 (four per pixel), each converted when first read and kept in slot r mod
// `slots` until another row needs the slot: rows read together must be fewer than the slots and
// consecutive (as the bilinear and bicubic row sets are). Each row is followed by a copy of its
// last pixel, so the right neighbour x0 + 1, clamped to the row, is always the next pixel.
class RowCache {
 public:
  RowCache(RowStore& store, const std::uint8_t* px, std::uint32_t w, std::size_t slots)
      : px_(px), n_(std::size_t{w} * 4), slots_(slots) {
    // A slot is written before it is read: growing the storage is all it needs.
    if (store.data.size() < slots * (n_ + 4)) store.data.resize(slots * (n_ + 4));
    store.tag.assign(slots, kNone);
    data_ = store.data.data();
    tag_ = store.tag.data();
  }

  const float* row(std::uint32_t r) {
    const std::size_t s = r % slots_;
    float* d = data_ + s * (n_ + 4);
    if (tag_[s] == r) return d;
    tag_[s] = r;
    const std::uint8_t* p = px_ + std::size_t{r} * n_;
    bytes_to_floats(p, d, n_);
    std::memcpy(d + n_, d + n_ - 4, 4 * sizeof(float));
    return d;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const std::uint8_t* px_;
  std::size_t n_;
  std::size_t slots_;
  float* data_;
  std::uint32_t* tag_;
};


// Source rows as f32 over the columns lo..hi (hi may be w, where the row's last pixel is
// repeated, as RowCache pads), each converted when first read and kept in slot r mod `slots`
// (a power of two: `slots` rounded down) until another row needs the slot. row(r) points at
// column lo and stays valid while no row r + slots k is read.
class SpanCache {
 public:
  SpanCache(RowStore& store, const std::uint8_t* px, std::uint32_t w, std::uint32_t lo, std::uint32_t hi,
            std::size_t slots)
      : px_(px), w_(w), lo_(lo), last_(hi < w ? hi : w - 1), len_((std::size_t{hi} - lo + 1) * 4) {
    while (slots & (slots - 1)) slots &= slots - 1;
    mask_ = slots - 1;
    if (store.data.size() < slots * len_) store.data.resize(slots * len_);
    store.tag.assign(slots, kNone);
    data_ = store.data.data();
    tag_ = store.tag.data();
  }

  const float* row(std::uint32_t r) {
    const std::size_t s = r & mask_;
    float* d = data_ + s * len_;
    if (tag_[s] == r) return d;
    tag_[s] = r;
    const std::size_t n = (std::size_t{last_} - lo_ + 1) * 4;
    bytes_to_floats(px_ + (std::size_t{r} * w_ + lo_) * 4, d, n);
    if (n < len_) std::memcpy(d + n, d + n - 4, 4 * sizeof(float));
    return d;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const std::uint8_t* px_;
  std::uint32_t w_, lo_, last_;
  std::size_t len_;
  std::size_t mask_;
  float* data_;
  std::uint32_t* tag_;
};

// ---- Frame kernels: colour planes to pixels, rounding, two-pixel blends.

// Eight RGBA pixels as f32 planes, red as it is, green times 256 and blue times 65536 (exact):
// the channels of pixels 0-3 in the *0 lanes and of pixels 4-7 in the *1 lanes. The scaled
// planes come without shifts (SSE2: the masked bytes in place; NEON: the widening shifts).
inline void load_rgb8_scaled(const std::uint8_t* in, F4& r0, F4& r1, F4& g0, F4& g1, F4& b0, F4& b1) {
#if defined(__SSE2__)
  // Each pixel is the 32-bit lane r | g << 8 | b << 16 | a << 24.
  const __m128i mr = _mm_set1_epi32(0xFF), mg = _mm_set1_epi32(0xFF00), mb = _mm_set1_epi32(0xFF0000);
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  r0 = F4(_mm_cvtepi32_ps(_mm_and_si128(v0, mr)));
  r1 = F4(_mm_cvtepi32_ps(_mm_and_si128(v1, mr)));
  g0 = F4(_mm_cvtepi32_ps(_mm_and_si128(v0, mg)));
  g1 = F4(_mm_cvtepi32_ps(_mm_and_si128(v1, mg)));
  b0 = F4(_mm_cvtepi32_ps(_mm_and_si128(v0, mb)));
  b1 = F4(_mm_cvtepi32_ps(_mm_and_si128(v1, mb)));
#elif defined(__ARM_NEON)
  const uint8x8x4_t px = vld4_u8(in);
  const uint16x8_t r = vmovl_u8(px.val[0]), g = vmovl_u8(px.val[1]), b = vmovl_u8(px.val[2]);
  r0 = F4(vcvtq_f32_u32(vmovl_u16(vget_low_u16(r)))), r1 = F4(vcvtq_f32_u32(vmovl_u16(vget_high_u16(r))));
  g0 = F4(vcvtq_f32_u32(vshll_n_u16(vget_low_u16(g), 8))), g1 = F4(vcvtq_f32_u32(vshll_n_u16(vget_high_u16(g), 8)));
  b0 = F4(vcvtq_f32_u32(vshll_n_u16(vget_low_u16(b), 16))), b1 = F4(vcvtq_f32_u32(vshll_n_u16(vget_high_u16(b), 16)));
#else
  for (int k = 0; k < 4; ++k) {
    r0[k] = in[k * 4], g0[k] = 256.0f * in[k * 4 + 1], b0[k] = 65536.0f * in[k * 4 + 2];
    r1[k] = in[16 + k * 4], g1[k] = 256.0f * in[16 + k * 4 + 1], b1[k] = 65536.0f * in[16 + k * 4 + 2];
  }
#endif
}

// Eight pixels from planes of doubled values: lanes hold w = 2v for the red, green and blue v of
// pixels 0-3 (*0) and 4-7 (*1), finite with |w| < 2^31; each byte written is round_px(v), and
// the alpha bytes are those already at `out`.
// round_px rounds half up and clamps: floor(v + 0.5) = floor((w + 1) / 2) = (floor(w) + 1) >> 1.
// For w >= 0 the truncation is floor(w); for w < 0 it is at most 0, and so is the result, which
// the clamp turns into 0 as round_px does. The sum and the shift follow a saturating narrowing to
// 16 bits, which keeps every value past 255 past it and every other value as it is.
inline void store_rgb8_round_doubled(std::uint8_t* out, F4 r0, F4 r1, F4 g0, F4 g1, F4 b0, F4 b1) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  auto half = [z](F4 lo, F4 hi) {
    // Signed saturation to 16 bits keeps the sign and anything above 255; the maximum with 0
    // then leaves 0..32767, where the unsigned average with 0 is (t + 1) >> 1.
    const __m128i t = _mm_packs_epi32(_mm_cvttps_epi32(__m128(lo)), _mm_cvttps_epi32(__m128(hi)));
    return _mm_avg_epu16(_mm_max_epi16(t, z), z);
  };
  const __m128i src0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i src1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 16));
  const __m128i a = _mm_packs_epi32(_mm_srli_epi32(src0, 24), _mm_srli_epi32(src1, 24));
  const __m128i rg = _mm_packus_epi16(half(r0, r1), half(g0, g1));  // r0 .. r7 g0 .. g7
  const __m128i ba = _mm_packus_epi16(half(b0, b1), a);              // b0 .. b7 a0 .. a7
  const __m128i rb = _mm_unpacklo_epi8(rg, ba);                      // r0 b0 r1 b1 ..
  const __m128i ga = _mm_unpackhi_epi8(rg, ba);                      // g0 a0 g1 a1 ..
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(rb, ga));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(rb, ga));
#elif defined(__ARM_NEON)
  // The rounding shift narrows with saturation: (t + 1) >> 1 to 16 bits, then to 0..255.
  auto half = [](F4 lo, F4 hi) {
    return vqmovun_s16(vcombine_s16(vqrshrn_n_s32(vcvtq_s32_f32(float32x4_t(lo)), 1),
                                    vqrshrn_n_s32(vcvtq_s32_f32(float32x4_t(hi)), 1)));
  };
  uint8x8x4_t px = vld4_u8(out);
  px.val[0] = half(r0, r1);
  px.val[1] = half(g0, g1);
  px.val[2] = half(b0, b1);
  vst4_u8(out, px);
#else
  const F4* planes[3][2] = {{&r0, &r1}, {&g0, &g1}, {&b0, &b1}};
  for (int p = 0; p < 8; ++p) {
    for (int c = 0; c < 3; ++c) {
      const std::int64_t t = static_cast<std::int32_t>((*planes[c][p / 4])[p % 4]);
      const std::int64_t v = (t + 1) >> 1;
      out[p * 4 + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
#endif
}

// ---- Alpha blending of two pixels in 16-bit lanes (see quibrel-core/pixel_blend.h).

// Per pixel (four lanes), its alpha lane copied to all four.
inline blend::U16x8 spread_alpha(blend::U16x8 v) {
#if defined(__SSE2__)
  const __m128i x = reinterpret_cast<__m128i>(v);
  return reinterpret_cast<blend::U16x8>(_mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF));
#elif defined(__ARM_NEON)
  const uint16x8_t x = reinterpret_cast<uint16x8_t>(v);
  return reinterpret_cast<blend::U16x8>(vcombine_u16(vdup_lane_u16(vget_low_u16(x), 3), vdup_lane_u16(vget_high_u16(x), 3)));
#else
  return blend::U16x8{v[3], v[3], v[3], v[3], v[7], v[7], v[7], v[7]};
#endif
}

// Two source pixels over two destination pixels with their own alpha a, as the Alpha blend does
// pixel by pixel: colour (c * a + d * (255 - a) + 127) / 255, which is c for a = 255 and d for
// a = 0; alpha 255, or the destination's alpha kept where a is 0.
inline void alpha_blend2(std::uint8_t* d, const std::uint8_t* s) {
  blend::U8x8 sb, db;
  std::memcpy(&sb, s, 8);
  std::memcpy(&db, d, 8);
  const blend::U16x8 sv = __builtin_convertvector(sb, blend::U16x8), dv = __builtin_convertvector(db, blend::U16x8);
  const blend::U16x8 a = spread_alpha(sv);
  const blend::U16x8 mix = blend::div255(sv * a + dv * (255 - a));
  const blend::U16x8 drawn = reinterpret_cast<blend::U16x8>(a != 0);  // all ones where a != 0
  const blend::U16x8 alpha = (drawn & 255) | (~drawn & dv);
  const blend::U16x8 out = (mix & ~blend::kAlphaLanes) | (alpha & blend::kAlphaLanes);
  const blend::U8x8 ob = __builtin_convertvector(out, blend::U8x8);
  std::memcpy(d, &ob, 8);
}

// ---- Four RGBA pixels as the four 32-bit lanes of an I4 (red in the low byte, alpha in the top).

// Whether every lane of a comparison mask (all ones or all zeros per lane) is set.
inline bool all_lanes(I4 m) {
#if defined(__SSE2__)
  return _mm_movemask_ps(_mm_castsi128_ps(__m128i(m))) == 0xF;
#elif defined(__ARM_NEON)
  return vminvq_u32(uint32x4_t(m)) != 0;
#else
  return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
}

// Truncation toward zero of any lanes: in the int32 range as truncate(), other lanes (NaN,
// infinities, |v| >= 2^31) give some int32 value, the same on every call.
inline I4 truncate_any(F4 v) {
#if defined(__SSE2__) || defined(__ARM_NEON)
  return truncate(v);
#else
  I4 r;
  for (int i = 0; i < 4; ++i) r[i] = v[i] > -2147483648.0f && v[i] < 2147483648.0f ? static_cast<std::int32_t>(v[i]) : INT32_MIN;
  return r;
#endif
}

// row * w + col per lane, for 0 <= row, col < 2^15 and 0 <= w < 2^15: SSE2 multiplies the
// 16-bit halves (row, col) by (w, 1) and adds them in one step.
inline I4 index2d_small(I4 row, I4 col, std::int32_t w) {
#if defined(__SSE2__)
  const __m128i rc = _mm_or_si128(__m128i(row), _mm_slli_epi32(__m128i(col), 16));
  return I4(_mm_madd_epi16(rc, _mm_set1_epi32(w | 0x10000)));
#else
  return row * w + col;
#endif
}

// v clamped to [0, hi] per lane.
inline I4 clamp_i4(I4 v, I4 hi) {
  v = v < 0 ? I4{} : v;
  return v > hi ? hi : v;
}

// row * w + col per lane with row clamped to [0, row_max] and col to [0, col_max] first, for
// row_max, col_max and w below 2^15: SSE2 narrows to 16 bits with saturation, clamps there and
// multiplies the halves (row, col) by (w, 1). The constants are made once by index_clamp.
struct IndexClamp {
  I4 limits;  // SSE2: col_max in 16-bit lanes 0-3, row_max in 4-7
  I4 mul;     // SSE2: (w, 1) in each pair of 16-bit lanes
  I4 row_max, col_max;
  std::int32_t w;
};
inline IndexClamp index_clamp(std::int32_t row_max, std::int32_t col_max, std::int32_t w) {
  IndexClamp c{};
#if defined(__SSE2__)
  const short cm = static_cast<short>(col_max), rm = static_cast<short>(row_max);
  c.limits = I4(_mm_setr_epi16(cm, cm, cm, cm, rm, rm, rm, rm));
  c.mul = I4{} + (w | 0x10000);
#endif
  c.row_max = I4{} + row_max, c.col_max = I4{} + col_max, c.w = w;
  return c;
}
inline I4 index2d_clamped(I4 row, I4 col, const IndexClamp& c) {
#if defined(__SSE2__)
  __m128i cr = _mm_packs_epi32(__m128i(col), __m128i(row));  // col 0-3, row 0-3
  cr = _mm_min_epi16(_mm_max_epi16(cr, _mm_setzero_si128()), __m128i(c.limits));
  const __m128i rc = _mm_unpacklo_epi16(_mm_unpackhi_epi64(cr, cr), cr);  // row 0, col 0, row 1, ...
  return I4(_mm_madd_epi16(rc, __m128i(c.mul)));
#else
  return clamp_i4(row, c.row_max) * c.w + clamp_i4(col, c.col_max);
#endif
}

// Eight int16 lanes, for pixel coordinates below 2^15.
#if defined(__SSE2__)
using S16 = __m128i;
inline S16 s16_splat(std::int16_t v) { return _mm_set1_epi16(v); }
// a in lanes 0-3, b in 4-7, with signed saturation.
inline S16 narrow_s16(I4 a, I4 b) { return _mm_packs_epi32(__m128i(a), __m128i(b)); }
inline S16 sub_s16(S16 a, S16 b) { return _mm_sub_epi16(a, b); }
// Whether a equals b and c equals d in every lane.
inline bool all_equal_s16(S16 a, S16 b, S16 c, S16 d) {
  return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, b), _mm_cmpeq_epi16(c, d))) == 0xFFFF;
}
#elif defined(__ARM_NEON)
using S16 = int16x8_t;
inline S16 s16_splat(std::int16_t v) { return vdupq_n_s16(v); }
inline S16 narrow_s16(I4 a, I4 b) { return vcombine_s16(vqmovn_s32(int32x4_t(a)), vqmovn_s32(int32x4_t(b))); }
inline S16 sub_s16(S16 a, S16 b) { return vsubq_s16(a, b); }
inline bool all_equal_s16(S16 a, S16 b, S16 c, S16 d) { return vminvq_u16(vandq_u16(vceqq_s16(a, b), vceqq_s16(c, d))) != 0; }
#else
using S16 = std::int16_t __attribute__((vector_size(16)));
inline S16 s16_splat(std::int16_t v) { return S16{} + v; }
inline S16 narrow_s16(I4 a, I4 b) {
  S16 r;
  for (int i = 0; i < 8; ++i) {
    const std::int32_t v = i < 4 ? a[i] : b[i - 4];
    r[i] = static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
  return r;
}
inline S16 sub_s16(S16 a, S16 b) { return a - b; }
inline bool all_equal_s16(S16 a, S16 b, S16 c, S16 d) {
  for (int i = 0; i < 8; ++i) {
    if (a[i] != b[i] || c[i] != d[i]) return false;
  }
  return true;
}
#endif

// The offsets row * w + col of eight pixels (lanes 0-3 in lo, 4-7 in hi), with col and row first
// clamped to [0, col_max] and [0, row_max]; w < 2^15. SSE2 multiplies the halves (row, col) by
// (w, 1) in one step (c.mul from index_clamp).
inline void index8_clamped(S16 col, S16 row, S16 col_max, S16 row_max, const IndexClamp& c, I4& lo, I4& hi) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  col = _mm_min_epi16(_mm_max_epi16(col, z), col_max);
  row = _mm_min_epi16(_mm_max_epi16(row, z), row_max);
  lo = I4(_mm_madd_epi16(_mm_unpacklo_epi16(row, col), __m128i(c.mul)));
  hi = I4(_mm_madd_epi16(_mm_unpackhi_epi16(row, col), __m128i(c.mul)));
#elif defined(__ARM_NEON)
  const int16x8_t z = vdupq_n_s16(0);
  col = vminq_s16(vmaxq_s16(col, z), col_max);
  row = vminq_s16(vmaxq_s16(row, z), row_max);
  const int32x4_t w = vdupq_n_s32(c.w);
  lo = I4(vmlaq_s32(vmovl_s16(vget_low_s16(col)), vmovl_s16(vget_low_s16(row)), w));
  hi = I4(vmlaq_s32(vmovl_s16(vget_high_s16(col)), vmovl_s16(vget_high_s16(row)), w));
#else
  for (int i = 0; i < 8; ++i) {
    const std::int32_t cc = col[i] < 0 ? 0 : col[i] > col_max[i] ? col_max[i] : col[i];
    const std::int32_t rr = row[i] < 0 ? 0 : row[i] > row_max[i] ? row_max[i] : row[i];
    (i < 4 ? lo[i] : hi[i - 4]) = rr * c.w + cc;
  }
#endif
}

// The four pixels base + 4 * idx[i] (each idx[i] >= 0).
inline I4 gather4(const std::uint8_t* base, I4 idx) {
  std::uint32_t p[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&p[i], base + static_cast<std::size_t>(static_cast<std::uint32_t>(idx[i])) * 4, 4);
#if defined(__SSE2__)
  return I4(_mm_setr_epi32(static_cast<int>(p[0]), static_cast<int>(p[1]), static_cast<int>(p[2]), static_cast<int>(p[3])));
#else
  I4 r;
  std::memcpy(&r, p, 16);
  return r;
#endif
}

// Whether all four pixels have alpha 255, and whether all have alpha 0.
inline bool alpha_all_opaque4(I4 px) {
#if defined(__SSE2__)
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(__m128i(px), _mm_set1_epi32(-1))) & 0x8888) == 0x8888;
#elif defined(__ARM_NEON)
  return vminvq_u32(vshrq_n_u32(uint32x4_t(px), 24)) == 255;
#else
  return ((px[0] & px[1] & px[2] & px[3]) >> 24 & 0xFF) == 0xFF;
#endif
}
inline bool alpha_all_clear4(I4 px) {
#if defined(__SSE2__)
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(__m128i(px), _mm_setzero_si128())) & 0x8888) == 0x8888;
#elif defined(__ARM_NEON)
  return vmaxvq_u32(vshrq_n_u32(uint32x4_t(px), 24)) == 0;
#else
  return ((px[0] | px[1] | px[2] | px[3]) >> 24 & 0xFF) == 0;
#endif
}
// The same for eight pixels.
inline bool alpha_all_opaque8(I4 a, I4 b) {
#if defined(__SSE2__)
  const __m128i both = _mm_and_si128(__m128i(a), __m128i(b));
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi32(-1))) & 0x8888) == 0x8888;
#elif defined(__ARM_NEON)
  return vminvq_u32(vshrq_n_u32(vandq_u32(uint32x4_t(a), uint32x4_t(b)), 24)) == 255;
#else
  return alpha_all_opaque4(a) && alpha_all_opaque4(b);
#endif
}
inline bool alpha_all_clear8(I4 a, I4 b) {
#if defined(__SSE2__)
  const __m128i o = _mm_or_si128(__m128i(a), __m128i(b));
  return (_mm_movemask_epi8(_mm_cmpeq_epi8(o, _mm_setzero_si128())) & 0x8888) == 0x8888;
#elif defined(__ARM_NEON)
  return vmaxvq_u32(vshrq_n_u32(vorrq_u32(uint32x4_t(a), uint32x4_t(b)), 24)) == 0;
#else
  return alpha_all_clear4(a) && alpha_all_clear4(b);
#endif
}

// One colour c with alpha a (1..254) over two destination pixels: `ca` holds c * a in the colour
// lanes, `ia` 255 - a in every lane; alpha 255.
inline void colour_blend2(std::uint8_t* d, blend::U16x8 ca, blend::U16x8 ia) {
  blend::U8x8 db;
  std::memcpy(&db, d, 8);
  const blend::U16x8 dv = __builtin_convertvector(db, blend::U16x8);
  const blend::U16x8 out = blend::div255(ca + dv * ia) | blend::kAlphaLanes;
  const blend::U8x8 ob = __builtin_convertvector(out, blend::U8x8);  // alpha lanes 0xFFFF -> 255
  std::memcpy(d, &ob, 8);
}

// Four pixels over four destination pixels, as alpha_blend2 does for each pair.
inline void alpha_blend4(std::uint8_t* d, I4 px) {
  std::uint8_t s[16];
  std::memcpy(s, &px, 16);
  alpha_blend2(d, s);
  alpha_blend2(d + 8, s + 8);
}

}  // namespace quibrel::gfx::lanes
