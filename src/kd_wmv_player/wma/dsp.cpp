/*
 * Runs the sample loops in groups of four lanes and finishes the remaining n % 4 samples with the
 * plain scalar form. Both halves of a loop do the same operations in the same order, so a sample's
 * value does not depend on which half handled it. Loads and stores go through lanes.h, which hides
 * the instruction set. No state is kept between calls, and lengths are trusted to fit the caller's
 * arrays.
 */
#include "kd_wmv_player/wma/dsp.h"

#include "kd_wmv_player/wma/lanes.h"

namespace quibrel::wma::dsp {

using namespace lanes;

void window_add(float* out, const float* y, const float* w, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(out + i, add(load4(out + i), mul(load4(y + i), load4(w + i))));
  for (; i < n; ++i) out[i] += y[i] * w[i];
}

void window_reversed(float* out, const float* y, const float* w, std::size_t n) noexcept {
  std::size_t i = 0;
  // The group is read from the far end of w and turned round: with n = 10 and i = 4 it loads w[2]
  // to w[5] and uses w[5] first.
  for (; i + 4 <= n; i += 4) store4(out + i, mul(load4(y + i), reverse(load4(w + n - 4 - i))));
  for (; i < n; ++i) out[i] = y[i] * w[n - 1 - i];
}

void sum_difference(float* a, float* b, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const F32x4 x = load4(a + i), y = load4(b + i);
    store4(a + i, add(x, y));
    store4(b + i, sub(x, y));
  }
  for (; i < n; ++i) {
    const float x = a[i], y = b[i];
    a[i] = x + y;
    b[i] = x - y;
  }
}

// Works inwards from both ends in place. Front and back groups can't overlap, as j + 4 <= n / 2:
// for n = 16 they are 0-3 with 12-15, then 4-7 with 8-11. With an odd n the middle sample is left
// as it is.
void overlap_fold(float* x, const float* w, std::size_t n) noexcept {
  const std::size_t h = n / 2;
  std::size_t j = 0;
  for (; j + 4 <= h; j += 4) {
    const std::size_t back = n - 4 - j;  // x[n - 1 - j] .. x[n - 4 - j], reversed
    const F32x4 a = load4(x + j), b = reverse(load4(x + back));
    const F32x4 wf = load4(w + j), wb = reverse(load4(w + back));
    store4(x + j, sub(mul(a, wb), mul(b, wf)));
    store4(x + back, reverse(add(mul(a, wf), mul(b, wb))));
  }
  for (; j < h; ++j) {
    const float a = x[j], b = x[n - 1 - j];
    x[j] = a * w[n - 1 - j] - b * w[j];
    x[n - 1 - j] = a * w[j] + b * w[n - 1 - j];
  }
}

void scale(float* out, const float* in, float f, std::size_t n) noexcept {
  const F32x4 fv = splat4(f);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(out + i, mul(load4(in + i), fv));
  for (; i < n; ++i) out[i] = in[i] * f;
}

void product_scale(float* out, const float* a, const float* b, float f, std::size_t n) noexcept {
  const F32x4 fv = splat4(f);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(out + i, mul(mul(load4(a + i), load4(b + i)), fv));
  for (; i < n; ++i) out[i] = a[i] * b[i] * f;
}

void channel_mix(float* const* data, const float* m, std::size_t n, std::size_t start, std::size_t end) noexcept {
  // The local arrays hold eight channels; any other count returns with the data untouched.
  if (n == 0 || n > 8) return;
  std::size_t k = start;
  for (; k + 4 <= end; k += 4) {
    F32x4 x[8];
    // All channels are read before any is written, because the results replace the inputs.
    for (std::size_t i = 0; i < n; ++i) x[i] = load4(data[i] + k);
    for (std::size_t r = 0; r < n; ++r) {
      const float* row = m + r * n;
      // Starting from 0 matches the scalar loop down to the sign of a zero sum.
      F32x4 sum = splat4(0.0f);
      for (std::size_t i = 0; i < n; ++i) sum = add(sum, mul(splat4(row[i]), x[i]));
      store4(data[r] + k, sum);
    }
  }
  for (; k < end; ++k) {
    float x[8];
    for (std::size_t i = 0; i < n; ++i) x[i] = data[i][k];
    for (std::size_t r = 0; r < n; ++r) {
      const float* row = m + r * n;
      float sum = 0.0f;
      for (std::size_t i = 0; i < n; ++i) sum += row[i] * x[i];
      data[r][k] = sum;
    }
  }
}

void fill(float* out, float v, std::size_t n) noexcept {
  const F32x4 vv = splat4(v);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(out + i, vv);
  for (; i < n; ++i) out[i] = v;
}

void interleave2(float* dst, const float* a, const float* b, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store_interleaved(dst + 2 * i, load4(a + i), load4(b + i));
  for (; i < n; ++i) {
    dst[2 * i] = a[i];
    dst[2 * i + 1] = b[i];
  }
}

}  // namespace quibrel::wma::dsp
