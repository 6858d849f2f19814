// The few lane operations of the pixel loops that the compilers' vector extension does not
// express well: saturating narrowing of 32-bit lanes to bytes and interleaving of colour planes.
// SSE2 (the x86-64 baseline) and NEON (arm64) each get their intrinsics; other targets a scalar
// loop. Every form gives the same bytes.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "quibrel-gfx/pixel_round.h"

namespace quibrel::gfx::lanes {

// Eight pixels from planes: red, green and blue of pixels 0-3 in the *0 lanes and of pixels 4-7
// in the *1 lanes, each clamped to 0..255; the alpha bytes are those already at `out`.
inline void store_rgb8_keep_alpha(std::uint8_t* out, I4 r0, I4 r1, I4 g0, I4 g1, I4 b0, I4 b1) {
#if defined(__SSE2__)
  // Signed saturation to 16 bits keeps the sign and anything above 255, so the unsigned
  // saturation to bytes that follows clamps to 0..255 exactly.
  const __m128i r = _mm_packs_epi32(reinterpret_cast<__m128i>(r0), reinterpret_cast<__m128i>(r1));
  const __m128i g = _mm_packs_epi32(reinterpret_cast<__m128i>(g0), reinterpret_cast<__m128i>(g1));
  const __m128i b = _mm_packs_epi32(reinterpret_cast<__m128i>(b0), reinterpret_cast<__m128i>(b1));
  const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_packus_epi16(g, g));  // r0 g0 r1 g1 ...
  const __m128i src0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i src1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 16));
  // The alpha bytes, moved down to the low byte of each 16-bit half of b's lanes.
  const __m128i a = _mm_packs_epi32(_mm_srli_epi32(src0, 24), _mm_srli_epi32(src1, 24));
  const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(a, a));  // b0 a0 b1 a1 ...
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
#elif defined(__ARM_NEON)
  uint8x8x4_t px = vld4_u8(out);
  px.val[0] = vqmovun_s16(vcombine_s16(vqmovn_s32(reinterpret_cast<int32x4_t>(r0)), vqmovn_s32(reinterpret_cast<int32x4_t>(r1))));
  px.val[1] = vqmovun_s16(vcombine_s16(vqmovn_s32(reinterpret_cast<int32x4_t>(g0)), vqmovn_s32(reinterpret_cast<int32x4_t>(g1))));
  px.val[2] = vqmovun_s16(vcombine_s16(vqmovn_s32(reinterpret_cast<int32x4_t>(b0)), vqmovn_s32(reinterpret_cast<int32x4_t>(b1))));
  vst4_u8(out, px);
#else
  const I4* planes[3][2] = {{&r0, &r1}, {&g0, &g1}, {&b0, &b1}};
  for (int p = 0; p < 8; ++p) {
    for (int c = 0; c < 3; ++c) {
      const std::int32_t v = (*planes[c][p / 4])[p % 4];
      out[p * 4 + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
#endif
}

// round_px without its clamp (store_rgb8_keep_alpha clamps): the truncation plus one when the
// fraction is at least 0.5, for finite lanes below 2^30.
inline I4 round_unclamped(F4 v) {
  I4 i = __builtin_convertvector(v, I4);
  const F4 frac = v - __builtin_convertvector(i, F4);
  return i - static_cast<I4>(frac >= 0.5f);
}

}  // namespace quibrel::gfx::lanes
