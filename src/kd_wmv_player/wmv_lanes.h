// The vector lanes of the WMV/VC-1 video kernels: eight 16-bit or four 32-bit integers, in SSE2
// on x86-64, NEON on arm64 and plain arrays elsewhere. Every operation is exact integer arithmetic
// with the same result on every form: 32-bit products and sums wrap as unsigned 32-bit values do,
// shifts of signed lanes are arithmetic, and narrowing either truncates (narrow_trunc) or
// saturates (the *_sat operations), as its name says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// QUIBREL_WMV_LANES_SCALAR selects the plain arrays on any machine (to test them).
#if defined(QUIBREL_WMV_LANES_SCALAR)
#elif defined(__SSE2__)
#include <emmintrin.h>
#define QUIBREL_WMV_LANES_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define QUIBREL_WMV_LANES_NEON 1
#endif

namespace quibrel::wmv::lanes {

#if defined(QUIBREL_WMV_LANES_SSE2)

// Lane 0 is the element at the lowest address. The three forms define the same names over
// different members v, so code that touches v directly is tied to one form.
struct I16x8 {
  __m128i v;
};
struct I32x4 {
  __m128i v;
};

// The unaligned load and store accept any int16_t address; each touches 16 bytes.
inline I16x8 load16(const int16_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void store16(int16_t* p, I16x8 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
// Eight bytes widened to 16 bits.
inline I16x8 load_u8(const uint8_t* p) {
  return {_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128())};
}
// Eight lanes clamped to 0..255 and stored as bytes.
inline void store_u8_sat(uint8_t* p, I16x8 a) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a.v, a.v));
}
inline I16x8 splat16(int16_t x) { return {_mm_set1_epi16(x)}; }
// Lanes clamped to 0..255.
inline I16x8 clamp_u8(I16x8 a) { return {_mm_unpacklo_epi8(_mm_packus_epi16(a.v, a.v), _mm_setzero_si128())}; }
// Wraps modulo 65536, unlike adds below: 32767 + 1 gives -32768 here and stays 32767 there.
inline I16x8 add(I16x8 a, I16x8 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline I16x8 sub(I16x8 a, I16x8 b) { return {_mm_sub_epi16(a.v, b.v)}; }
inline I16x8 adds(I16x8 a, I16x8 b) { return {_mm_adds_epi16(a.v, b.v)}; }
// The low 16 bits of a * k.
inline I16x8 mul16(I16x8 a, int16_t k) { return {_mm_mullo_epi16(a.v, _mm_set1_epi16(k))}; }
// Rounds towards minus infinity: -3 shifted by 1 gives -2, not -1. Keep N in 1..15, since the NEON
// immediate right shift does not take 0.
template <int N>
inline I16x8 sra(I16x8 a) {
  return {_mm_srai_epi16(a.v, N)};
}
template <int N>
inline I16x8 shl(I16x8 a) {
  return {_mm_slli_epi16(a.v, N)};
}
// An equal lane becomes two 0xFF bytes and movemask gathers one bit per byte, so 0xFFFF means that
// all eight lanes matched.
inline bool all_zero(I16x8 a) { return _mm_movemask_epi8(_mm_cmpeq_epi16(a.v, _mm_setzero_si128())) == 0xFFFF; }
// The larger of a and 0 - a. The subtraction wraps, so -32768 stays -32768, as it does in the
// other forms; the result is not guaranteed to be non-negative.
inline I16x8 abs16(I16x8 a) { return {_mm_max_epi16(a.v, _mm_sub_epi16(_mm_setzero_si128(), a.v))}; }
inline I16x8 min16(I16x8 a, I16x8 b) { return {_mm_min_epi16(a.v, b.v)}; }
inline I16x8 max16(I16x8 a, I16x8 b) { return {_mm_max_epi16(a.v, b.v)}; }
// Masks: all ones where true.
inline I16x8 gt16(I16x8 a, I16x8 b) { return {_mm_cmpgt_epi16(a.v, b.v)}; }
inline I16x8 bit_and(I16x8 a, I16x8 b) { return {_mm_and_si128(a.v, b.v)}; }
// Keeps a where the mask is zero. Together with bit_and and bit_or it selects per lane:
// bit_or(bit_and(m, x), and_not(m, y)) is x where m is all ones and y elsewhere.
inline I16x8 and_not(I16x8 mask, I16x8 a) { return {_mm_andnot_si128(mask.v, a.v)}; }
// Lane 2 of lanes 0..3 in each of them, lane 6 of lanes 4..7 in each of those.
inline I16x8 spread_third(I16x8 a) { return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(a.v, 0xAA), 0xAA)}; }
inline I16x8 bit_or(I16x8 a, I16x8 b) { return {_mm_or_si128(a.v, b.v)}; }

inline I32x4 load32(const int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void store32(int32_t* p, I32x4 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline I32x4 splat32(int32_t x) { return {_mm_set1_epi32(x)}; }
inline I32x4 bit_or(I32x4 a, I32x4 b) { return {_mm_or_si128(a.v, b.v)}; }
inline bool all_zero(I32x4 a) { return _mm_movemask_epi8(_mm_cmpeq_epi32(a.v, _mm_setzero_si128())) == 0xFFFF; }
inline I32x4 add(I32x4 a, I32x4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline I32x4 sub(I32x4 a, I32x4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
template <int N>
inline I32x4 sra(I32x4 a) {
  return {_mm_srai_epi32(a.v, N)};
}
template <int N>
inline I32x4 shl(I32x4 a) {
  return {_mm_slli_epi32(a.v, N)};
}
// The low 32 bits of a * k.
inline I32x4 mul(I32x4 a, int32_t k) {
  // SSE2 has no 32-bit low multiply, so lanes 0 and 2 are multiplied to 64 bits, then lanes 1 and
  // 3 after being shifted into their places. The unsigned multiply serves signed lanes too,
  // because the low 32 bits agree: 0xFFFFFFFD * 5 ends in 0xFFFFFFF1, which is -15.
  const __m128i kk = _mm_set1_epi32(k);
  const __m128i even = _mm_mul_epu32(a.v, kk);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), kk);
  // Each shuffle moves the low halves of its two products into lanes 0 and 1; interleaving them
  // restores the order 0, 1, 2, 3.
  return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
}
inline I32x4 min32(I32x4 a, I32x4 b) {
  // SSE2 has no 32-bit minimum, so the comparison mask picks b where a is greater and a elsewhere;
  // max32 swaps the two choices.
  const __m128i gt = _mm_cmpgt_epi32(a.v, b.v);
  return {_mm_or_si128(_mm_and_si128(gt, b.v), _mm_andnot_si128(gt, a.v))};
}
inline I32x4 max32(I32x4 a, I32x4 b) {
  const __m128i gt = _mm_cmpgt_epi32(a.v, b.v);
  return {_mm_or_si128(_mm_and_si128(gt, a.v), _mm_andnot_si128(gt, b.v))};
}
// k for positive lanes, -k for negative ones, 0 for zero.
inline I32x4 sign_times(I32x4 a, int32_t k) {
  // Each comparison mask lets k through or gives 0, and the two are subtracted. With k = 7, lanes
  // 5, 0 and -2 become 7 - 0, 0 - 0 and 0 - 7.
  const __m128i kk = _mm_set1_epi32(k), zero = _mm_setzero_si128();
  return {_mm_sub_epi32(_mm_and_si128(_mm_cmpgt_epi32(a.v, zero), kk), _mm_and_si128(_mm_cmpgt_epi32(zero, a.v), kk))};
}
// Sign-extended lanes 0..3 and 4..7.
inline I32x4 low32(I16x8 a) { return {_mm_srai_epi32(_mm_unpacklo_epi16(a.v, a.v), 16)}; }
// Interleaving a with itself puts each value in the upper half of a 32-bit lane, and the
// arithmetic shift brings it down with its sign: -2 becomes 0xFFFEFFFE, then 0xFFFFFFFE.
inline I32x4 high32(I16x8 a) { return {_mm_srai_epi32(_mm_unpackhi_epi16(a.v, a.v), 16)}; }
// The low 16 bits of each lane of a (lanes 0..3) and b (lanes 4..7).
inline I16x8 narrow_trunc(I32x4 a, I32x4 b) {
  // The pack instruction saturates, so each lane is first reduced to its sign-extended low 16
  // bits, which always fit. 0x00018000 thus gives -32768; packed directly it would give 32767.
  return {_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a.v, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b.v, 16), 16))};
}
// Lanes clamped to -32768..32767.
inline I16x8 narrow_sat(I32x4 a, I32x4 b) { return {_mm_packs_epi32(a.v, b.v)}; }
// ca * a + cb * b of 16-bit lanes as exact 32-bit sums: lanes 0..3 in lo, 4..7 in hi.
inline void dot2(I16x8 a, I16x8 b, int16_t ca, int16_t cb, I32x4& lo, I32x4& hi) {
  // Each 32-bit lane of k holds ca in its low half and cb in its high half, matching the
  // interleaved a, b pairs that madd multiplies and sums. The uint16_t casts stop the sign bits of
  // a negative ca from overwriting cb. The sum leaves the 32-bit range in one case, when both
  // coefficients and both lanes are -32768: 2^31 wraps to -2^31 in every form.
  const __m128i k = _mm_set1_epi32(int32_t(uint32_t(uint16_t(ca)) | (uint32_t(uint16_t(cb)) << 16)));
  lo.v = _mm_madd_epi16(_mm_unpacklo_epi16(a.v, b.v), k);
  hi.v = _mm_madd_epi16(_mm_unpackhi_epi16(a.v, b.v), k);
}
// Treats the four vectors as rows of a 4x4 matrix and transposes it in place. t0 is a0 b0 a1 b1
// and t1 is c0 d0 c1 d1, so joining their low halves gives column 0 as a0 b0 c0 d0. The
// temporaries hold all the input before the first write.
inline void transpose4(I32x4& a, I32x4& b, I32x4& c, I32x4& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a.v, b.v), t1 = _mm_unpacklo_epi32(c.v, d.v);
  const __m128i t2 = _mm_unpackhi_epi32(a.v, b.v), t3 = _mm_unpackhi_epi32(c.v, d.v);
  a.v = _mm_unpacklo_epi64(t0, t1);
  b.v = _mm_unpackhi_epi64(t0, t1);
  c.v = _mm_unpacklo_epi64(t2, t3);
  d.v = _mm_unpackhi_epi64(t2, t3);
}
// Eight rows of eight bytes (row k at p + k * stride) transposed: q[c] holds column c, lane k
// from row k, widened to 16 bits. The bytes are transposed before widening.
inline void load_transposed_u8(const uint8_t* p, ptrdiff_t stride, I16x8* q) {
  // Reads exactly eight bytes per row, so nothing past column 7 is touched. The stride is signed,
  // and a negative one walks upwards through memory rows.
  auto row = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * stride)); };
  const __m128i a0 = _mm_unpacklo_epi8(row(0), row(1)), a1 = _mm_unpacklo_epi8(row(2), row(3));
  const __m128i a2 = _mm_unpacklo_epi8(row(4), row(5)), a3 = _mm_unpacklo_epi8(row(6), row(7));
  // After the byte step a0 alternates rows 0 and 1. Now b0 holds rows 0 to 3 of columns 0 to 3,
  // four bytes per column, and b1 the same rows of columns 4 to 7; b2 and b3 do this for rows 4 to
  // 7.
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                        _mm_unpackhi_epi32(b1, b3)};  // columns 2i and 2i + 1
  const __m128i zero = _mm_setzero_si128();
  // Each c[i] carries two full columns of eight bytes, and interleaving with zero widens them
  // without sign: 200 stays 200.
  for (int i = 0; i < 4; ++i) {
    q[2 * i].v = _mm_unpacklo_epi8(c[i], zero);
    q[2 * i + 1].v = _mm_unpackhi_epi8(c[i], zero);
  }
}
// Lane k of a and of b, clamped to 0..255, as the two bytes at p + k * stride.
inline void store_pairs_u8(uint8_t* p, ptrdiff_t stride, I16x8 a, I16x8 b) {
  // Each 16-bit lane of w has the byte of a in its low half and that of b in its high half, so the
  // little-endian store puts a at p + k * stride and b right after it.
  const __m128i w = _mm_unpacklo_epi8(_mm_packus_epi16(a.v, a.v), _mm_packus_epi16(b.v, b.v));
  auto put = [&](int k, int v) {
    const uint16_t x = uint16_t(v);
    std::memcpy(p + k * stride, &x, 2);
  };
  // The lane index of the extract must be a compile-time constant, which is why the eight rows are
  // written out and not looped.
  put(0, _mm_extract_epi16(w, 0));
  put(1, _mm_extract_epi16(w, 1));
  put(2, _mm_extract_epi16(w, 2));
  put(3, _mm_extract_epi16(w, 3));
  put(4, _mm_extract_epi16(w, 4));
  put(5, _mm_extract_epi16(w, 5));
  put(6, _mm_extract_epi16(w, 6));
  put(7, _mm_extract_epi16(w, 7));
}
// Transposes eight rows of eight lanes in place: lane j of r[i] ends up as lane i of r[j].
// Interleaving 16-bit, then 32-bit, then 64-bit units doubles the rows gathered per column each
// time, from two to four to eight. For example, b0 starts with lane 0 of rows 0 to 3 and b4 with
// lane 0 of rows 4 to 7; their low halves form the new r[0].
inline void transpose8(I16x8* r) {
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

#elif defined(QUIBREL_WMV_LANES_NEON)

// The NEON form keeps the lane order and edge results of the SSE2 form, so a change to an
// operation in one form has to be made in all three.
struct I16x8 {
  int16x8_t v;
};
struct I32x4 {
  int32x4_t v;
};

inline I16x8 load16(const int16_t* p) { return {vld1q_s16(p)}; }
inline void store16(int16_t* p, I16x8 a) { vst1q_s16(p, a.v); }
// The bytes are zero-extended, so the lanes hold 0..255 and reading them as signed changes
// nothing.
inline I16x8 load_u8(const uint8_t* p) { return {vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p)))}; }
inline void store_u8_sat(uint8_t* p, I16x8 a) { vst1_u8(p, vqmovun_s16(a.v)); }
inline I16x8 splat16(int16_t x) { return {vdupq_n_s16(x)}; }
inline I16x8 clamp_u8(I16x8 a) { return {vreinterpretq_s16_u16(vmovl_u8(vqmovun_s16(a.v)))}; }
inline I16x8 add(I16x8 a, I16x8 b) { return {vaddq_s16(a.v, b.v)}; }
inline I16x8 sub(I16x8 a, I16x8 b) { return {vsubq_s16(a.v, b.v)}; }
inline I16x8 adds(I16x8 a, I16x8 b) { return {vqaddq_s16(a.v, b.v)}; }
inline I16x8 mul16(I16x8 a, int16_t k) { return {vmulq_n_s16(a.v, k)}; }
// The shift is an instruction immediate, which is why N is a template parameter and must be at
// least 1 here.
template <int N>
inline I16x8 sra(I16x8 a) {
  return {vshrq_n_s16(a.v, N)};
}
template <int N>
inline I16x8 shl(I16x8 a) {
  return {vshlq_n_s16(a.v, N)};
}
// The lanes are read as unsigned so that a negative lane counts as large; a signed maximum would
// be 0 for lanes of 0 and -1.
inline bool all_zero(I16x8 a) { return vmaxvq_u16(vreinterpretq_u16_s16(a.v)) == 0; }
// The non-saturating absolute value, so -32768 stays as it is; the saturating one would give 32767
// and differ from the other forms.
inline I16x8 abs16(I16x8 a) { return {vabsq_s16(a.v)}; }
inline I16x8 min16(I16x8 a, I16x8 b) { return {vminq_s16(a.v, b.v)}; }
inline I16x8 max16(I16x8 a, I16x8 b) { return {vmaxq_s16(a.v, b.v)}; }
inline I16x8 gt16(I16x8 a, I16x8 b) { return {vreinterpretq_s16_u16(vcgtq_s16(a.v, b.v))}; }
inline I16x8 bit_and(I16x8 a, I16x8 b) { return {vandq_s16(a.v, b.v)}; }
// The bit-clear instruction computes first & ~second, so the operands are passed in the reverse of
// the parameter order.
inline I16x8 and_not(I16x8 mask, I16x8 a) { return {vbicq_s16(a.v, mask.v)}; }
inline I16x8 spread_third(I16x8 a) {
  return {vcombine_s16(vdup_lane_s16(vget_low_s16(a.v), 2), vdup_lane_s16(vget_high_s16(a.v), 2))};
}
inline I16x8 bit_or(I16x8 a, I16x8 b) { return {vorrq_s16(a.v, b.v)}; }

inline I32x4 load32(const int32_t* p) { return {vld1q_s32(p)}; }
inline void store32(int32_t* p, I32x4 a) { vst1q_s32(p, a.v); }
inline I32x4 splat32(int32_t x) { return {vdupq_n_s32(x)}; }
inline I32x4 bit_or(I32x4 a, I32x4 b) { return {vorrq_s32(a.v, b.v)}; }
inline bool all_zero(I32x4 a) { return vmaxvq_u32(vreinterpretq_u32_s32(a.v)) == 0; }
inline I32x4 add(I32x4 a, I32x4 b) { return {vaddq_s32(a.v, b.v)}; }
inline I32x4 sub(I32x4 a, I32x4 b) { return {vsubq_s32(a.v, b.v)}; }
template <int N>
inline I32x4 sra(I32x4 a) {
  return {vshrq_n_s32(a.v, N)};
}
template <int N>
inline I32x4 shl(I32x4 a) {
  return {vshlq_n_s32(a.v, N)};
}
inline I32x4 mul(I32x4 a, int32_t k) { return {vmulq_n_s32(a.v, k)}; }
inline I32x4 min32(I32x4 a, I32x4 b) { return {vminq_s32(a.v, b.v)}; }
inline I32x4 max32(I32x4 a, I32x4 b) { return {vmaxq_s32(a.v, b.v)}; }
inline I32x4 sign_times(I32x4 a, int32_t k) {
  const int32x4_t kk = vdupq_n_s32(k);
  const int32x4_t pos = vandq_s32(vreinterpretq_s32_u32(vcgtq_s32(a.v, vdupq_n_s32(0))), kk);
  const int32x4_t neg = vandq_s32(vreinterpretq_s32_u32(vcltq_s32(a.v, vdupq_n_s32(0))), kk);
  return {vsubq_s32(pos, neg)};
}
inline I32x4 low32(I16x8 a) { return {vmovl_s16(vget_low_s16(a.v))}; }
inline I32x4 high32(I16x8 a) { return {vmovl_s16(vget_high_s16(a.v))}; }
// The plain narrowing keeps the low 16 bits, while the vqmovn used by narrow_sat clamps: 40000
// becomes -25536 here and 32767 there.
inline I16x8 narrow_trunc(I32x4 a, I32x4 b) { return {vcombine_s16(vmovn_s32(a.v), vmovn_s32(b.v))}; }
inline I16x8 narrow_sat(I32x4 a, I32x4 b) { return {vcombine_s16(vqmovn_s32(a.v), vqmovn_s32(b.v))}; }
inline void dot2(I16x8 a, I16x8 b, int16_t ca, int16_t cb, I32x4& lo, I32x4& hi) {
  // The products widen to 32 bits before they are added, so no 16-bit overflow can occur.
  lo.v = vmlal_n_s16(vmull_n_s16(vget_low_s16(a.v), ca), vget_low_s16(b.v), cb);
  hi.v = vmlal_n_s16(vmull_n_s16(vget_high_s16(a.v), ca), vget_high_s16(b.v), cb);
}
inline void transpose4(I32x4& a, I32x4& b, I32x4& c, I32x4& d) {
  // The transpose pairs up equal lanes: ab.val[0] is a0 b0 a2 b2 and ab.val[1] is a1 b1 a3 b3. Low
  // halves therefore build columns 0 and 1, high halves columns 2 and 3.
  const int32x4x2_t ab = vtrnq_s32(a.v, b.v), cd = vtrnq_s32(c.v, d.v);
  a.v = vcombine_s32(vget_low_s32(ab.val[0]), vget_low_s32(cd.val[0]));
  b.v = vcombine_s32(vget_low_s32(ab.val[1]), vget_low_s32(cd.val[1]));
  c.v = vcombine_s32(vget_high_s32(ab.val[0]), vget_high_s32(cd.val[0]));
  d.v = vcombine_s32(vget_high_s32(ab.val[1]), vget_high_s32(cd.val[1]));
}
inline void transpose8(I16x8* r) {
  // Works in three steps as 16-bit, 32-bit and 64-bit exchanges. Here val[0] collects the even
  // lanes of a row pair and val[1] the odd ones.
  const int16x8x2_t t01 = vtrnq_s16(r[0].v, r[1].v), t23 = vtrnq_s16(r[2].v, r[3].v);
  const int16x8x2_t t45 = vtrnq_s16(r[4].v, r[5].v), t67 = vtrnq_s16(r[6].v, r[7].v);
  // The 32-bit step joins two row pairs. u02.val[0] holds lane 0 of rows 0 to 3 in its low half
  // and lane 4 in its high half; u02.val[1] holds lanes 2 and 6, and u13 the odd lanes likewise.
  const int32x4x2_t u02 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[0]), vreinterpretq_s32_s16(t23.val[0]));
  const int32x4x2_t u13 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[1]), vreinterpretq_s32_s16(t23.val[1]));
  const int32x4x2_t u46 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[0]), vreinterpretq_s32_s16(t67.val[0]));
  const int32x4x2_t u57 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[1]), vreinterpretq_s32_s16(t67.val[1]));
  auto lo = [](int32x4_t x, int32x4_t y) {
    return vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(x), vget_low_s32(y)));
  };
  auto hi = [](int32x4_t x, int32x4_t y) {
    return vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(x), vget_high_s32(y)));
  };
  // The low halves complete columns 0 to 3 and the high halves columns 4 to 7, with rows 0 to 3
  // from the first argument and rows 4 to 7 from the second.
  r[0].v = lo(u02.val[0], u46.val[0]);
  r[1].v = lo(u13.val[0], u57.val[0]);
  r[2].v = lo(u02.val[1], u46.val[1]);
  r[3].v = lo(u13.val[1], u57.val[1]);
  r[4].v = hi(u02.val[0], u46.val[0]);
  r[5].v = hi(u13.val[0], u57.val[0]);
  r[6].v = hi(u02.val[1], u46.val[1]);
  r[7].v = hi(u13.val[1], u57.val[1]);
}

inline void load_transposed_u8(const uint8_t* p, ptrdiff_t stride, I16x8* q) {
  // Widens first and then transposes the 16-bit rows, giving the same q as the byte-wise SSE2
  // version.
  for (int k = 0; k < 8; ++k) q[k] = load_u8(p + k * stride);
  transpose8(q);
}
inline void store_pairs_u8(uint8_t* p, ptrdiff_t stride, I16x8 a, I16x8 b) {
  // Saturates both vectors to bytes; each lane store below then writes lane k of a and of b as two
  // neighbouring bytes. The lane number must be a constant, so the rows are written out.
  const uint8x8x2_t v = {{vqmovun_s16(a.v), vqmovun_s16(b.v)}};
  vst2_lane_u8(p, v, 0);
  vst2_lane_u8(p + stride, v, 1);
  vst2_lane_u8(p + 2 * stride, v, 2);
  vst2_lane_u8(p + 3 * stride, v, 3);
  vst2_lane_u8(p + 4 * stride, v, 4);
  vst2_lane_u8(p + 5 * stride, v, 5);
  vst2_lane_u8(p + 6 * stride, v, 6);
  vst2_lane_u8(p + 7 * stride, v, 7);
}

#else

// Plain arrays: the same operations one lane at a time.
struct I16x8 {
  int16_t v[8];
};
struct I32x4 {
  int32_t v[4];
};

namespace detail {
// Keeps the low 16 bits as a signed value: 40000 becomes 40000 - 65536 = -25536.
inline int16_t lo16(int32_t x) { return int16_t(uint16_t(uint32_t(x))); }
inline int16_t sat16(int32_t x) { return int16_t(x < -32768 ? -32768 : (x > 32767 ? 32767 : x)); }
// Callers compute in uint32_t and convert back here, because overflow of signed int would be
// undefined behaviour.
inline int32_t wrap(uint32_t x) { return int32_t(x); }
}  // namespace detail

inline I16x8 load16(const int16_t* p) {
  I16x8 r;
  std::memcpy(r.v, p, sizeof r.v);
  return r;
}
inline void store16(int16_t* p, I16x8 a) { std::memcpy(p, a.v, sizeof a.v); }
inline I16x8 load_u8(const uint8_t* p) {
  I16x8 r;
  for (int i = 0; i < 8; ++i) r.v[i] = p[i];
  return r;
}
inline void store_u8_sat(uint8_t* p, I16x8 a) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(a.v[i] < 0 ? 0 : (a.v[i] > 255 ? 255 : a.v[i]));
}
inline I16x8 splat16(int16_t x) {
  I16x8 r;
  for (auto& e : r.v) e = x;
  return r;
}
inline I16x8 clamp_u8(I16x8 a) {
  for (auto& e : a.v) e = int16_t(e < 0 ? 0 : (e > 255 ? 255 : e));
  return a;
}
inline I16x8 add(I16x8 a, I16x8 b) {
  // The operands promote to int, so the sum itself cannot overflow; lo16 then wraps it as the
  // vector forms do.
  for (int i = 0; i < 8; ++i) a.v[i] = detail::lo16(a.v[i] + b.v[i]);
  return a;
}
inline I16x8 sub(I16x8 a, I16x8 b) {
  for (int i = 0; i < 8; ++i) a.v[i] = detail::lo16(a.v[i] - b.v[i]);
  return a;
}
inline I16x8 adds(I16x8 a, I16x8 b) {
  for (int i = 0; i < 8; ++i) a.v[i] = detail::sat16(a.v[i] + b.v[i]);
  return a;
}
inline I16x8 mul16(I16x8 a, int16_t k) {
  for (auto& e : a.v) e = detail::lo16(int32_t(e) * k);
  return a;
}
template <int N>
inline I16x8 sra(I16x8 a) {
  for (auto& e : a.v) e = int16_t(e >> N);
  return a;
}
template <int N>
inline I16x8 shl(I16x8 a) {
  // Going through uint16_t drops the sign extension, so the shift works on unsigned bits, and lo16
  // discards what moved past bit 15.
  for (auto& e : a.v) e = detail::lo16(int32_t(uint32_t(uint16_t(e)) << N));
  return a;
}
inline bool all_zero(I16x8 a) {
  int16_t o = 0;
  for (auto e : a.v) o = int16_t(o | e);
  return o == 0;
}
inline I16x8 bit_or(I16x8 a, I16x8 b) {
  for (int i = 0; i < 8; ++i) a.v[i] = int16_t(a.v[i] | b.v[i]);
  return a;
}
inline I16x8 abs16(I16x8 a) {
  // Negating in 32 bits turns -32768 into 32768, which lo16 folds back to -32768 to match the
  // vector forms.
  for (auto& e : a.v) e = detail::lo16(e < 0 ? -int32_t(e) : e);
  return a;
}
inline I16x8 min16(I16x8 a, I16x8 b) {
  for (int i = 0; i < 8; ++i) a.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
  return a;
}
inline I16x8 max16(I16x8 a, I16x8 b) {
  for (int i = 0; i < 8; ++i) a.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
  return a;
}
inline I16x8 gt16(I16x8 a, I16x8 b) {
  // -1 is all ones, so the result works as a mask in bit_and and and_not.
  for (int i = 0; i < 8; ++i) a.v[i] = int16_t(a.v[i] > b.v[i] ? -1 : 0);
  return a;
}
inline I16x8 bit_and(I16x8 a, I16x8 b) {
  for (int i = 0; i < 8; ++i) a.v[i] = int16_t(a.v[i] & b.v[i]);
  return a;
}
inline I16x8 and_not(I16x8 mask, I16x8 a) {
  for (int i = 0; i < 8; ++i) a.v[i] = int16_t(~mask.v[i] & a.v[i]);
  return a;
}
inline I16x8 spread_third(I16x8 a) {
  // Updating in place is sound because lanes 2 and 6, the sources, are assigned their own values.
  for (int i = 0; i < 8; ++i) a.v[i] = a.v[i < 4 ? 2 : 6];
  return a;
}

inline I32x4 load32(const int32_t* p) {
  I32x4 r;
  std::memcpy(r.v, p, sizeof r.v);
  return r;
}
inline void store32(int32_t* p, I32x4 a) { std::memcpy(p, a.v, sizeof a.v); }
inline I32x4 splat32(int32_t x) { return {{x, x, x, x}}; }
inline I32x4 bit_or(I32x4 a, I32x4 b) {
  for (int i = 0; i < 4; ++i) a.v[i] |= b.v[i];
  return a;
}
inline bool all_zero(I32x4 a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }
inline I32x4 add(I32x4 a, I32x4 b) {
  for (int i = 0; i < 4; ++i) a.v[i] = detail::wrap(uint32_t(a.v[i]) + uint32_t(b.v[i]));
  return a;
}
inline I32x4 sub(I32x4 a, I32x4 b) {
  for (int i = 0; i < 4; ++i) a.v[i] = detail::wrap(uint32_t(a.v[i]) - uint32_t(b.v[i]));
  return a;
}
template <int N>
inline I32x4 sra(I32x4 a) {
  for (auto& e : a.v) e >>= N;
  return a;
}
template <int N>
inline I32x4 shl(I32x4 a) {
  for (auto& e : a.v) e = detail::wrap(uint32_t(e) << N);
  return a;
}
inline I32x4 mul(I32x4 a, int32_t k) {
  // Unsigned multiplication gives the low 32 bits of the product for either sign, matching the
  // vector forms.
  for (auto& e : a.v) e = detail::wrap(uint32_t(e) * uint32_t(k));
  return a;
}
inline I32x4 min32(I32x4 a, I32x4 b) {
  for (int i = 0; i < 4; ++i) a.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
  return a;
}
inline I32x4 max32(I32x4 a, I32x4 b) {
  for (int i = 0; i < 4; ++i) a.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
  return a;
}
inline I32x4 sign_times(I32x4 a, int32_t k) {
  for (auto& e : a.v) e = e > 0 ? k : (e < 0 ? -k : 0);
  return a;
}
inline I32x4 low32(I16x8 a) { return {{a.v[0], a.v[1], a.v[2], a.v[3]}}; }
inline I32x4 high32(I16x8 a) { return {{a.v[4], a.v[5], a.v[6], a.v[7]}}; }
inline I16x8 narrow_trunc(I32x4 a, I32x4 b) {
  I16x8 r;
  for (int i = 0; i < 4; ++i) {
    r.v[i] = detail::lo16(a.v[i]);
    r.v[i + 4] = detail::lo16(b.v[i]);
  }
  return r;
}
inline I16x8 narrow_sat(I32x4 a, I32x4 b) {
  I16x8 r;
  for (int i = 0; i < 4; ++i) {
    r.v[i] = detail::sat16(a.v[i]);
    r.v[i + 4] = detail::sat16(b.v[i]);
  }
  return r;
}
inline void dot2(I16x8 a, I16x8 b, int16_t ca, int16_t cb, I32x4& lo, I32x4& hi) {
  for (int i = 0; i < 4; ++i) {
    // Each product is at most 2^30 in size and fits int; only the sum can overflow, so it is
    // formed unsigned and wrapped.
    lo.v[i] = detail::wrap(uint32_t(ca * a.v[i]) + uint32_t(cb * b.v[i]));
    hi.v[i] = detail::wrap(uint32_t(ca * a.v[i + 4]) + uint32_t(cb * b.v[i + 4]));
  }
}
inline void transpose4(I32x4& a, I32x4& b, I32x4& c, I32x4& d) {
  // The pointers let the four separate vectors be indexed as rows. The result is built in t first,
  // since writing directly would overwrite lanes still to be read.
  I32x4* m[4] = {&a, &b, &c, &d};
  int32_t t[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = m[j]->v[i];
  for (int i = 0; i < 4; ++i) std::memcpy(m[i]->v, t[i], sizeof t[i]);
}
inline void transpose8(I16x8* r) {
  // The scratch matrix keeps the input intact until every lane has been read.
  int16_t t[8][8];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) t[i][j] = r[j].v[i];
  for (int i = 0; i < 8; ++i) std::memcpy(r[i].v, t[i], sizeof t[i]);
}

inline void load_transposed_u8(const uint8_t* p, ptrdiff_t stride, I16x8* q) {
  for (int k = 0; k < 8; ++k) q[k] = load_u8(p + k * stride);
  transpose8(q);
}
inline void store_pairs_u8(uint8_t* p, ptrdiff_t stride, I16x8 a, I16x8 b) {
  auto c8 = [](int16_t x) { return uint8_t(x < 0 ? 0 : (x > 255 ? 255 : x)); };
  for (int k = 0; k < 8; ++k) {
    p[k * stride] = c8(a.v[k]);
    p[k * stride + 1] = c8(b.v[k]);
  }
}

#endif

}  // namespace quibrel::wmv::lanes

// Byte lanes for the WMV1/WMV2 half-sample prediction: sixteen samples (or the first eight), with
// the two means of two samples, (a + b + 1) >> 1 and (a + b) >> 1, exact on every form.
namespace quibrel::wmv::lanes {

#if defined(QUIBREL_WMV_LANES_SSE2)

// Holds sixteen samples as bytes. The eight-sample load and store use the low half, and the means
// run over all sixteen lanes either way.
struct U8x16 {
  __m128i v;
};
inline U8x16 load_u8x16(const uint8_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
// Reads eight bytes and zeroes the upper half, so blocks eight samples wide never read beyond
// their row.
inline U8x16 load_u8x8(const uint8_t* p) { return {_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))}; }
inline void store_u8x16(uint8_t* p, U8x16 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline void store_u8x8(uint8_t* p, U8x16 a) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a.v); }
inline U8x16 mean_up_u8(U8x16 a, U8x16 b) { return {_mm_avg_epu8(a.v, b.v)}; }
// (a + b) >> 1 is (a + b + 1) >> 1 less the low bit of a + b.
inline U8x16 mean_down_u8(U8x16 a, U8x16 b) {
  // The low bit of a ^ b is the low bit of a + b, set when the upward mean has rounded. For 5 and
  // 8 the average is 7 and the bit is 1, giving 6. When the bit is set the average is at least 1,
  // so the subtraction cannot borrow.
  return {_mm_sub_epi8(_mm_avg_epu8(a.v, b.v), _mm_and_si128(_mm_xor_si128(a.v, b.v), _mm_set1_epi8(1)))};
}

#elif defined(QUIBREL_WMV_LANES_NEON)

struct U8x16 {
  uint8x16_t v;
};
inline U8x16 load_u8x16(const uint8_t* p) { return {vld1q_u8(p)}; }
inline U8x16 load_u8x8(const uint8_t* p) { return {vcombine_u8(vld1_u8(p), vdup_n_u8(0))}; }
inline void store_u8x16(uint8_t* p, U8x16 a) { vst1q_u8(p, a.v); }
inline void store_u8x8(uint8_t* p, U8x16 a) { vst1_u8(p, vget_low_u8(a.v)); }
// The halving adds keep the ninth bit of the sum internally, so 255 and 255 average to 255; this
// one rounds up and vhaddq_u8 rounds down.
inline U8x16 mean_up_u8(U8x16 a, U8x16 b) { return {vrhaddq_u8(a.v, b.v)}; }
inline U8x16 mean_down_u8(U8x16 a, U8x16 b) { return {vhaddq_u8(a.v, b.v)}; }

#else

struct U8x16 {
  uint8_t v[16];
};
inline U8x16 load_u8x16(const uint8_t* p) {
  U8x16 r;
  std::memcpy(r.v, p, 16);
  return r;
}
inline U8x16 load_u8x8(const uint8_t* p) {
  // Zeroed first because the means read all sixteen lanes, including the eight that this load does
  // not fill.
  U8x16 r{};
  std::memcpy(r.v, p, 8);
  return r;
}
inline void store_u8x16(uint8_t* p, U8x16 a) { std::memcpy(p, a.v, 16); }
inline void store_u8x8(uint8_t* p, U8x16 a) { std::memcpy(p, a.v, 8); }
inline U8x16 mean_up_u8(U8x16 a, U8x16 b) {
  // The sum is formed in int, so 255 + 255 + 1 = 511 does not wrap and halves to 255.
  for (int i = 0; i < 16; ++i) a.v[i] = uint8_t((a.v[i] + b.v[i] + 1) >> 1);
  return a;
}
inline U8x16 mean_down_u8(U8x16 a, U8x16 b) {
  for (int i = 0; i < 16; ++i) a.v[i] = uint8_t((a.v[i] + b.v[i]) >> 1);
  return a;
}

#endif

}  // namespace quibrel::wmv::lanes
