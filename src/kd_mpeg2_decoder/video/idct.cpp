#include "kd_mpeg2_decoder/video/idct.h"

#include <cstring>

#include "kd_mpeg2_decoder/video/lanes.h"

namespace quibrel::mpeg2 {
namespace {

constexpr std::int32_t W1 = 22725;
constexpr std::int32_t W2 = 21407;
constexpr std::int32_t W3 = 19266;
constexpr std::int32_t W4 = 16383;
constexpr std::int32_t W5 = 12873;
constexpr std::int32_t W6 = 8867;
constexpr std::int32_t W7 = 4520;

// Row pass of one row in the scalar form (o[k] = output k of the row).
inline void row_pass(const std::int16_t* x, std::int16_t* o) {
  const std::int32_t r0 = x[0], r1 = x[1], r2 = x[2], r3 = x[3];
  const std::int32_t r4 = x[4], r5 = x[5], r6 = x[6], r7 = x[7];
  std::int32_t a0 = W4 * r0 + W2 * r2 + 1024;
  std::int32_t a1 = W4 * r0 + W6 * r2 + 1024;
  std::int32_t a2 = W4 * r0 - W6 * r2 + 1024;
  std::int32_t a3 = W4 * r0 - W2 * r2 + 1024;
  std::int32_t b0 = W1 * r1 + W3 * r3;
  std::int32_t b1 = W3 * r1 - W7 * r3;
  std::int32_t b2 = W5 * r1 - W1 * r3;
  std::int32_t b3 = W7 * r1 - W5 * r3;
  if ((r4 | r5 | r6 | r7) != 0) {
    a0 += W4 * r4 + W6 * r6;
    a1 += -W4 * r4 - W2 * r6;
    a2 += -W4 * r4 + W2 * r6;
    a3 += W4 * r4 - W6 * r6;
    b0 += W5 * r5 + W7 * r7;
    b1 += -W1 * r5 - W5 * r7;
    b2 += W7 * r5 + W3 * r7;
    b3 += W3 * r5 - W1 * r7;
  }
  o[0] = static_cast<std::int16_t>((a0 + b0) >> 11);
  o[1] = static_cast<std::int16_t>((a1 + b1) >> 11);
  o[2] = static_cast<std::int16_t>((a2 + b2) >> 11);
  o[3] = static_cast<std::int16_t>((a3 + b3) >> 11);
  o[4] = static_cast<std::int16_t>((a3 - b3) >> 11);
  o[5] = static_cast<std::int16_t>((a2 - b2) >> 11);
  o[6] = static_cast<std::int16_t>((a1 - b1) >> 11);
  o[7] = static_cast<std::int16_t>((a0 - b0) >> 11);
}

// Column pass of the scalar form over all eight columns, in 64 bits: the vector form's fallback
// for row results beyond its 32-bit range.
template <class T>
inline void column_pass(const std::int16_t* __restrict u, std::int32_t* __restrict out) {
  const std::int16_t* c0 = u;
  const std::int16_t* c1 = u + 8;
  const std::int16_t* c2 = u + 16;
  const std::int16_t* c3 = u + 24;
  const std::int16_t* c4 = u + 32;
  const std::int16_t* c5 = u + 40;
  const std::int16_t* c6 = u + 48;
  const std::int16_t* c7 = u + 56;
  for (int col = 0; col < 8; ++col) {
    const T x0 = c0[col], x1 = c1[col], x2 = c2[col], x3 = c3[col];
    const T x4 = c4[col], x5 = c5[col], x6 = c6[col], x7 = c7[col];
    const T a0 = W4 * x0 + W2 * x2 + W4 * x4 + W6 * x6 + 524256;
    const T a1 = W4 * x0 + W6 * x2 - W4 * x4 - W2 * x6 + 524256;
    const T a2 = W4 * x0 - W6 * x2 - W4 * x4 + W2 * x6 + 524256;
    const T a3 = W4 * x0 - W2 * x2 + W4 * x4 - W6 * x6 + 524256;
    const T b0 = W1 * x1 + W3 * x3 + W5 * x5 + W7 * x7;
    const T b1 = W3 * x1 - W7 * x3 - W1 * x5 - W5 * x7;
    const T b2 = W5 * x1 - W1 * x3 + W7 * x5 + W3 * x7;
    const T b3 = W7 * x1 - W5 * x3 + W3 * x5 - W1 * x7;
    out[0 * 8 + col] = static_cast<std::int32_t>((a0 + b0) >> 20);
    out[1 * 8 + col] = static_cast<std::int32_t>((a1 + b1) >> 20);
    out[2 * 8 + col] = static_cast<std::int32_t>((a2 + b2) >> 20);
    out[3 * 8 + col] = static_cast<std::int32_t>((a3 + b3) >> 20);
    out[4 * 8 + col] = static_cast<std::int32_t>((a3 - b3) >> 20);
    out[5 * 8 + col] = static_cast<std::int32_t>((a2 - b2) >> 20);
    out[6 * 8 + col] = static_cast<std::int32_t>((a1 - b1) >> 20);
    out[7 * 8 + col] = static_cast<std::int32_t>((a0 - b0) >> 20);
  }
}

// One pass of the transform in vector form: lane i of in[k] is input k of line i, and lane i
// of out[k] receives output k of that line. Every sum is exact in 32 bits when the inputs lie
// within -16384..16383 (row pass: -2048..2047): 122424 * 16384 + 524256 < 2^31.
template <std::int32_t kRound, int kShift, bool kWrap>
inline void vector_pass(const lanes::I16 (&in)[8], lanes::I16 (&out)[8]) {
  using namespace lanes;
  const I32 round = set32(kRound);
  auto out16 = [](I32Pair x) {
    return kWrap ? shift_narrow_wrap<kShift>(x.lo, x.hi) : shift_narrow_sat<kShift>(x.lo, x.hi);
  };
  // One even/odd pair at a time, which keeps few sums live at once.
  auto both = [&](int k, I32Pair a, I32Pair b) {
    out[k] = out16(add(a, b));
    out[7 - k] = out16(sub(a, b));
  };
  // Even part: a0 / a3 = W4 (x0 + x4) +/- (W2 x2 + W6 x6), a1 / a2 = W4 (x0 - x4) +/- (W6 x2 - W2 x6),
  // the same sums as term by term.
  const I32Pair e0 = add(dot2(in[0], in[4], W4, W4), round);
  const I32Pair e1 = add(dot2(in[0], in[4], W4, -W4), round);
  const I32Pair o0 = dot2(in[2], in[6], W2, W6);
  const I32Pair o1 = dot2(in[2], in[6], W6, -W2);
  both(0, add(e0, o0), add(dot2(in[1], in[3], W1, W3), dot2(in[5], in[7], W5, W7)));
  both(1, add(e1, o1), add(dot2(in[1], in[3], W3, -W7), dot2(in[5], in[7], -W1, -W5)));
  both(2, sub(e1, o1), add(dot2(in[1], in[3], W5, -W1), dot2(in[5], in[7], W7, W3)));
  both(3, sub(e0, o0), add(dot2(in[1], in[3], W7, -W5), dot2(in[5], in[7], W3, -W1)));
}

// The column pass for row results beyond -16384..16383, in the scalar form with 64-bit sums.
[[gnu::noinline]] void wide_column_pass(const lanes::I16 (&u)[8], lanes::I16 (&out)[8]) {
  alignas(16) std::int16_t t[64];
  alignas(16) std::int32_t wide[64];
  for (int i = 0; i < 8; ++i) lanes::store16(t + 8 * i, u[i]);
  column_pass<std::int64_t>(t, wide);
  for (int i = 0; i < 8; ++i) {
    alignas(16) std::int16_t o[8];
    for (int k = 0; k < 8; ++k) o[k] = static_cast<std::int16_t>(wide[8 * i + k]);
    out[i] = lanes::load16(o);
  }
}

// The whole transform into eight rows of 16-bit samples (every output lies within -4096..4095,
// so 16 bits hold it).
inline void transform(const std::int16_t* block, lanes::I16 (&out)[8]) {
  using namespace lanes;
  I16 r[8];
  for (int i = 0; i < 8; ++i) r[i] = load16(block + 8 * i);
  I16 rest = r[1];
  for (int i = 2; i < 8; ++i) rest = or16(rest, r[i]);
  if (is_zero16(rest)) {
    // Only the first row has coefficients: every column's odd and even terms but the first
    // vanish, so each output row is (W4 * c0 + 524256) >> 20 of its column.
    alignas(16) std::int16_t t[8];
    row_pass(block, t);
    const I32Pair c = add(dot2(load16(t), set16(0), W4, 0), set32(524256));
    const I16 row = shift_narrow_sat<20>(c.lo, c.hi);
    for (int i = 0; i < 8; ++i) out[i] = row;
    return;
  }
  transpose8(r);
  I16 u[8];
  vector_pass<1024, 11, true>(r, u);
  transpose8(u);
  // The narrow column pass needs every value within -16384..16383 (top two bits equal).
  I16 spread = xor16(u[0], shl16<1>(u[0]));
  for (int i = 1; i < 8; ++i) spread = or16(spread, xor16(u[i], shl16<1>(u[i])));
  if (any_negative16(spread)) {
    wide_column_pass(u, out);
    return;
  }
  vector_pass<524256, 20, false>(u, out);
}

}  // namespace

void idct_transform(std::int16_t* block, std::int32_t* out) {
  lanes::I16 o[8];
  transform(block, o);
  for (int i = 0; i < 8; ++i) {
    lanes::widen32(o[i], out + 8 * i);
    lanes::store16(block + 8 * i, o[i]);
  }
}

void idct_put(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block) {
  lanes::I16 o[8];
  transform(block, o);
  std::memset(block, 0, 64 * sizeof(std::int16_t));
  for (int y = 0; y < 8; ++y) lanes::store_sat8(dest + y * stride, o[y]);
}

void idct_add(std::uint8_t* dest, std::ptrdiff_t stride, std::int16_t* block) {
  lanes::I16 o[8];
  transform(block, o);
  std::memset(block, 0, 64 * sizeof(std::int16_t));
  for (int y = 0; y < 8; ++y) {
    std::uint8_t* d = dest + y * stride;
    lanes::store_sat8(d, lanes::add16(lanes::load_widen8(d), o[y]));
  }
}

}  // namespace quibrel::mpeg2
