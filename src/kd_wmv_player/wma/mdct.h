// Inverse MDCT of one size through a complex FFT of a quarter of the transform length, in
// double precision with single-precision input and output.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quibrel::wma {

class Mdct {
 public:
  Mdct() = default;
  Mdct(std::size_t n, double scale);

  std::size_t size() const noexcept { return n_; }
  bool planned() const noexcept { return !twiddles_.empty(); }
  // Writes out[0 .. n-1]: the middle half of the full inverse transform.
  void imdct_half(float* out, const float* in) const noexcept;
  // Writes out[0 .. 2n-1].
  void imdct(float* out, const float* in) const noexcept;

 private:
  void direct_half(float* out, const float* in) const noexcept;

  std::size_t n_ = 0;
  double scale_ = 1.0;
  std::vector<std::complex<double>> twiddles_;
  std::vector<std::complex<double>> fft_twiddles_;
  // fft_twiddles_ regrouped per FFT stage (span t: the t/2 factors j * m / t), so that each
  // stage reads its factors in order.
  std::vector<double> stage_re_, stage_im_;
  std::vector<std::uint32_t> bit_reverse_;
  mutable std::vector<double> work_re_, work_im_;
};

}  // namespace quibrel::wma
