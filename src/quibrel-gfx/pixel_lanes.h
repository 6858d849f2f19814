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

#include "quibrel-core/pixel_blend.h"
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

}  // namespace quibrel::gfx::lanes
