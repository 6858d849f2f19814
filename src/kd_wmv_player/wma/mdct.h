// Inverse MDCT of one size through a complex FFT of a quarter of the transform length, in single
// precision (the factors computed in double precision and rounded once).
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
  // Writes out[0 .. n-1]: the middle half of the full inverse transform (four values at a time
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
  std::vector<float> tw_re_, tw_im_;
  // The FFT's factors exp(-2 pi i l / m) per stage (span t: the t/2 factors j * m / t), so that
  // each stage reads its factors in order.
  std::vector<float> stage_re_, stage_im_;
  std::vector<std::uint32_t> bit_reverse_;
  mutable std::vector<float> work_re_, work_im_;
};

}  // namespace quibrel::wma
