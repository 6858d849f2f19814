// The WMA decoders' vector lanes: four floats or two doubles, SSE2 on x86-64, NEON on arm64 and
// plain arrays elsewhere. Every operation is the lane-wise IEEE operation (no fused multiply-add,
// no reassociation), so a kernel written on lanes gives the same bits as its scalar loop.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
// Picked by the compiler's target macros at build time. The choice decides which of the three sets
// of definitions below is compiled; with neither macro defined, the plain arrays are used.
#define QUIBREL_WMA_LANES_SSE2 1
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define QUIBREL_WMA_LANES_NEON 1
#endif

namespace quibrel::wma::lanes {

#if defined(QUIBREL_WMA_LANES_SSE2)
// A struct around the register lets add, sub, mul and neg be overloaded for floats and doubles,
// and gives kernels one type name on every target.
struct F32x4 {
  __m128 v;
};
struct F64x2 {
  __m128d v;
};
// Unaligned loads and stores, so callers may pass any float address, such as the middle of a
// buffer.
inline F32x4 load4(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store4(float* p, F32x4 a) { _mm_storeu_ps(p, a.v); }
inline F32x4 splat4(float x) { return {_mm_set1_ps(x)}; }
inline F32x4 add(F32x4 a, F32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F32x4 sub(F32x4 a, F32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F32x4 mul(F32x4 a, F32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
// Lanes 3, 2, 1, 0.
inline F32x4 reverse(F32x4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
// Flips the sign bit alone, so 0 becomes -0; subtracting from 0 would give +0 there.
inline F32x4 neg(F32x4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
// p[0], q[0], p[1], q[1], ... for eight floats from two lanes.
inline void store_interleaved(float* p, F32x4 a, F32x4 b) {
  // The low unpack gives a0, b0, a1, b1 and the high one a2, b2, a3, b3.
  _mm_storeu_ps(p, _mm_unpacklo_ps(a.v, b.v));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.v, b.v));
}
// (p[0], p[2], p[4], p[6]) and (p[7], p[5], p[3], p[1]) of eight floats.
inline F32x4 load_even(const float* p) {
  return {_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0))};
}
// The shuffle collects p[1], p[3], p[5], p[7] from the two loads, and reverse then puts p[7]
// first.
inline F32x4 load_odd_reversed(const float* p) {
  return reverse({_mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1))});
}
// Rows a, b, c, d become columns.
inline void transpose(F32x4& a, F32x4& b, F32x4& c, F32x4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

inline F64x2 load2(const double* p) { return {_mm_loadu_pd(p)}; }
inline void store2(double* p, F64x2 a) { _mm_storeu_pd(p, a.v); }
inline F64x2 splat2(double x) { return {_mm_set1_pd(x)}; }
// The intrinsic takes the high lane first, hence the swapped arguments.
inline F64x2 make2(double lo, double hi) { return {_mm_set_pd(hi, lo)}; }
inline F64x2 add(F64x2 a, F64x2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline F64x2 sub(F64x2 a, F64x2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline F64x2 mul(F64x2 a, F64x2 b) { return {_mm_mul_pd(a.v, b.v)}; }
inline F64x2 neg(F64x2 a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
// (a0, b0) and (a1, b1).
inline F64x2 low_pair(F64x2 a, F64x2 b) { return {_mm_unpacklo_pd(a.v, b.v)}; }
inline F64x2 high_pair(F64x2 a, F64x2 b) { return {_mm_unpackhi_pd(a.v, b.v)}; }
// (p[0], p[2]) and (p[3], p[1]) of four floats, widened.
inline F64x2 widen_even(const float* p) {
  const __m128 f = _mm_loadu_ps(p);
  // The conversion widens just the two low lanes, so the shuffle first brings p[0] and p[2] there.
  // All four floats are read and must be readable.
  return {_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 2, 0)))};
}
inline F64x2 widen_odd_reversed(const float* p) {
  const __m128 f = _mm_loadu_ps(p);
  // Brings p[3] and p[1] into the two low lanes for the same conversion.
  return {_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 1, 3)))};
}
inline double lane0(F64x2 a) { return _mm_cvtsd_f64(a.v); }
// Copies the high lane down first, because the scalar extraction reads the low lane.
inline double lane1(F64x2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }
// Both lanes rounded to float.
inline void store2_float(float* lo, float* hi, F64x2 a) {
  const __m128 f = _mm_cvtpd_ps(a.v);
  // Two single-float stores, so lo and hi can point to unrelated places, such as the two ends of a
  // buffer.
  _mm_store_ss(lo, f);
  _mm_store_ss(hi, _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
}

#elif defined(QUIBREL_WMA_LANES_NEON)
// The same names and lane order as the SSE2 set, so kernels compile unchanged. A function added to
// one set is needed in all three.
struct F32x4 {
  float32x4_t v;
};
struct F64x2 {
  float64x2_t v;
};
inline F32x4 load4(const float* p) { return {vld1q_f32(p)}; }
inline void store4(float* p, F32x4 a) { vst1q_f32(p, a.v); }
inline F32x4 splat4(float x) { return {vdupq_n_f32(x)}; }
inline F32x4 add(F32x4 a, F32x4 b) { return {vaddq_f32(a.v, b.v)}; }
inline F32x4 sub(F32x4 a, F32x4 b) { return {vsubq_f32(a.v, b.v)}; }
// Multiply and add stay separate intrinsics; a fused form would round once instead of twice and
// change the low bits.
inline F32x4 mul(F32x4 a, F32x4 b) { return {vmulq_f32(a.v, b.v)}; }
inline F32x4 reverse(F32x4 a) {
  // This swaps within each half, turning 0, 1, 2, 3 into 1, 0, 3, 2; joining the halves the other
  // way round then gives 3, 2, 1, 0.
  const float32x4_t r = vrev64q_f32(a.v);
  return {vcombine_f32(vget_high_f32(r), vget_low_f32(r))};
}
inline F32x4 neg(F32x4 a) { return {vnegq_f32(a.v)}; }
inline void store_interleaved(float* p, F32x4 a, F32x4 b) {
  float32x4x2_t z;
  z.val[0] = a.v;
  z.val[1] = b.v;
  // The two-register store does the interleaving itself: a0, b0, a1, b1 and so on over eight
  // floats.
  vst2q_f32(p, z);
}
// The two-register load reads eight floats and splits them into even and odd positions.
inline F32x4 load_even(const float* p) { return {vld2q_f32(p).val[0]}; }
inline F32x4 load_odd_reversed(const float* p) { return reverse({vld2q_f32(p).val[1]}); }
inline void transpose(F32x4& a, F32x4& b, F32x4& c, F32x4& d) {
  // After this ab holds (a0, b0, a2, b2) and (a1, b1, a3, b3), and cd the same for c and d.
  // Joining the low halves gives columns 0 and 1, and the high halves columns 2 and 3.
  const float32x4x2_t ab = vtrnq_f32(a.v, b.v), cd = vtrnq_f32(c.v, d.v);
  a.v = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b.v = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c.v = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d.v = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}

inline F64x2 load2(const double* p) { return {vld1q_f64(p)}; }
inline void store2(double* p, F64x2 a) { vst1q_f64(p, a.v); }
inline F64x2 splat2(double x) { return {vdupq_n_f64(x)}; }
inline F64x2 make2(double lo, double hi) { return {vcombine_f64(vdup_n_f64(lo), vdup_n_f64(hi))}; }
inline F64x2 add(F64x2 a, F64x2 b) { return {vaddq_f64(a.v, b.v)}; }
inline F64x2 sub(F64x2 a, F64x2 b) { return {vsubq_f64(a.v, b.v)}; }
inline F64x2 mul(F64x2 a, F64x2 b) { return {vmulq_f64(a.v, b.v)}; }
inline F64x2 neg(F64x2 a) { return {vnegq_f64(a.v)}; }
inline F64x2 low_pair(F64x2 a, F64x2 b) { return {vzip1q_f64(a.v, b.v)}; }
inline F64x2 high_pair(F64x2 a, F64x2 b) { return {vzip2q_f64(a.v, b.v)}; }
inline F64x2 widen_even(const float* p) { return {vcvt_f64_f32(vld2_f32(p).val[0])}; }
inline F64x2 widen_odd_reversed(const float* p) {
  // The split load leaves p[1], p[3] in val[1], and the reversal puts p[3] first.
  return {vcvt_f64_f32(vrev64_f32(vld2_f32(p).val[1]))};
}
inline double lane0(F64x2 a) { return vgetq_lane_f64(a.v, 0); }
inline double lane1(F64x2 a) { return vgetq_lane_f64(a.v, 1); }
inline void store2_float(float* lo, float* hi, F64x2 a) {
  // Narrows both lanes at once; each is then stored through its own pointer.
  const float32x2_t f = vcvt_f32_f64(a.v);
  vst1_lane_f32(lo, f, 0);
  vst1_lane_f32(hi, f, 1);
}

#else
// Portable set for other targets. Each function spells out the lanes in the order the vector sets
// use.
struct F32x4 {
  float v[4];
};
struct F64x2 {
  double v[2];
};
inline F32x4 load4(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store4(float* p, F32x4 a) {
  for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
inline F32x4 splat4(float x) { return {{x, x, x, x}}; }
inline F32x4 add(F32x4 a, F32x4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline F32x4 sub(F32x4 a, F32x4 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline F32x4 mul(F32x4 a, F32x4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline F32x4 reverse(F32x4 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
// Unary minus also turns 0 into -0, as the vector versions do.
inline F32x4 neg(F32x4 a) { return {{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
inline void store_interleaved(float* p, F32x4 a, F32x4 b) {
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = a.v[i];
    p[2 * i + 1] = b.v[i];
  }
}
// Touches four floats, but the vector versions load all eight from p to p + 7, so callers have to
// provide the full eight.
inline F32x4 load_even(const float* p) { return {{p[0], p[2], p[4], p[6]}}; }
inline F32x4 load_odd_reversed(const float* p) { return {{p[7], p[5], p[3], p[1]}}; }
inline void transpose(F32x4& a, F32x4& b, F32x4& c, F32x4& d) {
  // The rows are copied first because the parameters are references: writing a would otherwise
  // destroy values that b, c and d still need.
  const F32x4 r[4] = {a, b, c, d};
  a = {{r[0].v[0], r[1].v[0], r[2].v[0], r[3].v[0]}};
  b = {{r[0].v[1], r[1].v[1], r[2].v[1], r[3].v[1]}};
  c = {{r[0].v[2], r[1].v[2], r[2].v[2], r[3].v[2]}};
  d = {{r[0].v[3], r[1].v[3], r[2].v[3], r[3].v[3]}};
}

inline F64x2 load2(const double* p) { return {{p[0], p[1]}}; }
inline void store2(double* p, F64x2 a) {
  p[0] = a.v[0];
  p[1] = a.v[1];
}
inline F64x2 splat2(double x) { return {{x, x}}; }
inline F64x2 make2(double lo, double hi) { return {{lo, hi}}; }
inline F64x2 add(F64x2 a, F64x2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline F64x2 sub(F64x2 a, F64x2 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
inline F64x2 mul(F64x2 a, F64x2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline F64x2 neg(F64x2 a) { return {{-a.v[0], -a.v[1]}}; }
inline F64x2 low_pair(F64x2 a, F64x2 b) { return {{a.v[0], b.v[0]}}; }
inline F64x2 high_pair(F64x2 a, F64x2 b) { return {{a.v[1], b.v[1]}}; }
// Reads p[0] and p[2] here, while the vector versions load p[0] to p[3]; callers must have all
// four.
inline F64x2 widen_even(const float* p) { return {{p[0], p[2]}}; }
inline F64x2 widen_odd_reversed(const float* p) { return {{p[3], p[1]}}; }
inline double lane0(F64x2 a) { return a.v[0]; }
inline double lane1(F64x2 a) { return a.v[1]; }
// Each cast rounds one double to float, matching the narrowing in the vector sets.
inline void store2_float(float* lo, float* hi, F64x2 a) {
  *lo = static_cast<float>(a.v[0]);
  *hi = static_cast<float>(a.v[1]);
}
#endif

}  // namespace quibrel::wma::lanes
