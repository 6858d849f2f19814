// The WMA decoders' sample loops: windowing and overlap, sums and differences, scaling, channel
// mixing and interleaving. Each gives exactly the result of its scalar loop as written beside it
// (the same operations on each sample, in the same order), four samples at a time where the
// machine has vector lanes.
#pragma once

#include <cstddef>

namespace quibrel::wma::dsp {

// out[i] = out[i] + y[i] * w[i]
void window_add(float* out, const float* y, const float* w, std::size_t n) noexcept;
// out[i] = y[i] * w[n - 1 - i]
void window_reversed(float* out, const float* y, const float* w, std::size_t n) noexcept;
// (a[i], b[i]) = (a[i] + b[i], a[i] - b[i])
void sum_difference(float* a, float* b, std::size_t n) noexcept;
// For j < n / 2, with a = x[j], b = x[n - 1 - j]:
//   x[j] = a * w[n - 1 - j] - b * w[j],  x[n - 1 - j] = a * w[j] + b * w[n - 1 - j]
void overlap_fold(float* x, const float* w, std::size_t n) noexcept;
// out[i] = in[i] * f (out may be in)
void scale(float* out, const float* in, float f, std::size_t n) noexcept;
// out[i] = a[i] * b[i] * f, multiplied left to right
void product_scale(float* out, const float* a, const float* b, float f, std::size_t n) noexcept;
// For k in [start, end): with x[i] = data[i][k], data[r][k] = 0 + m[r n] x[0] + m[r n + 1] x[1] + ...
// summed left to right; n at most 8.
void channel_mix(float* const* data, const float* m, std::size_t n, std::size_t start, std::size_t end) noexcept;
// out[i] = v
void fill(float* out, float v, std::size_t n) noexcept;
// dst[2 i] = a[i], dst[2 i + 1] = b[i]
void interleave2(float* dst, const float* a, const float* b, std::size_t n) noexcept;

}  // namespace quibrel::wma::dsp
