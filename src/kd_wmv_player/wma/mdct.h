// Inverse MDCT of one size through a complex FFT of a quarter of the transform length, in
// double precision with single-precision input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quibrel::wma {

class Mdct {
 public:
  Mdct() = default;
  Mdct(std::size_t n, double scale);

  std::size_t size() const noexcept { return n_; }
  bool planned() const noexcept { return !tw_re_.empty(); }
  // Writes out[0 .. n-1]: the middle half of the full inverse transform (two values at a time
  // in vector lanes).
  void imdct_half(float* out, const float* in) const noexcept;
  // The same transform one value at a time, with the same operations in the same order: the
  // reference the lane form must equal bit for bit.
  void imdct_half_scalar(float* out, const float* in) const noexcept;
  // Writes out[0 .. 2n-1].
  void imdct(float* out, const float* in) const noexcept;

 private:
  void direct_half(float* out, const float* in) const noexcept;

  std::size_t n_ = 0;
  double scale_ = 1.0;
  // The pre- and post-rotation factors cos and sin of -pi (k + 1/8) / n, k < n / 2.
  std::vector<double> tw_re_, tw_im_;
  // fft_twiddles_ regrouped per FFT stage (span t: the t/2 factors j * m / t), so that each
  // stage reads its factors in order.
  std::vector<double> stage_re_, stage_im_;
  std::vector<std::uint32_t> bit_reverse_;
  mutable std::vector<double> work_re_, work_im_;
};

}  // namespace quibrel::wma
