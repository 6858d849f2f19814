#include "kd_wmv_player/wma/mdct.h"

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

#include "kd_wmv_player/wma/lanes.h"

namespace quibrel::wma {

namespace {
bool is_pow2(std::size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// The factor tables of one transform size; they depend on the size alone.
struct MdctTables {
  std::vector<float> tw_re, tw_im;
  std::vector<float> stage_re, stage_im;
  std::vector<std::uint32_t> bit_reverse;
};

MdctTables make_tables(std::size_t n) {
  MdctTables t;
  const std::size_t m = n / 2;
  t.tw_re.resize(m);
  t.tw_im.resize(m);
  for (std::size_t k = 0; k < m; ++k) {
    const double theta = -std::numbers::pi * (static_cast<double>(k) + 0.125) / static_cast<double>(n);
    t.tw_re[k] = static_cast<float>(std::cos(theta));
    t.tw_im[k] = static_cast<float>(std::sin(theta));
  }
  std::vector<std::complex<double>> fft_twiddles(n / 4);
  for (std::size_t l = 0; l < n / 4; ++l) {
    const double phi = -2.0 * std::numbers::pi * static_cast<double>(l) / static_cast<double>(m);
    fft_twiddles[l] = {std::cos(phi), std::sin(phi)};
  }
  unsigned log2m = 0;
  while ((std::size_t{1} << log2m) < m) ++log2m;
  t.bit_reverse.resize(m);
  for (std::size_t k = 0; k < m; ++k) {
    std::uint32_t r = 0;
    for (unsigned b = 0; b < log2m; ++b) {
      if (k & (std::size_t{1} << b)) r |= 1u << (log2m - 1 - b);
    }
    t.bit_reverse[k] = r;
  }
  t.stage_re.reserve(m);
  t.stage_im.reserve(m);
  for (std::size_t span = 2; span <= m; span <<= 1) {
    for (std::size_t j = 0; j < span / 2; ++j) {
      t.stage_re.push_back(static_cast<float>(fft_twiddles[j * (m / span)].real()));
      t.stage_im.push_back(static_cast<float>(fft_twiddles[j * (m / span)].imag()));
    }
  }
  return t;
}

// Made once per size on first use and copied into each transform.
const MdctTables& tables_for(std::size_t n) {
  static std::array<std::once_flag, 64> once;
  static std::array<MdctTables, 64> all;
  const auto b = static_cast<std::size_t>(std::countr_zero(n));
  std::call_once(once[b], [&] { all[b] = make_tables(n); });
  return all[b];
}
}  // namespace

Mdct::Mdct(std::size_t n, double scale) : n_(n), scale_(scale) {
  if (!is_pow2(n)) return;
  const MdctTables& t = tables_for(n);
  tw_re_ = t.tw_re;
  tw_im_ = t.tw_im;
  stage_re_ = t.stage_re;
  stage_im_ = t.stage_im;
  bit_reverse_ = t.bit_reverse;
  const std::size_t m = n / 2;
  work_re_.resize(m);
  work_im_.resize(m);
}

void Mdct::imdct_half_scalar(float* out, const float* in) const noexcept {
  if (!planned()) {
    direct_half(out, in);
    return;
  }
  const std::size_t n = n_;
  const std::size_t m = n / 2;
  float* zr = work_re_.data();
  float* zi = work_im_.data();
  const float* twr = tw_re_.data();
  const float* twi = tw_im_.data();
  const std::uint32_t* rev = bit_reverse_.data();
  for (std::size_t k = 0; k < m; ++k) {
    const float a = in[2 * k];
    const float b = in[n - 1 - 2 * k];
    const float c = twr[k], s = twi[k];
    zr[rev[k]] = c * a - s * b;
    zi[rev[k]] = c * b + s * a;
  }
  const float* sre = stage_re_.data();
  const float* sim = stage_im_.data();
  // Spans 2 and 4 in one pass over each group of four points. Span 2 multiplies by cos 0 = 1 and
  // sin 0 = 0 only (sums and differences); span 4 uses its two factors as stored.
  std::size_t first_t = 4;
  if (m >= 4) {
    const float w1r = sre[2], w1i = sim[2];  // factors: [0] span 2, [1..2] span 4
    const float w0r = sre[1], w0i = sim[1];
    for (std::size_t g = 0; g < m; g += 4) {
      float* r = zr + g;
      float* i = zi + g;
      const float a0r = r[0] + r[1], a0i = i[0] + i[1];
      const float a1r = r[0] - r[1], a1i = i[0] - i[1];
      const float b0r = r[2] + r[3], b0i = i[2] + i[3];
      const float b1r = r[2] - r[3], b1i = i[2] - i[3];
      const float y0r = b0r * w0r - b0i * w0i, y0i = b0r * w0i + b0i * w0r;
      const float y1r = b1r * w1r - b1i * w1i, y1i = b1r * w1i + b1i * w1r;
      r[0] = a0r + y0r;
      i[0] = a0i + y0i;
      r[2] = a0r - y0r;
      i[2] = a0i - y0i;
      r[1] = a1r + y1r;
      i[1] = a1i + y1i;
      r[3] = a1r - y1r;
      i[3] = a1i - y1i;
    }
    sre += 3;
    sim += 3;
    first_t = 8;
  } else if (m >= 2) {
    for (std::size_t g = 0; g < m; g += 2) {
      const float ar = zr[g], ai = zi[g], br = zr[g + 1], bi = zi[g + 1];
      zr[g] = ar + br;
      zi[g] = ai + bi;
      zr[g + 1] = ar - br;
      zi[g + 1] = ai - bi;
    }
    sre += 1;
    sim += 1;
  }
  for (std::size_t t = first_t; t <= m; t <<= 1) {
    const std::size_t half = t / 2;
    for (std::size_t g = 0; g < m; g += t) {
      float* lr = zr + g;
      float* li = zi + g;
      float* hr = zr + g + half;
      float* hi = zi + g + half;
      for (std::size_t j = 0; j < half; ++j) {
        const float wr = sre[j], wi = sim[j];
        const float yr = hr[j] * wr - hi[j] * wi;
        const float yi = hr[j] * wi + hi[j] * wr;
        const float ar = lr[j], ai = li[j];
        hr[j] = ar - yr;
        hi[j] = ai - yi;
        lr[j] = ar + yr;
        li[j] = ai + yi;
      }
    }
    sre += half;
    sim += half;
  }
  const float sc = static_cast<float>(scale_);
  for (std::size_t k = 0; k < m; ++k) {
    const float re = zr[k], im = zi[k];
    const float c = twr[k], s = twi[k];
    out[n - 1 - 2 * k] = sc * (re * c - im * s);
    out[2 * k] = -sc * (re * s + im * c);
  }
}

void Mdct::imdct_half(float* out, const float* in) const noexcept {
  using namespace lanes;
  const std::size_t n = n_;
  const std::size_t m = n / 2;
  if (!planned() || m < 16) {
    imdct_half_scalar(out, in);
    return;
  }
  float* zr = work_re_.data();
  float* zi = work_im_.data();
  const float* twr = tw_re_.data();
  const float* twi = tw_im_.data();
  const std::uint32_t* rev = bit_reverse_.data();
  const float* sre = stage_re_.data();
  const float* sim = stage_im_.data();
  // Pre-rotation, four points at a time, stored in bit-reversed order.
  for (std::size_t k = 0; k < m; k += 4) {
    const F32x4 a = load_even(in + 2 * k);                 // in[2k], in[2k + 2], ...
    const F32x4 b = load_odd_reversed(in + n - 8 - 2 * k);  // in[n - 1 - 2k], in[n - 3 - 2k], ...
    const F32x4 c = load4(twr + k), s = load4(twi + k);
    alignas(16) float re[4], im[4];
    store4(re, sub(mul(c, a), mul(s, b)));
    store4(im, add(mul(c, b), mul(s, a)));
    const std::uint32_t* p = rev + k;
    zr[p[0]] = re[0];
    zr[p[1]] = re[1];
    zr[p[2]] = re[2];
    zr[p[3]] = re[3];
    zi[p[0]] = im[0];
    zi[p[1]] = im[1];
    zi[p[2]] = im[2];
    zi[p[3]] = im[3];
  }
  // Spans 2 and 4 in one pass, groups g, g + 4, g + 8 and g + 12 side by side in the lanes.
  {
    const F32x4 w0r = splat4(sre[1]), w0i = splat4(sim[1]);
    const F32x4 w1r = splat4(sre[2]), w1i = splat4(sim[2]);
    for (std::size_t g = 0; g < m; g += 16) {
      float* r = zr + g;
      float* i = zi + g;
      F32x4 r0 = load4(r), r1 = load4(r + 4), r2 = load4(r + 8), r3 = load4(r + 12);
      F32x4 i0 = load4(i), i1 = load4(i + 4), i2 = load4(i + 8), i3 = load4(i + 12);
      transpose(r0, r1, r2, r3);  // now r_p holds point p of each group
      transpose(i0, i1, i2, i3);
      const F32x4 a0r = add(r0, r1), a0i = add(i0, i1);
      const F32x4 a1r = sub(r0, r1), a1i = sub(i0, i1);
      const F32x4 b0r = add(r2, r3), b0i = add(i2, i3);
      const F32x4 b1r = sub(r2, r3), b1i = sub(i2, i3);
      const F32x4 y0r = sub(mul(b0r, w0r), mul(b0i, w0i)), y0i = add(mul(b0r, w0i), mul(b0i, w0r));
      const F32x4 y1r = sub(mul(b1r, w1r), mul(b1i, w1i)), y1i = add(mul(b1r, w1i), mul(b1i, w1r));
      F32x4 o0r = add(a0r, y0r), o0i = add(a0i, y0i);
      F32x4 o2r = sub(a0r, y0r), o2i = sub(a0i, y0i);
      F32x4 o1r = add(a1r, y1r), o1i = add(a1i, y1i);
      F32x4 o3r = sub(a1r, y1r), o3i = sub(a1i, y1i);
      transpose(o0r, o1r, o2r, o3r);
      transpose(o0i, o1i, o2i, o3i);
      store4(r, o0r);
      store4(r + 4, o1r);
      store4(r + 8, o2r);
      store4(r + 12, o3r);
      store4(i, o0i);
      store4(i + 4, o1i);
      store4(i + 8, o2i);
      store4(i + 12, o3i);
    }
    sre += 3;
    sim += 3;
  }
  // Post-rotation of points k .. k + 3 into the output.
  const F32x4 sc = splat4(static_cast<float>(scale_)), nsc = splat4(-static_cast<float>(scale_));
  // Point k's two outputs go to out[n - 1 - 2k] and out[2k]; they are kept in place of the
  // point (the first in zr, the second in zi) and woven into the output at the end, where
  // out[2x] is the second of point x and out[2x + 1] the first of point m - 1 - x.
  const auto finish = [&](std::size_t k, F32x4 re, F32x4 im) {
    const F32x4 c = load4(twr + k), s = load4(twi + k);
    store4(zr + k, mul(sc, sub(mul(re, c), mul(im, s))));
    store4(zi + k, mul(nsc, add(mul(re, s), mul(im, c))));
  };
  const auto weave = [&] {
    for (std::size_t x = 0; x < m; x += 4) store_interleaved(out + 2 * x, load4(zi + x), reverse(load4(zr + m - 4 - x)));
  };
  // One butterfly on two points of each lane: (l, h) = (l + h w, l - h w).
  const auto butterfly = [](F32x4& lr, F32x4& li, F32x4& hr, F32x4& hi, F32x4 wr, F32x4 wi) {
    const F32x4 yr = sub(mul(hr, wr), mul(hi, wi));
    const F32x4 yi = add(mul(hr, wi), mul(hi, wr));
    hr = sub(lr, yr);
    hi = sub(li, yi);
    lr = add(lr, yr);
    li = add(li, yi);
  };
  std::size_t t = 8;
  // Spans t and 2t in one pass over each group of 2t points: the span-t butterflies of its two
  // halves, then the span-2t ones, each exactly as the span-by-span passes compute them. The
  // last pass hands its points straight to the post-rotation.
  for (; 2 * t <= m; t <<= 2) {
    const std::size_t q = t / 2;
    const float* s1r = sre;
    const float* s1i = sim;
    const float* s2r = sre + q;
    const float* s2i = sim + q;
    const bool last = 2 * t == m;
    for (std::size_t g = 0; g < m; g += 2 * t) {
      float* r = zr + g;
      float* i = zi + g;
      for (std::size_t j = 0; j < q; j += 4) {
        F32x4 ar = load4(r + j), ai = load4(i + j);
        F32x4 br = load4(r + j + q), bi = load4(i + j + q);
        F32x4 cr = load4(r + j + t), ci = load4(i + j + t);
        F32x4 dr = load4(r + j + t + q), di = load4(i + j + t + q);
        const F32x4 w1r = load4(s1r + j), w1i = load4(s1i + j);
        butterfly(ar, ai, br, bi, w1r, w1i);
        butterfly(cr, ci, dr, di, w1r, w1i);
        butterfly(ar, ai, cr, ci, load4(s2r + j), load4(s2i + j));
        butterfly(br, bi, dr, di, load4(s2r + j + q), load4(s2i + j + q));
        if (last) {
          finish(j, ar, ai);
          finish(j + q, br, bi);
          finish(j + t, cr, ci);
          finish(j + t + q, dr, di);
          continue;
        }
        store4(r + j, ar);
        store4(i + j, ai);
        store4(r + j + q, br);
        store4(i + j + q, bi);
        store4(r + j + t, cr);
        store4(i + j + t, ci);
        store4(r + j + t + q, dr);
        store4(i + j + t + q, di);
      }
    }
    if (last) {
      weave();
      return;
    }
    sre += q + t;
    sim += q + t;
  }
  // The last span alone (m an odd power of two), into the post-rotation.
  const std::size_t half = m / 2;
  for (std::size_t j = 0; j < half; j += 4) {
    F32x4 lr = load4(zr + j), li = load4(zi + j);
    F32x4 hr = load4(zr + j + half), hi = load4(zi + j + half);
    butterfly(lr, li, hr, hi, load4(sre + j), load4(sim + j));
    finish(j, lr, li);
    finish(j + half, hr, hi);
  }
  weave();
}

void Mdct::direct_half(float* out, const float* in) const noexcept {
  const std::size_t h = n_ / 2;
  if (h == 0) return;
  const std::size_t np = n_ & ~std::size_t{1};
  const double f = std::numbers::pi / (4.0 * static_cast<double>(np));
  for (std::size_t i = 0; i < h; ++i) {
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t j = 0; j < np; ++j) {
      const double x = in[j];
      const double a = static_cast<double>(2 * j + 1);
      s1 += x * std::cos(a * static_cast<double>(4 * h - 2 * i - 1) * f);
      s2 += x * std::cos(a * static_cast<double>(3 * np + 2 * i + 1) * f);
    }
    out[i] = static_cast<float>(scale_ * s1);
    out[h + i] = static_cast<float>(-scale_ * s2);
  }
}

void Mdct::imdct(float* out, const float* in) const noexcept {
  const std::size_t n = n_;
  imdct_half(out + n / 2, in);
  // The outer quarters mirror the middle half: out[k] = -out[n - 1 - k], out[2n - 1 - k] = out[n + k].
  std::size_t k = 0;
  for (; k + 4 <= n / 2; k += 4) {
    using namespace lanes;
    store4(out + k, neg(reverse(load4(out + n - 4 - k))));
    store4(out + 2 * n - 4 - k, reverse(load4(out + n + k)));
  }
  for (; k < n / 2; ++k) {
    out[k] = -out[n - 1 - k];
    out[2 * n - 1 - k] = out[n + k];
  }
}

}  // namespace quibrel::wma
