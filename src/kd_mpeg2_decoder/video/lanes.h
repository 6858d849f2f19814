// The small set of vector operations the MPEG video decoder's sample loops are written in: eight
// signed 16-bit lanes (I16), four signed 32-bit lanes (I32) and sixteen bytes (U8). SSE2 on
// x86-64, NEON on arm64, plain arrays elsewhere or when QUIBREL_SCALAR_LANES is defined. Every
// operation gives the same lanes on all three; none rounds or saturates unless its name says so.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(QUIBREL_SCALAR_LANES)
// Gives the sample loops and the inverse transform one set of small vector types, with one backend
// picked by the preprocessor: forced scalar first, then SSE2, then NEON, then scalar as the
// fallback. Loads bring memory into a lane type, arithmetic passes lanes by value, and stores
// write them back, some clamping on the way. In the transform dot2 builds 32-bit sums, the
// pairwise add and sub combine them, and the shift_narrow functions return them to 16 bits. The
// backends must agree lane for lane, so a change to an operation belongs in all three.
#define KD_MPEG_LANES_SCALAR 1
#elif defined(__SSE2__)
#define KD_MPEG_LANES_SSE2 1
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#define KD_MPEG_LANES_NEON 1
#include <arm_neon.h>
#else
#define KD_MPEG_LANES_SCALAR 1
#endif

namespace quibrel::mpeg2::lanes {

#if defined(KD_MPEG_LANES_SSE2)

// SSE2 has a single integer register type, so these wrappers are what stops 16-bit lanes, 32-bit
// lanes and bytes from being mixed up at compile time.
struct I16 { __m128i v; };
struct I32 { __m128i v; };
struct U8 { __m128i v; };

// Uses the unaligned load, so p needs no 16-byte alignment, but 16 bytes must be readable.
inline I16 load16(const std::int16_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void store16(std::int16_t* p, I16 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline I16 set16(std::int16_t x) { return {_mm_set1_epi16(x)}; }
// Wraps on overflow; clamping happens only in the narrowing operations.
inline I16 add16(I16 a, I16 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline I16 or16(I16 a, I16 b) { return {_mm_or_si128(a.v, b.v)}; }
inline I16 xor16(I16 a, I16 b) { return {_mm_xor_si128(a.v, b.v)}; }
// The transform uses x ^ (x << 1) as a range test: the result is negative when the top two bits of
// x differ, that is, when x lies outside -16384..16383. For 20000, 0x4E20 ^ 0x9C40 = 0xD260 is
// negative; for 16383, 0x3FFF ^ 0x7FFE = 0x4001 is not.
template <int N> inline I16 shl16(I16 a) { return {_mm_slli_epi16(a.v, N)}; }
template <int N> inline I16 sra16(I16 a) { return {_mm_srai_epi16(a.v, N)}; }
// Comparing bytes is enough: the register is zero exactly when all 16 bytes match zero and so set
// all 16 mask bits.
inline bool is_zero16(I16 a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a.v, _mm_setzero_si128())) == 0xFFFF; }
// Whether any lane is negative.
inline bool any_negative16(I16 a) { return (_mm_movemask_epi8(a.v) & 0xAAAA) != 0; }

inline I32 set32(std::int32_t x) { return {_mm_set1_epi32(x)}; }
inline I32 add32(I32 a, I32 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline I32 sub32(I32 a, I32 b) { return {_mm_sub_epi32(a.v, b.v)}; }
template <int N> inline I32 sra32(I32 a) { return {_mm_srai_epi32(a.v, N)}; }

// Lanes 0..3 (lo) and 4..7 (hi) of wx * x + wy * y in 32 bits.
struct I32Pair { I32 lo, hi; };
// Interleaves x and y so that each 32-bit group holds one (x, y) pair, which the multiply-add
// turns into one sum. With x = 3, y = 2, wx = 10 and wy = -4 the lane is 30 - 8 = 22. The sum fits
// 32 bits unless all four factors are -32768.
inline I32Pair dot2(I16 x, I16 y, std::int16_t wx, std::int16_t wy) {
  // wx goes in the low half and wy in the high half, matching the interleave order. The cast to 16
  // unsigned bits keeps a negative wx from spreading its sign into wy's half: wx = -1, wy = 2
  // gives 0x0002FFFF.
  const __m128i w = _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(wy)) << 16) |
                                                             static_cast<std::uint16_t>(wx)));
  return {{_mm_madd_epi16(_mm_unpacklo_epi16(x.v, y.v), w)}, {_mm_madd_epi16(_mm_unpackhi_epi16(x.v, y.v), w)}};
}
// Lanes shifted right by N (arithmetic, 1..16) and cut to their low 16 bits: bits N..N+15.
template <int N> inline I16 shift_narrow_wrap(I32 lo, I32 hi) {
  // After a shift by 16 each lane already fits 16 bits, so the saturating pack changes nothing.
  if constexpr (N == 16) {
    return {_mm_packs_epi32(_mm_srai_epi32(lo.v, 16), _mm_srai_epi32(hi.v, 16))};
  } else {
    // The left shift moves bit N+15 to the sign position and the shift back by 16 sign-extends it,
    // so the pack never has anything to clamp. With N = 11 a lane of 67108864 shifts to 32768 and
    // comes out as -32768; packing it directly would give 32767.
    return {_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo.v, 16 - N), 16), _mm_srai_epi32(_mm_slli_epi32(hi.v, 16 - N), 16))};
  }
}
// Lanes shifted right by N (arithmetic) and clamped to -32768..32767.
template <int N> inline I16 shift_narrow_sat(I32 lo, I32 hi) {
  return {_mm_packs_epi32(_mm_srai_epi32(lo.v, N), _mm_srai_epi32(hi.v, N))};
}
inline void widen32(I16 a, std::int32_t* p) {
  // The sign word is 0 or 0xFFFF, and interleaving it above each value sign-extends it: -2 is
  // 0xFFFE and becomes 0xFFFFFFFE.
  const __m128i sign = _mm_srai_epi16(a.v, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(a.v, sign));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), _mm_unpackhi_epi16(a.v, sign));
}

// Eight bytes widened to I16, and I16 clamped to 0..255 stored as eight bytes.
inline I16 load_widen8(const std::uint8_t* p) {
  // Reads exactly eight bytes and interleaves them with zeros, so 200 stays 200 rather than
  // turning negative.
  return {_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128())};
}
inline void store_sat8(std::uint8_t* p, I16 a) {
  // The pack reads its input as signed, so -5 becomes 0 and 300 becomes 255. Only the low eight
  // bytes are written; the second operand is filler.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a.v, a.v));
}

// Transposes in place by three rounds of interleaving, in units of 16, 32 and 64 bits. a0 starts
// with column 0 of rows 0 and 1, b0 with column 0 of rows 0..3, and joining the low halves of b0
// and b4 gives column 0 of all eight rows. The rows are all read into locals before any is
// overwritten.
inline void transpose8(I16 (&r)[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0].v, r[1].v), a1 = _mm_unpackhi_epi16(r[0].v, r[1].v);
  const __m128i a2 = _mm_unpacklo_epi16(r[2].v, r[3].v), a3 = _mm_unpackhi_epi16(r[2].v, r[3].v);
  const __m128i a4 = _mm_unpacklo_epi16(r[4].v, r[5].v), a5 = _mm_unpackhi_epi16(r[4].v, r[5].v);
  const __m128i a6 = _mm_unpacklo_epi16(r[6].v, r[7].v), a7 = _mm_unpackhi_epi16(r[6].v, r[7].v);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0].v = _mm_unpacklo_epi64(b0, b4);
  r[1].v = _mm_unpackhi_epi64(b0, b4);
  r[2].v = _mm_unpacklo_epi64(b1, b5);
  r[3].v = _mm_unpackhi_epi64(b1, b5);
  r[4].v = _mm_unpacklo_epi64(b2, b6);
  r[5].v = _mm_unpackhi_epi64(b2, b6);
  r[6].v = _mm_unpacklo_epi64(b3, b7);
  r[7].v = _mm_unpackhi_epi64(b3, b7);
}

// Sixteen bytes, or eight in the low half (the high half then zero).
inline U8 load_u8x16(const std::uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline U8 load_u8x8(const std::uint8_t* p) { return {_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))}; }
inline void store_u8x16(std::uint8_t* p, U8 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline void store_u8x8(std::uint8_t* p, U8 a) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a.v); }
// (a + b + 1) >> 1 per byte.
inline U8 avg_u8(U8 a, U8 b) { return {_mm_avg_epu8(a.v, b.v)}; }
inline I16 widen_lo(U8 a) { return {_mm_unpacklo_epi8(a.v, _mm_setzero_si128())}; }
inline I16 widen_hi(U8 a) { return {_mm_unpackhi_epi8(a.v, _mm_setzero_si128())}; }
// Bytes 0..7 from lo, 8..15 from hi, each clamped to 0..255.
inline U8 pack_sat_u8(I16 lo, I16 hi) { return {_mm_packus_epi16(lo.v, hi.v)}; }

#elif defined(KD_MPEG_LANES_NEON)

struct I16 { int16x8_t v; };
struct I32 { int32x4_t v; };
struct U8 { uint8x16_t v; };

inline I16 load16(const std::int16_t* p) { return {vld1q_s16(p)}; }
inline void store16(std::int16_t* p, I16 a) { vst1q_s16(p, a.v); }
inline I16 set16(std::int16_t x) { return {vdupq_n_s16(x)}; }
inline I16 add16(I16 a, I16 b) { return {vaddq_s16(a.v, b.v)}; }
inline I16 or16(I16 a, I16 b) { return {vorrq_s16(a.v, b.v)}; }
inline I16 xor16(I16 a, I16 b) { return {veorq_s16(a.v, b.v)}; }
template <int N> inline I16 shl16(I16 a) { return {vshlq_n_s16(a.v, N)}; }
template <int N> inline I16 sra16(I16 a) { return {vshrq_n_s16(a.v, N)}; }
// The maximum is taken over unsigned lanes so that a negative lane counts as large; a signed
// maximum would be 0 for a mix of zeros and negatives.
inline bool is_zero16(I16 a) { return vmaxvq_u16(vreinterpretq_u16_s16(a.v)) == 0; }
inline bool any_negative16(I16 a) { return vminvq_s16(a.v) < 0; }

inline I32 set32(std::int32_t x) { return {vdupq_n_s32(x)}; }
inline I32 add32(I32 a, I32 b) { return {vaddq_s32(a.v, b.v)}; }
inline I32 sub32(I32 a, I32 b) { return {vsubq_s32(a.v, b.v)}; }
template <int N> inline I32 sra32(I32 a) { return {vshrq_n_s32(a.v, N)}; }

struct I32Pair { I32 lo, hi; };
// The widening multiply forms wx * x in 32 bits and the accumulate adds wy * y. The low forms give
// lanes 0..3 and the high forms lanes 4..7, the same split as the SSE2 unpacks.
inline I32Pair dot2(I16 x, I16 y, std::int16_t wx, std::int16_t wy) {
  return {{vmlal_n_s16(vmull_n_s16(vget_low_s16(x.v), wx), vget_low_s16(y.v), wy)},
          {vmlal_high_n_s16(vmull_high_n_s16(x.v, wx), y.v, wy)}};
}
template <int N> inline I16 shift_narrow_wrap(I32 lo, I32 hi) {
  // This narrowing shift keeps the low 16 bits without clamping, and its immediate must be 1..16.
  return {vshrn_high_n_s32(vshrn_n_s32(lo.v, N), hi.v, N)};
}
template <int N> inline I16 shift_narrow_sat(I32 lo, I32 hi) {
  // The saturating narrowing shift accepts only 1..16. A larger shift, such as the column pass's
  // 20, is done at 32 bits first and then narrowed with saturation.
  if constexpr (N <= 16) {
    return {vqshrn_high_n_s32(vqshrn_n_s32(lo.v, N), hi.v, N)};
  } else {
    return {vqmovn_high_s32(vqmovn_s32(vshrq_n_s32(lo.v, N)), vshrq_n_s32(hi.v, N))};
  }
}
inline void widen32(I16 a, std::int32_t* p) {
  vst1q_s32(p, vmovl_s16(vget_low_s16(a.v)));
  vst1q_s32(p + 4, vmovl_high_s16(a.v));
}

inline I16 load_widen8(const std::uint8_t* p) { return {vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p)))}; }
inline void store_sat8(std::uint8_t* p, I16 a) { vst1_u8(p, vqmovun_s16(a.v)); }

// Works by 2x2 transposes of 16, 32 and 64-bit units instead of interleaves, so the intermediate
// order differs from SSE2: b0 holds columns 0 and 4 of rows 0..3, b1 columns 1 and 5, b2 columns 2
// and 6, b3 columns 3 and 7. The last step therefore takes rows 0..3 from the low halves and rows
// 4..7 from the high halves.
inline void transpose8(I16 (&r)[8]) {
  const int16x8_t a0 = vtrn1q_s16(r[0].v, r[1].v), a1 = vtrn2q_s16(r[0].v, r[1].v);
  const int16x8_t a2 = vtrn1q_s16(r[2].v, r[3].v), a3 = vtrn2q_s16(r[2].v, r[3].v);
  const int16x8_t a4 = vtrn1q_s16(r[4].v, r[5].v), a5 = vtrn2q_s16(r[4].v, r[5].v);
  const int16x8_t a6 = vtrn1q_s16(r[6].v, r[7].v), a7 = vtrn2q_s16(r[6].v, r[7].v);
  auto t32 = [](int16x8_t x, int16x8_t y, bool second) {
    const int32x4_t a = vreinterpretq_s32_s16(x), b = vreinterpretq_s32_s16(y);
    return second ? vtrn2q_s32(a, b) : vtrn1q_s32(a, b);
  };
  const int32x4_t b0 = t32(a0, a2, false), b2 = t32(a0, a2, true);
  const int32x4_t b1 = t32(a1, a3, false), b3 = t32(a1, a3, true);
  const int32x4_t b4 = t32(a4, a6, false), b6 = t32(a4, a6, true);
  const int32x4_t b5 = t32(a5, a7, false), b7 = t32(a5, a7, true);
  auto t64 = [](int32x4_t x, int32x4_t y, bool second) {
    const int64x2_t a = vreinterpretq_s64_s32(x), b = vreinterpretq_s64_s32(y);
    return vreinterpretq_s16_s64(second ? vtrn2q_s64(a, b) : vtrn1q_s64(a, b));
  };
  r[0].v = t64(b0, b4, false);
  r[1].v = t64(b1, b5, false);
  r[2].v = t64(b2, b6, false);
  r[3].v = t64(b3, b7, false);
  r[4].v = t64(b0, b4, true);
  r[5].v = t64(b1, b5, true);
  r[6].v = t64(b2, b6, true);
  r[7].v = t64(b3, b7, true);
}

inline U8 load_u8x16(const std::uint8_t* p) { return {vld1q_u8(p)}; }
// The high half is zeroed explicitly to match the SSE2 load.
inline U8 load_u8x8(const std::uint8_t* p) { return {vcombine_u8(vld1_u8(p), vdup_n_u8(0))}; }
inline void store_u8x16(std::uint8_t* p, U8 a) { vst1q_u8(p, a.v); }
inline void store_u8x8(std::uint8_t* p, U8 a) { vst1_u8(p, vget_low_u8(a.v)); }
// The rounding form is required: the average of 1 and 2 is 2, where the plain halving add would
// give 1.
inline U8 avg_u8(U8 a, U8 b) { return {vrhaddq_u8(a.v, b.v)}; }
inline I16 widen_lo(U8 a) { return {vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(a.v)))}; }
inline I16 widen_hi(U8 a) { return {vreinterpretq_s16_u16(vmovl_high_u8(a.v))}; }
inline U8 pack_sat_u8(I16 lo, I16 hi) { return {vqmovun_high_s16(vqmovun_s16(lo.v), hi.v)}; }

#else  // scalar

struct I16 { std::int16_t v[8]; };
struct I32 { std::int32_t v[4]; };
struct U8 { std::uint8_t v[16]; };

namespace detail {
// Takes the lane count from the array itself, so one helper serves eight, four or sixteen lanes.
template <class T, class F>
inline T map(const T& a, const T& b, F f) {
  T r;
  for (unsigned i = 0; i < sizeof(a.v) / sizeof(a.v[0]); ++i) r.v[i] = f(a.v[i], b.v[i]);
  return r;
}
// Keeps the low 16 bits, as the vector adds do: 32768 becomes -32768.
inline std::int16_t wrap16(std::int32_t x) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(x)); }
inline std::int16_t sat16(std::int32_t x) { return static_cast<std::int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x)); }
inline std::uint8_t sat8(std::int32_t x) { return static_cast<std::uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }
}  // namespace detail

inline I16 load16(const std::int16_t* p) { I16 r; std::memcpy(r.v, p, sizeof r.v); return r; }
inline void store16(std::int16_t* p, I16 a) { std::memcpy(p, a.v, sizeof a.v); }
inline I16 set16(std::int16_t x) { I16 r; for (auto& e : r.v) e = x; return r; }
inline I16 add16(I16 a, I16 b) { return detail::map(a, b, [](std::int16_t x, std::int16_t y) { return detail::wrap16(x + y); }); }
inline I16 or16(I16 a, I16 b) { return detail::map(a, b, [](std::int16_t x, std::int16_t y) { return static_cast<std::int16_t>(x | y); }); }
inline I16 xor16(I16 a, I16 b) { return detail::map(a, b, [](std::int16_t x, std::int16_t y) { return static_cast<std::int16_t>(x ^ y); }); }
template <int N> inline I16 shl16(I16 a) {
  // Widening through unsigned avoids shifting a negative value, and even 0xFFFF << 15 still fits
  // in 32 bits.
  for (auto& e : a.v) e = detail::wrap16(static_cast<std::int32_t>(static_cast<std::uint16_t>(e)) << N);
  return a;
}
template <int N> inline I16 sra16(I16 a) { for (auto& e : a.v) e = static_cast<std::int16_t>(e >> N); return a; }
inline bool is_zero16(I16 a) { for (auto e : a.v) if (e != 0) return false; return true; }
inline bool any_negative16(I16 a) { for (auto e : a.v) if (e < 0) return true; return false; }

inline I32 set32(std::int32_t x) { I32 r; for (auto& e : r.v) e = x; return r; }
inline I32 add32(I32 a, I32 b) {
  return detail::map(a, b, [](std::int32_t x, std::int32_t y) {
    // Adding as unsigned wraps as the vector instructions do, where signed overflow would be
    // undefined.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(y));
  });
}
inline I32 sub32(I32 a, I32 b) {
  return detail::map(a, b, [](std::int32_t x, std::int32_t y) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y));
  });
}
template <int N> inline I32 sra32(I32 a) { for (auto& e : a.v) e >>= N; return a; }

struct I32Pair { I32 lo, hi; };
inline I32Pair dot2(I16 x, I16 y, std::int16_t wx, std::int16_t wy) {
  I32Pair r;
  for (int i = 0; i < 4; ++i) {
    // The products and their sum are computed in int, under the same limit on the operands as the
    // vector forms.
    r.lo.v[i] = wx * x.v[i] + wy * y.v[i];
    r.hi.v[i] = wx * x.v[i + 4] + wy * y.v[i + 4];
  }
  return r;
}
template <int N> inline I16 shift_narrow_wrap(I32 lo, I32 hi) {
  I16 r;
  for (int i = 0; i < 4; ++i) { r.v[i] = detail::wrap16(lo.v[i] >> N); r.v[i + 4] = detail::wrap16(hi.v[i] >> N); }
  return r;
}
template <int N> inline I16 shift_narrow_sat(I32 lo, I32 hi) {
  I16 r;
  for (int i = 0; i < 4; ++i) { r.v[i] = detail::sat16(lo.v[i] >> N); r.v[i + 4] = detail::sat16(hi.v[i] >> N); }
  return r;
}
inline void widen32(I16 a, std::int32_t* p) { for (int i = 0; i < 8; ++i) p[i] = a.v[i]; }

inline I16 load_widen8(const std::uint8_t* p) { I16 r; for (int i = 0; i < 8; ++i) r.v[i] = p[i]; return r; }
inline void store_sat8(std::uint8_t* p, I16 a) { for (int i = 0; i < 8; ++i) p[i] = detail::sat8(a.v[i]); }

inline void transpose8(I16 (&r)[8]) {
  for (int i = 0; i < 8; ++i) {
    // Starting at i + 1 visits each pair across the diagonal once; a full inner loop would swap
    // every pair back.
    for (int j = i + 1; j < 8; ++j) {
      const std::int16_t t = r[i].v[j];
      r[i].v[j] = r[j].v[i];
      r[j].v[i] = t;
    }
  }
}

inline U8 load_u8x16(const std::uint8_t* p) { U8 r; std::memcpy(r.v, p, 16); return r; }
// The empty initialiser supplies the zero high half, since only eight bytes are copied.
inline U8 load_u8x8(const std::uint8_t* p) { U8 r{}; std::memcpy(r.v, p, 8); return r; }
inline void store_u8x16(std::uint8_t* p, U8 a) { std::memcpy(p, a.v, 16); }
inline void store_u8x8(std::uint8_t* p, U8 a) { std::memcpy(p, a.v, 8); }
inline U8 avg_u8(U8 a, U8 b) {
  // The sum is formed in int, so 255 and 255 give 511 >> 1 = 255 without losing a carry.
  return detail::map(a, b, [](std::uint8_t x, std::uint8_t y) { return static_cast<std::uint8_t>((x + y + 1) >> 1); });
}
inline I16 widen_lo(U8 a) { I16 r; for (int i = 0; i < 8; ++i) r.v[i] = a.v[i]; return r; }
inline I16 widen_hi(U8 a) { I16 r; for (int i = 0; i < 8; ++i) r.v[i] = a.v[i + 8]; return r; }
inline U8 pack_sat_u8(I16 lo, I16 hi) {
  U8 r;
  for (int i = 0; i < 8; ++i) { r.v[i] = detail::sat8(lo.v[i]); r.v[i + 8] = detail::sat8(hi.v[i]); }
  return r;
}

#endif

// Pairwise forms used by the transforms.
inline I32Pair add(I32Pair a, I32Pair b) { return {add32(a.lo, b.lo), add32(a.hi, b.hi)}; }
inline I32Pair sub(I32Pair a, I32Pair b) { return {sub32(a.lo, b.lo), sub32(a.hi, b.hi)}; }
// Adds the same four lanes to both halves, which suits a broadcast constant such as the
// transform's rounding term.
inline I32Pair add(I32Pair a, I32 b) { return {add32(a.lo, b), add32(a.hi, b)}; }
template <int N> inline I32Pair sra(I32Pair a) { return {sra32<N>(a.lo), sra32<N>(a.hi)}; }

}  // namespace quibrel::mpeg2::lanes
