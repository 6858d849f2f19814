#include "quibrel-gfx/fx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quibrel-core/rounding.h"
#include "quibrel-gfx/pixel_round.h"

namespace quibrel::gfx {

namespace {

bool covers(std::span<const std::uint8_t> buf, std::uint32_t w, std::uint32_t h) {
  return w != 0 && h != 0 && buf.size() / 4 / w >= h;
}

// sample_bilinear, writing the four channels to `out`; `wm1` / `hm1` are w - 1 and h - 1 as f32.
// Every weighted sum here is a bounded combination of bytes, so the bounded rounding applies.
inline F4 sample_f4(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float wm1, float hm1, float u,
                    float v) {
  float x = std::clamp(u, 0.0f, 1.0f) * wm1;
  float y = std::clamp(v, 0.0f, 1.0f) * hm1;
  x = std::clamp(x, 0.0f, wm1);
  y = std::clamp(y, 0.0f, hm1);
  const std::uint32_t x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const std::uint8_t* p00 = px + (std::size_t{y0} * w + x0) * 4;
  const std::uint8_t* p10 = px + (std::size_t{y0} * w + x1) * 4;
  const std::uint8_t* p01 = px + (std::size_t{y1} * w + x0) * 4;
  const std::uint8_t* p11 = px + (std::size_t{y1} * w + x1) * 4;
  return load_px(p00) * (1 - fx) * (1 - fy) + load_px(p10) * fx * (1 - fy) + load_px(p01) * (1 - fx) * fy +
         load_px(p11) * fx * fy;
}

inline void sample_into(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float wm1, float hm1, float u,
                        float v, std::uint8_t* out) {
  store_px(sample_f4(px, w, h, wm1, hm1, u, v), out);
}

// Row part of sample_into for a fixed v: the two rows and the vertical fraction.
struct RowPos {
  const std::uint8_t* r0;
  const std::uint8_t* r1;
  float fy;
};

inline RowPos row_pos(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, float hm1, float v) {
  float y = std::clamp(v, 0.0f, 1.0f) * hm1;
  y = std::clamp(y, 0.0f, hm1);
  const std::uint32_t y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t y1 = std::min(h - 1, y0 + 1);
  return {px + std::size_t{y0} * w * 4, px + std::size_t{y1} * w * 4, y - static_cast<float>(y0)};
}

// sample_into with the row part given; the same arithmetic in the same order.
inline void sample_row(const RowPos& rp, std::uint32_t w, float wm1, float u, std::uint8_t* out) {
  float x = std::clamp(u, 0.0f, 1.0f) * wm1;
  x = std::clamp(x, 0.0f, wm1);
  const std::uint32_t x0 = static_cast<std::uint32_t>(x);
  const std::uint32_t x1 = std::min(w - 1, x0 + 1);
  const float fx = x - static_cast<float>(x0), fy = rp.fy;
  const std::uint8_t* p00 = rp.r0 + std::size_t{x0} * 4;
  const std::uint8_t* p10 = rp.r0 + std::size_t{x1} * 4;
  const std::uint8_t* p01 = rp.r1 + std::size_t{x0} * 4;
  const std::uint8_t* p11 = rp.r1 + std::size_t{x1} * 4;
  const F4 s = load_px(p00) * (1 - fx) * (1 - fy) + load_px(p10) * fx * (1 - fy) + load_px(p01) * (1 - fx) * fy +
               load_px(p11) * fx * fy;
  store_px(s, out);
}


float keys(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
  if (x < 2.0f) return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
  return 0.0f;
}

struct Taps {
  std::uint32_t idx[4];
  float w[4];
};

std::vector<Taps> cubic_taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<Taps> t(dst);
  const float scale = static_cast<float>(src) / static_cast<float>(dst);
  const std::int64_t last = std::int64_t{src} - 1;
  for (std::uint32_t i = 0; i < dst; ++i) {
    const float s = scale * (static_cast<float>(i) + 0.5f) - 0.5f;
    const float f0 = std::floor(s);
    const float frac = s - f0;
    const std::int64_t i0 = static_cast<std::int64_t>(f0);
    for (int k = 0; k < 4; ++k) t[i].idx[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i0 - 1 + k, 0, last));
    t[i].w[0] = keys(1 + frac);
    t[i].w[1] = keys(frac);
    t[i].w[2] = keys(1 - frac);
    t[i].w[3] = keys(2 - frac);
  }
  return t;
}

}  // namespace

Rgba8 sample_bilinear(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float u, float v) {
  Rgba8 out;
  if (!covers(px, w, h)) return out;
  std::uint8_t c[4];
  sample_into(px.data(), w, h, static_cast<float>(w - 1), static_cast<float>(h - 1), u, v, c);
  return {c[0], c[1], c[2], c[3]};
}

std::vector<std::uint8_t> raster_wave(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float phase,
                                      float amplitude, float frequency) {
  if (!covers(px, w, h)) return {px.begin(), px.end()};
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  const float wm1 = static_cast<float>(w - 1), hm1 = static_cast<float>(h - 1);
  // The column coordinates j / (w - 1) are the same for every row: divided once.
  std::vector<float> cols(w);
  for (std::uint32_t j = 0; j < w; ++j) cols[j] = w < 2 ? 0.0f : static_cast<float>(j) / wm1;
  for (std::uint32_t i = 0; i < h; ++i) {
    const float v = h < 2 ? 0.0f : static_cast<float>(i) / hm1;
    const float e = std::sin(frequency * v + phase) * amplitude;
    std::uint8_t* o = out.data() + std::size_t{i} * w * 4;
    const RowPos rp = row_pos(px.data(), w, h, hm1, v);
    for (std::uint32_t j = 0; j < w; ++j) {
      const float u = cols[j] + e;
      sample_row(rp, w, wm1, u, o + std::size_t{j} * 4);
    }
  }
  return out;
}

std::vector<std::uint8_t> zoom_blur(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                                    std::uint32_t samples, float cx, float cy, float strength) {
  if (!covers(px, w, h) || std::fabs(strength) < 1e-6f) return {px.begin(), px.end()};
  const std::uint32_t n = std::clamp<std::uint32_t>(samples, 2, 32);
  const float step = strength / static_cast<float>(n - 1);
  std::vector<float> scale(n);
  for (std::uint32_t k = 0; k < n; ++k) scale[k] = 1.0f - static_cast<float>(k) * step;
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  const float wm1 = static_cast<float>(w - 1), hm1 = static_cast<float>(h - 1);
  const float fn = static_cast<float>(n);
  for (std::uint32_t i = 0; i < h; ++i) {
    const float v = h < 2 ? 0.0f : static_cast<float>(i) / hm1;
    for (std::uint32_t j = 0; j < w; ++j) {
      const float u = w < 2 ? 0.0f : static_cast<float>(j) / wm1;
      I4 acc = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < n; ++k) {
        const float s = scale[k];
        acc += round_px(sample_f4(px.data(), w, h, wm1, hm1, (u - cx) * s + cx, (v - cy) * s + cy));
      }
      store_px(__builtin_convertvector(acc, F4) / fn, out.data() + (std::size_t{i} * w + j) * 4);
    }
  }
  return out;
}

std::vector<std::uint8_t> resize_bicubic(std::span<const std::uint8_t> px, std::uint32_t sw, std::uint32_t sh,
                                         std::uint32_t dw, std::uint32_t dh) {
  std::vector<std::uint8_t> out(std::size_t{dw} * dh * 4);
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || !covers(px, sw, sh)) return out;
  const std::vector<Taps> ty = cubic_taps(sh, dh), tx = cubic_taps(sw, dw);
  const std::uint8_t* s = px.data();
  // Separable: the four weighted source rows of a target row into one float row, then the four
  // weighted columns of it.
  std::vector<float> tmp(std::size_t{sw} * 4);
  for (std::uint32_t i = 0; i < dh; ++i) {
    const Taps& y = ty[i];
    const std::uint8_t* r0 = s + std::size_t{y.idx[0]} * sw * 4;
    const std::uint8_t* r1 = s + std::size_t{y.idx[1]} * sw * 4;
    const std::uint8_t* r2 = s + std::size_t{y.idx[2]} * sw * 4;
    const std::uint8_t* r3 = s + std::size_t{y.idx[3]} * sw * 4;
    const float w0 = y.w[0], w1 = y.w[1], w2 = y.w[2], w3 = y.w[3];
    for (std::size_t k = 0; k < std::size_t{sw} * 4; ++k) {
      tmp[k] = static_cast<float>(r0[k]) * w0 + static_cast<float>(r1[k]) * w1 + static_cast<float>(r2[k]) * w2 +
               static_cast<float>(r3[k]) * w3;
    }
    std::uint8_t* o = out.data() + std::size_t{i} * dw * 4;
    for (std::uint32_t j = 0; j < dw; ++j) {
      const Taps& x = tx[j];
      const float* c0 = &tmp[std::size_t{x.idx[0]} * 4];
      const float* c1 = &tmp[std::size_t{x.idx[1]} * 4];
      const float* c2 = &tmp[std::size_t{x.idx[2]} * 4];
      const float* c3 = &tmp[std::size_t{x.idx[3]} * 4];
      for (int c = 0; c < 4; ++c) {
        const float v = c0[c] * x.w[0] + c1[c] * x.w[1] + c2[c] * x.w[2] + c3[c] * x.w[3];
        o[std::size_t{j} * 4 + static_cast<std::size_t>(c)] = round_u8_bounded(v);
      }
    }
  }
  return out;
}

ImageSurface apply_sprite_fx(const ImageSurface& image, const FxItem& fx) {
  // The result's one buffer is the effect's output (or a copy of the pixels when nothing
  // changes them): the picture's fields are taken without its pixels.
  ImageSurface out;
  out.width = image.width;
  out.height = image.height;
  out.offset_x = image.offset_x;
  out.offset_y = image.offset_y;
  out.canvas_width = image.canvas_width;
  out.canvas_height = image.canvas_height;
  switch (static_cast<FxKind>(fx.kind)) {
    case FxKind::RasterWave:
      out.pixels = raster_wave(image.pixels, image.width, image.height, fx.p1.as_float(), fx.p2.as_float(),
                               fx.p3.as_float());
      return out;
    case FxKind::ZoomBlur:
      out.pixels = zoom_blur(image.pixels, image.width, image.height, fx.samples, fx.p1.as_float(), fx.p2.as_float(),
                             fx.p3.as_float());
      return out;
    case FxKind::Resize: {
      const std::uint32_t tw = std::max<std::uint32_t>(fx.p1.as_u32(), 1), th = std::max<std::uint32_t>(fx.p2.as_u32(), 1);
      if (!check_image_size("apply_sprite_fx", tw, th)) break;  // a size past the picture budget: unchanged
      out.pixels = resize_bicubic(image.pixels, image.width, image.height, tw, th);
      out.width = out.canvas_width = tw;
      out.height = out.canvas_height = th;
      return out;
    }
    case FxKind::None:
    default:
      break;
  }
  out.pixels = image.pixels;
  return out;
}

void apply_frame_fx(Framebuffer& frame, const FxItem& item) {
  std::vector<std::uint8_t> result;
  switch (static_cast<FxKind>(item.kind)) {
    case FxKind::RasterWave:
      result = raster_wave(frame.pixels, frame.width, frame.height, item.p1.as_float(), item.p2.as_float(),
                           item.p3.as_float());
      break;
    case FxKind::ZoomBlur:
      result = zoom_blur(frame.pixels, frame.width, frame.height, item.samples, item.p1.as_float(), item.p2.as_float(),
                         item.p3.as_float());
      break;
    case FxKind::Resize: {
      const std::uint32_t tw = std::max<std::uint32_t>(item.p1.as_u32(), 1), th = std::max<std::uint32_t>(item.p2.as_u32(), 1);
      if (tw == frame.width && th == frame.height) return;
      if (!check_image_size("apply_frame_fx", tw, th)) return;  // a size past the picture budget: unchanged
      const std::vector<std::uint8_t> small = resize_bicubic(frame.pixels, frame.width, frame.height, tw, th);
      result = resize_bicubic(small, tw, th, frame.width, frame.height);
      break;
    }
    case FxKind::None:
    default:
      return;
  }
  if (result.size() == frame.pixels.size()) std::memcpy(frame.pixels.data(), result.data(), result.size());
}

}  // namespace quibrel::gfx
