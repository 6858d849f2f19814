// Frame composition: the draw list, blending, overlays and the sprite transform.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "quibrel-core/rounding.h"
#include "quibrel-gfx/ani.h"
#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/pixel_lanes.h"

namespace quibrel::gfx {

namespace {

constexpr float kStep = 2.0f * std::numbers::pi_v<float> / 512.0f;

// The transformed path reads an RGBA pixel as one word with alpha in the top byte.
static_assert(std::endian::native == std::endian::little);

inline std::uint8_t div255(unsigned v) { return static_cast<std::uint8_t>((v + 127) / 255); }

std::int32_t sat_add_i32(std::int32_t a, std::int32_t b) {
  const std::int64_t s = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, INT32_MIN, INT32_MAX));
}

struct Region {
  std::int64_t x0, y0, x1, y1;  // half-open
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// A clip rectangle's origin and end clamped into [0, w] x [0, h].
Region clamp_rect(const ClipRect& r, std::uint32_t w, std::uint32_t h) {
  auto cl = [](std::int64_t v, std::uint32_t hi) { return std::clamp<std::int64_t>(v, 0, hi); };
  const std::int64_t ex = std::min<std::int64_t>(std::int64_t{r.x} + r.width, INT32_MAX);
  const std::int64_t ey = std::min<std::int64_t>(std::int64_t{r.y} + r.height, INT32_MAX);
  return {cl(r.x, w), cl(r.y, h), cl(ex, w), cl(ey, h)};
}

// Alpha blend of one RGBA source pixel with its own alpha, as blend_pixel does in Alpha mode.
inline void alpha_inline(std::uint8_t* d, const std::uint8_t* s) {
  const unsigned a = s[3];
  if (a == 0) return;
  if (a == 255) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    return;
  }
  const unsigned ia = 255 - a;
  d[0] = div255(s[0] * a + d[0] * ia);
  d[1] = div255(s[1] * a + d[1] * ia);
  d[2] = div255(s[2] * a + d[2] * ia);
  d[3] = 255;
}

}  // namespace

void blend_pixel(std::uint8_t* d, std::uint32_t colour, BlendMode mode) noexcept {
  const unsigned r = colour & 0xFF, g = colour >> 8 & 0xFF, b = colour >> 16 & 0xFF, a = colour >> 24;
  switch (mode) {
    case BlendMode::Replace:
      d[0] = static_cast<std::uint8_t>(r), d[1] = static_cast<std::uint8_t>(g), d[2] = static_cast<std::uint8_t>(b);
      d[3] = 255;
      return;
    case BlendMode::Alpha:
      if (a == 0) return;
      if (a == 255) {
        d[0] = static_cast<std::uint8_t>(r), d[1] = static_cast<std::uint8_t>(g), d[2] = static_cast<std::uint8_t>(b);
      } else {
        d[0] = div255(r * a + d[0] * (255 - a));
        d[1] = div255(g * a + d[1] * (255 - a));
        d[2] = div255(b * a + d[2] * (255 - a));
      }
      d[3] = 255;
      return;
    case BlendMode::Add:
      if (a == 0) return;
      d[0] = static_cast<std::uint8_t>(std::min(255u, d[0] + (r * a + 127) / 255));
      d[1] = static_cast<std::uint8_t>(std::min(255u, d[1] + (g * a + 127) / 255));
      d[2] = static_cast<std::uint8_t>(std::min(255u, d[2] + (b * a + 127) / 255));
      d[3] = 255;
      return;
    case BlendMode::Multiply:
      if (a == 0) return;
      d[0] = div255(r * d[0]);
      d[1] = div255(g * d[1]);
      d[2] = div255(b * d[2]);
      d[3] = 255;
      return;
    case BlendMode::SelfMultiply:
      if (a == 0) return;
      d[0] = div255(unsigned{d[0]} * d[0]);
      d[1] = div255(unsigned{d[1]} * d[1]);
      d[2] = div255(unsigned{d[2]} * d[2]);
      d[3] = 255;
      return;
  }
  // Unknown modes draw nothing.
}

void Compositor::draw_overlay(const OverlayRect& item) {
  const std::int64_t fw = frame.width, fh = frame.height;
  std::int64_t x0 = 0, y0 = 0, x1 = fw, y1 = fh;
  if (item.rect) {
    const auto& r = *item.rect;
    x0 = std::clamp<std::int64_t>(std::max(r.x, 0), 0, fw);
    y0 = std::clamp<std::int64_t>(std::max(r.y, 0), 0, fh);
    x1 = std::clamp<std::int64_t>(sat_add_i32(r.x, r.width), 0, fw);
    y1 = std::clamp<std::int64_t>(sat_add_i32(r.y, r.height), 0, fh);
  }
  if (x1 <= x0 || y1 <= y0) return;
  const std::uint32_t c = pack_pixel(item.color);
  const unsigned a = item.color.a;
  if (item.mode == BlendMode::Alpha && a != 0 && a != 255) {
    // The colour's products are the same for every pixel: two pixels at a time in lanes.
    const blend::U16x8 ca = {static_cast<std::uint16_t>(item.color.r * a), static_cast<std::uint16_t>(item.color.g * a),
                             static_cast<std::uint16_t>(item.color.b * a), 0,
                             static_cast<std::uint16_t>(item.color.r * a), static_cast<std::uint16_t>(item.color.g * a),
                             static_cast<std::uint16_t>(item.color.b * a), 0};
    const blend::U16x8 ia = blend::U16x8{} + static_cast<std::uint16_t>(255 - a);
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* d = frame.row(static_cast<std::uint32_t>(y)) + x0 * 4;
      std::int64_t x = x0;
      for (; x + 2 <= x1; x += 2, d += 8) lanes::colour_blend2(d, ca, ia);
      if (x < x1) blend_pixel(d, c, item.mode);
    }
    return;
  }
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint8_t* d = frame.row(static_cast<std::uint32_t>(y)) + x0 * 4;
    for (std::int64_t x = x0; x < x1; ++x, d += 4) blend_pixel(d, c, item.mode);
  }
}

std::vector<DrawItem> Compositor::draw_list(std::span<const ExtraDraw> extras) const {
  std::vector<DrawItem> list;
  list.reserve(sprites.size() + overlays.size() + frame_fx.size() + extras.size());
  for (const auto& [id, s] : sprites) {
    if (s.visible) list.push_back({s.seq, s.priority, DrawItem::SpriteItem, id});
  }
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    if (overlays[i].visible) list.push_back({i, overlays[i].priority, DrawItem::OverlayItem, i});
  }
  for (std::size_t i = 0; i < frame_fx.size(); ++i) list.push_back({i, frame_fx[i].priority, DrawItem::FrameFxItem, i});
  for (std::size_t i = 0; i < extras.size(); ++i) list.push_back({i, extras[i].priority, DrawItem::ExtraItem, i});
  std::stable_sort(list.begin(), list.end(), [](const DrawItem& a, const DrawItem& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.seq < b.seq;
  });
  return list;
}

void Compositor::compose(std::span<const ExtraDraw> extras) {
  // 1. Background.
  {
    std::uint8_t* d = frame.pixels.data();
    const std::size_t n = frame.pixels.size() / 4;
    const std::uint8_t c[4] = {static_cast<std::uint8_t>(background), static_cast<std::uint8_t>(background >> 8),
                               static_cast<std::uint8_t>(background >> 16), static_cast<std::uint8_t>(background >> 24)};
    // One row by pixels, the others copied from it.
    const std::size_t row = std::min<std::size_t>(n, frame.width);
    for (std::size_t i = 0; i < row; ++i) std::memcpy(d + i * 4, c, 4);
    for (std::size_t i = row; i < n; i += row) std::memcpy(d + i * 4, d, std::min(row, n - i) * 4);
  }
  // 2. Shake offset.
  std::int32_t ox = shake.base_x, oy = shake.base_y;
  if (shake.active && shake.duration_ms != 0) {
    const float t = static_cast<float>(shake.elapsed_ms) * 0.001f;
    const float k = shake.decay ? 1.0f - std::min(1.0f, static_cast<float>(shake.elapsed_ms) /
                                                            static_cast<float>(shake.duration_ms))
                                : 1.0f;
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    const std::int32_t dx = round_sat<std::int32_t>(shake.amplitude_x * k * std::sin(two_pi * shake.frequency_x * t));
    const std::int32_t dy = round_sat<std::int32_t>(shake.amplitude_y * k * std::cos(two_pi * shake.frequency_y * t));
    ox = static_cast<std::int32_t>(static_cast<std::uint32_t>(ox) + static_cast<std::uint32_t>(dx));
    oy = static_cast<std::int32_t>(static_cast<std::uint32_t>(oy) + static_cast<std::uint32_t>(dy));
  }
  const float shake_x = static_cast<float>(ox), shake_y = static_cast<float>(oy);
  // 3-4. The draw list.
  for (const DrawItem& it : draw_list(extras)) {
    switch (it.kind) {
      case DrawItem::SpriteItem:
        if (auto s = sprites.find(static_cast<std::uint32_t>(it.ref)); s != sprites.end()) {
          draw_sprite(s->second, shake_x, shake_y);
        }
        break;
      case DrawItem::OverlayItem:
        draw_overlay(overlays[it.ref]);
        break;
      case DrawItem::FrameFxItem:
        apply_frame_fx(frame, frame_fx[it.ref]);
        break;
      case DrawItem::ExtraItem:
        if (extras[it.ref].draw) extras[it.ref].draw(*this);
        break;
    }
  }
  // 5. Fade.
  if (fade) {
    OverlayRect f;
    f.color = *fade;
    f.mode = BlendMode::Alpha;
    draw_overlay(f);
  }
}

void Compositor::draw_sprite(const Sprite& s, float shake_x, float shake_y) {
  // 1. Animation values.
  unsigned la = 255, lr = 255, lg = 255, lb = 255;
  float anim_x = 0, anim_y = 0, anim_scale = 1;
  std::uint32_t anim_rot = 0;
  if (s.animation) {
    const Rgba8 c = s.animation->colour();
    la = c.a, lr = c.r, lg = c.g, lb = c.b;
    anim_x = static_cast<float>(s.animation->offset_x());
    anim_y = static_cast<float>(s.animation->offset_y());
    anim_scale = s.animation->scale();
    anim_rot = s.animation->rotation();
  }
  // 2. Modulation.
  const unsigned mr = div255(lr * s.color.r), mg = div255(lg * s.color.g), mb = div255(lb * s.color.b);
  const unsigned ma = div255(la * s.color.a);
  if (la * s.color.a <= 127 && s.blend != BlendMode::Replace) return;
  // 3. Image.
  const SharedSurface& base = s.image();
  if (!base) return;
  std::optional<ImageSurface> processed;
  if (s.fx.kind != 0 || !s.tone.is_neutral()) {
    processed = apply_sprite_fx(*base, s.fx);
    if (!s.tone.is_neutral()) apply_sprite_tone(processed->pixels, s.tone);
  }
  const ImageSurface& img = processed ? *processed : *base;
  const std::uint32_t W = img.width, H = img.height;
  // 4. Source rectangle.
  if (W == 0 || H == 0 || img.pixels.size() / 4 / W < H) return;
  Region src{0, 0, W, H};
  if (s.src_clip) {
    src = clamp_rect(*s.src_clip, W, H);
    if (src.empty()) return;
  }
  const std::int64_t sx0 = src.x0, sy0 = src.y0;
  const std::int64_t w = src.x1 - src.x0, h = src.y1 - src.y0;
  // 5. Destination region.
  Region dst{0, 0, frame.width, frame.height};
  if (s.dst_clip) dst = clamp_rect(*s.dst_clip, frame.width, frame.height);
  if (dst.empty()) return;
  // 6. Scale.
  const float ex = anim_scale * s.scale_x, ey = anim_scale * s.scale_y;
  if (std::fabs(ex) < 1e-6f || std::fabs(ey) < 1e-6f) return;
  // 7. Position: shake + (animation offset + (origin + position)).
  float Px = anim_x + (s.origin_x + s.x);
  float Py = anim_y + (s.origin_y + s.y);
  if (s.shakes) {
    Px = shake_x + Px;
    Py = shake_y + Py;
  }
  // 8. Angle.
  const std::uint32_t steps = (anim_rot + static_cast<std::uint32_t>(s.rotation_steps)) & 511;
  const float theta = static_cast<float>(steps) * kStep + s.rotation_deg * 0.017453292f;
  const bool rotated = std::fabs(theta) >= 1e-6f;
  float sin_t, cos_t;
  if (std::fabs(s.rotation_deg) < 1e-6f) {
    sin_t = std::sin(static_cast<float>(steps) * kStep);
    cos_t = std::sin(static_cast<float>((steps + 128) & 511) * kStep);
  } else {
    sin_t = std::sin(theta);
    cos_t = std::cos(theta);
  }
  // 9. Pivot.
  float pvx = s.pivot_x, pvy = s.pivot_y;
  const bool unit_scale = std::fabs(ex - 1.0f) < 1e-6f && std::fabs(ey - 1.0f) < 1e-6f;
  if (!rotated && pvx == 0.0f && pvy == 0.0f && (std::fabs(ex - 1.0f) > 1e-6f || std::fabs(ey - 1.0f) > 1e-6f)) {
    pvx = static_cast<float>(w) / 2.0f;
    pvy = static_cast<float>(h) / 2.0f;
    Px += pvx;
    Py += pvy;
  }
  const bool modulated = !(mr == 255 && mg == 255 && mb == 255 && ma == 255);
  const std::uint8_t* ipx = img.pixels.data();
  auto put = [&](std::uint8_t* d, const std::uint8_t* sp) {
    if (!modulated) {
      if (s.blend == BlendMode::Alpha) {
        alpha_inline(d, sp);
        return;
      }
      blend_pixel(d, pack_pixel(sp[0], sp[1], sp[2], sp[3]), s.blend);
      return;
    }
    blend_pixel(d, pack_pixel(div255(sp[0] * mr), div255(sp[1] * mg), div255(sp[2] * mb), div255(sp[3] * ma)),
                s.blend);
  };
  // 10. Fast path.
  if (!rotated && unit_scale && !s.flip_x && !s.flip_y) {
    const std::int64_t x0 = round_sat<std::int32_t>(Px - pvx), y0 = round_sat<std::int32_t>(Py - pvy);
    const std::int64_t bx0 = std::max(x0, dst.x0), by0 = std::max(y0, dst.y0);
    const std::int64_t bx1 = std::min(x0 + w, dst.x1), by1 = std::min(y0 + h, dst.y1);
    if (bx1 <= bx0 || by1 <= by0) return;
    for (std::int64_t dy = by0; dy < by1; ++dy) {
      std::uint8_t* d = frame.pixels.data() + (static_cast<std::size_t>(dy) * frame.width + static_cast<std::size_t>(bx0)) * 4;
      const std::uint8_t* sp =
          ipx + (static_cast<std::size_t>(sy0 + dy - y0) * W + static_cast<std::size_t>(sx0 + bx0 - x0)) * 4;
      const std::int64_t n = bx1 - bx0;
      if (!modulated && s.blend == BlendMode::Alpha) {
        // Runs of opaque pixels are copied and runs of clear ones skipped; the rest is blended.
        std::int64_t i = 0;
        while (i < n) {
          const std::uint8_t a = sp[i * 4 + 3];
          std::int64_t j = i + 1;
          if (a == 255) {
            // Eight pixels at a time, then two: all their alpha bytes 255.
            constexpr std::uint64_t kAlphas = 0xFF000000FF000000ull;
            while (j + 8 <= n) {
              std::uint64_t q[4];
              std::memcpy(q, sp + j * 4, 32);
              if ((q[0] & q[1] & q[2] & q[3] & kAlphas) != kAlphas) break;
              j += 8;
            }
            while (j + 2 <= n) {
              std::uint64_t two;
              std::memcpy(&two, sp + j * 4, 8);
              if ((two & kAlphas) != kAlphas) break;
              j += 2;
            }
            while (j < n && sp[j * 4 + 3] == 255) ++j;
            std::memcpy(d + i * 4, sp + i * 4, static_cast<std::size_t>(j - i) * 4);
          } else if (a == 0) {
            // Eight pixels at a time while all their alpha bytes are 0.
            constexpr std::uint64_t kAlphas = 0xFF000000FF000000ull;
            while (j + 8 <= n) {
              std::uint64_t q[4];
              std::memcpy(q, sp + j * 4, 32);
              if (((q[0] | q[1] | q[2] | q[3]) & kAlphas) != 0) break;
              j += 8;
            }
            while (j < n && sp[j * 4 + 3] == 0) ++j;
          } else {
            // Partly clear pixels two at a time (the lane blend gives every alpha's result),
            // until the next pair starts with a clear or opaque pixel.
            j = i;
            while (j + 2 <= n) {
              lanes::alpha_blend2(d + j * 4, sp + j * 4);
              j += 2;
              if (j < n && (sp[j * 4 + 3] == 0 || sp[j * 4 + 3] == 255)) break;
            }
            if (j == i) {
              alpha_inline(d + i * 4, sp + i * 4);
              j = i + 1;
            }
          }
          i = j;
        }
      } else {
        for (std::int64_t i = 0; i < n; ++i, d += 4, sp += 4) put(d, sp);
      }
    }
    return;
  }
  // 11. Transformed path.
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  const float corners[4][2] = {{0, 0}, {fw, 0}, {0, fh}, {fw, fh}};
  for (const auto& c : corners) {
    const float u = (c[0] - pvx) * ex, v = (c[1] - pvy) * ey;
    const float X = u * cos_t - v * sin_t + Px;
    const float Y = u * sin_t + v * cos_t + Py;
    min_x = std::min(min_x, X), max_x = std::max(max_x, X);
    min_y = std::min(min_y, Y), max_y = std::max(max_y, Y);
  }
  const std::int64_t bx0 = std::max<std::int64_t>(saturate_cast<std::int32_t>(std::floor(min_x)), dst.x0);
  const std::int64_t by0 = std::max<std::int64_t>(saturate_cast<std::int32_t>(std::floor(min_y)), dst.y0);
  const std::int64_t bx1 = std::min<std::int64_t>(saturate_cast<std::int32_t>(std::ceil(max_x)), dst.x1);
  const std::int64_t by1 = std::min<std::int64_t>(saturate_cast<std::int32_t>(std::ceil(max_y)), dst.y1);
  if (bx1 <= bx0 || by1 <= by0) return;
  // Of fx = (ddx cos + ddy sin) / ex + pvx and fy = (ddy cos - ddx sin) / ey + pvy only the floors
  // and the tests against 0 and the source size are used. Four lanes at a time take them from
  // products instead of quotients, with a check that falls back to the division wherever the
  // products could give another result.
  //
  // With rx = fl(1 / ex), per column Ax = fl(fl(ddx cos) rx), per row By = fl(fl(ddy sin) rx), two
  // constants PL = fl(pvx + K - T) and PH = fl(pvx + K + T) (K an integer, T below), the lanes
  // compute lo = fl(Ax + fl(By + PL)) and hi = fl(Ax + fl(By + PH)); fy the same way from
  // ry = fl(1 / ey), Ay = fl(fl(ddx sin) ry), Cy = fl(fl(ddy cos) ry) and lo = fl(fl(Cy + PL) - Ay).
  //
  // Bound. Let u = 2^-24, Z = (ddx cos + ddy sin) / ex + pvx with the two f32 products as computed,
  // M a bound of (|ddx cos| + |ddy sin|) / |ex| over the box, P = |pvx| + K + 1. The formula's fx
  // rounds the sum, the quotient and the sum with pvx: |fx - Z| <= u (3.01 M + |pvx|). The lanes
  // round 1 / ex and the two products (2.01 u of each term), PL, the two sums (each at most M + P):
  // |lo - (Z + K - T)| <= u (2.01 M + 1.01 P + 2.01 (M + P)). Together E = |lo - (fx + K - T)|
  // < u (7.1 M + 4.1 P), and the same for hi. Take T = u (7.5 M + 4.5 P) + eta > E + eta. If
  // floor(lo) = floor(hi) = j, then fx + K lies in (j + eta, j + 1 - eta): floor(fx) = j - K, so
  // fx >= 0 and fx < fw (0 and fw integers) are j >= K and j < K + w. Flipped, fl(fw - fx) moves
  // by at most u (fw + |fx|) from fw - fx, which lies in (w - 1 - floor(fx), w - floor(fx)) at
  // least eta from its ends: with eta = 2u (fw + M + P) its floor is w - 1 - floor(fx).
  // K >= M + |pvx| + 2 keeps every lo and hi above 0, where truncation is the floor, and K < 2^21
  // keeps them below 2^22, where integers are exact. M comes from
  // the box's largest |ddx| and |ddy| (at its ends: they are monotone in dx and dy). Lanes where
  // the floors differ (at most 2T of the values) and sprites where the bounds fail (a huge offset
  // or a tiny scale) go through the division.
  std::vector<float> col_cos(static_cast<std::size_t>(bx1 - bx0)), col_sin(col_cos.size());
  std::vector<float> col_ax(col_cos.size()), col_ay(col_cos.size());
  const float rx = 1.0f / ex, ry = 1.0f / ey;
  for (std::int64_t dx = bx0; dx < bx1; ++dx) {
    const float ddx = static_cast<float>(dx) + 0.5f - Px;
    const std::size_t k = static_cast<std::size_t>(dx - bx0);
    col_cos[k] = ddx * cos_t, col_sin[k] = ddx * sin_t;
    col_ax[k] = col_cos[k] * rx, col_ay[k] = col_sin[k] * ry;
  }
  const auto absd = [](float v) { return static_cast<double>(std::fabs(v)); };
  const double d_x = std::max(absd(static_cast<float>(bx0) + 0.5f - Px), absd(static_cast<float>(bx1 - 1) + 0.5f - Px));
  const double d_y = std::max(absd(static_cast<float>(by0) + 0.5f - Py), absd(static_cast<float>(by1 - 1) + 0.5f - Py));
  const bool flip_x = s.flip_x, flip_y = s.flip_y;
  // The offset K, the constants PL and PH and whether the products can be used, per axis.
  struct Axis {
    float pl = 0, ph = 0;
    std::int32_t k = 0;
    bool usable = false;
  };
  const auto axis = [&](float r, float pv, float size, bool flip) {
    Axis a;
    const double m = (d_x + d_y) * absd(r) * (1 + 0x1p-20);
    const double k = std::ceil(m + absd(pv) + 2);
    const double p = absd(pv) + k + 1;
    const double t = 0x1p-24 * (7.5 * m + 4.5 * p) + (flip ? 0x1p-23 * (size + m + p) : 0.0);
    // NaN bounds fail every comparison.
    a.usable = t < 0.25 && k < 0x1p21 && size < 0x1p21;
    if (!a.usable) return a;
    a.k = static_cast<std::int32_t>(k);
    a.pl = static_cast<float>(static_cast<double>(pv) + (k - t));
    a.ph = static_cast<float>(static_cast<double>(pv) + (k + t));
    return a;
  };
  const Axis ax = axis(rx, pvx, fw, flip_x), ay = axis(ry, pvy, fh, flip_y);
  const bool divide = !(ax.usable && ay.usable);
  const std::size_t bw = col_cos.size();
  const float* __restrict cc = col_cos.data();
  const float* __restrict cs = col_sin.data();
  const float* __restrict cax = col_ax.data();
  const float* __restrict cay = col_ay.data();
  const BlendMode mode = s.blend;
  const bool alpha_fast = !modulated && mode == BlendMode::Alpha;
  const std::int32_t wl = static_cast<std::int32_t>(w - 1), hl = static_cast<std::int32_t>(h - 1);
  const std::uint8_t* origin = ipx + (static_cast<std::size_t>(sy0) * W + static_cast<std::size_t>(sx0)) * 4;
  const std::size_t stride = std::size_t{W} * 4;
  // Four lanes at a time give each pixel's offset from `origin` as one int32 (row * W + col):
  // images of up to 2^31 pixels; larger ones go pixel by pixel.
  const bool in_lanes = std::uint64_t{W} * H < (std::uint64_t{1} << 31);
  const bool small_index = W < 32768 && h < 32768;
  // One pixel, with the division.
  const auto one = [&](std::uint8_t* d, std::size_t k, float ddy_sin, float ddy_cos) {
    const float fx = (cc[k] + ddy_sin) / ex + pvx;
    const float fy = (ddy_cos - cs[k]) / ey + pvy;
    if (!(fx >= 0.0f && fx < fw && fy >= 0.0f && fy < fh)) return;
    const std::int32_t col = std::min<std::int32_t>(static_cast<std::int32_t>(flip_x ? fw - fx : fx), wl);
    const std::int32_t row = std::min<std::int32_t>(static_cast<std::int32_t>(flip_y ? fh - fy : fy), hl);
    const std::uint8_t* sp = origin + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(col) * 4;
    if (alpha_fast) {
      alpha_inline(d + k * 4, sp);
    } else {
      put(d + k * 4, sp);
    }
  };
  // Per row, a run of columns [first, end) whose pixels all lie inside the source, where the lanes
  // need no inside test. Along a row fx and fy are monotone in the column (every f32 step is),
  // so each of the four tests holds on a prefix or a suffix of the row, and the run is proved by
  // the formula at its two ends. It is guessed from the real-valued line at least one source pixel
  // clear of the edges (the f32 values stay within T < 1/4 of it), then checked.
  const std::size_t rows = static_cast<std::size_t>(by1 - by0);
  std::vector<std::int32_t> run(divide ? 0 : 2 * rows);
  const auto inside_at = [&](std::size_t k, float ddy_sin, float ddy_cos) {
    const float fx = (cc[k] + ddy_sin) / ex + pvx;
    const float fy = (ddy_cos - cs[k]) / ey + pvy;
    return fx >= 0.0f && fx < fw && fy >= 0.0f && fy < fh;
  };
  for (std::size_t i = 0; i < run.size() / 2; ++i) {
    const float ddy = static_cast<float>(by0 + static_cast<std::int64_t>(i)) + 0.5f - Py;
    const double c = cos_t, sn = sin_t, x0 = static_cast<double>(bx0) + 0.5 - static_cast<double>(Px);
    const double vx = (x0 * c + ddy * sn) / ex + pvx, sx = c / ex;
    const double vy = (ddy * c - x0 * sn) / ey + pvy, sy = -sn / ey;
    double a = 0, b = static_cast<double>(bw) - 1;
    const auto limit = [&](double v0, double slope, double hi) {
      if (slope == 0) {
        if (!(v0 >= 1 && v0 <= hi)) a = 1, b = 0;
        return;
      }
      const double k1 = (1 - v0) / slope, k2 = (hi - v0) / slope;
      a = std::max(a, std::min(k1, k2)), b = std::min(b, std::max(k1, k2));
    };
    limit(vx, sx, static_cast<double>(fw) - 1);
    limit(vy, sy, static_cast<double>(fh) - 1);
    std::int32_t first = 0, end = 0;
    if (a <= b && b - a >= 3) {
      first = static_cast<std::int32_t>(std::ceil(a)) + 1, end = static_cast<std::int32_t>(std::floor(b));
      const float ds = ddy * sin_t, dc = ddy * cos_t;
      if (first >= end || !inside_at(static_cast<std::size_t>(first), ds, dc) ||
          !inside_at(static_cast<std::size_t>(end - 1), ds, dc)) {
        first = end = 0;
      }
    }
    run[2 * i] = first, run[2 * i + 1] = end;
  }
  struct View {
    const float *cc, *cs, *cax, *cay;
    const std::int32_t* run;
    std::uint8_t* frame;
    std::size_t frame_w;
    float ex, ey, pvx, pvy, fw, fh, sin_t, cos_t, Py, rx, ry;
    Axis ax, ay;
    std::int64_t by0, by1, bx0;
    std::size_t bw;
    std::int32_t wl, hl;
    std::uint32_t W;
    bool divide, small_index, in_lanes;
    const std::uint8_t* origin;
  };
  const View view{cc, cs, cax, cay, run.empty() ? nullptr : run.data(), frame.pixels.data(), frame.width,
                  ex, ey, pvx, pvy, fw, fh, sin_t, cos_t, Py, rx, ry, ax, ay, by0, by1, bx0, bw, wl, hl, W,
                  divide, small_index, in_lanes, origin};
  // The box is drawn in strips of columns, each from top to bottom: the source pixels a strip
  // reads stay in the cache from one row to the next (a rotated row crosses many source rows).
  // Every destination pixel is written once, so the order does not change the result.
  constexpr std::size_t kStrip = 64;
  const auto draw = [&](auto flip_xc, auto flip_yc, auto alpha_c, auto fast_c) {
    // A copy of what the loops read: locals that no store through a pixel pointer can alias, so
    // they stay in registers.
    const View v = view;
    // Constant where given as std::integral_constant.
    const bool mirror_x = flip_xc, mirror_y = flip_yc;
    constexpr bool kAlpha = decltype(alpha_c)::value;
    // No flips, the products usable, coordinates and offsets in 16-bit lanes, four lanes at a
    // time: known here.
    constexpr bool kFast = decltype(fast_c)::value;
    const bool divide_all = kFast ? false : v.divide, small = kFast ? true : v.small_index;
    const bool lanes_ok = kFast ? true : v.in_lanes;
    // Loop constants as locals, so that they stay in registers.
    const F4 exv = F4{} + v.ex, eyv = F4{} + v.ey, pvxv = F4{} + v.pvx, pvyv = F4{} + v.pvy;
    const F4 fwv = F4{} + v.fw, fhv = F4{} + v.fh, zero = F4{};
    const I4 wlv = I4{} + v.wl, hlv = I4{} + v.hl;
    // j - K, or w - 1 - (j - K) flipped.
    const I4 col_base = I4{} + (mirror_x ? v.wl + v.ax.k : -v.ax.k), row_base = I4{} + (mirror_y ? v.hl + v.ay.k : -v.ay.k);
    // j inside [K, K + w): j > K - 1 and K + w > j.
    const I4 kx_lo = I4{} + (v.ax.k - 1), ky_lo = I4{} + (v.ay.k - 1);
    const I4 kx_hi = I4{} + (v.ax.k + v.wl + 1), ky_hi = I4{} + (v.ay.k + v.hl + 1);
    const std::int32_t width = static_cast<std::int32_t>(v.W);
    const std::uint8_t* const base_px = v.origin;
    const lanes::IndexClamp clamp = lanes::index_clamp(v.hl, v.wl, width);
    // For the eight-pixel steps (no flips): K and the last column and row in 16-bit lanes.
    const lanes::S16 kx16 = lanes::s16_splat(static_cast<std::int16_t>(kFast ? v.ax.k : 0));
    const lanes::S16 ky16 = lanes::s16_splat(static_cast<std::int16_t>(kFast ? v.ay.k : 0));
    const lanes::S16 wl16 = lanes::s16_splat(static_cast<std::int16_t>(kFast ? v.wl : 0));
    const lanes::S16 hl16 = lanes::s16_splat(static_cast<std::int16_t>(kFast ? v.hl : 0));
    for (std::size_t s0 = 0; s0 < v.bw; s0 += kStrip) {
      const std::size_t s1 = std::min(v.bw, s0 + kStrip);
      for (std::int64_t dy = v.by0; dy < v.by1; ++dy) {
        const float ddy = static_cast<float>(dy) + 0.5f - v.Py;
        const float ddy_sin = ddy * v.sin_t, ddy_cos = ddy * v.cos_t;
        const float by = ddy_sin * v.rx, cy = ddy_cos * v.ry;
        const F4 bl = F4{} + (by + v.ax.pl), bh = F4{} + (by + v.ax.ph);
        const F4 cl = F4{} + (cy + v.ay.pl), ch = F4{} + (cy + v.ay.ph);
        std::uint8_t* d = v.frame + (static_cast<std::size_t>(dy) * v.frame_w + static_cast<std::size_t>(v.bx0)) * 4;
        // Four pixels from column k; all inside the source where all_in_c says so.
        const auto group = [&](std::size_t k, auto all_in_c) {
          constexpr bool kAllIn = decltype(all_in_c)::value;
          I4 col, row, inside = I4{} - 1;
          bool exact = false;
          if (!divide_all) {
            const F4 a = lanes::f4_load(v.cax + k), b = lanes::f4_load(v.cay + k);
            const I4 jx = lanes::truncate(a + bl), jy = lanes::truncate(cl - b);
            exact = lanes::all_lanes((jx == lanes::truncate(a + bh)) & (jy == lanes::truncate(ch - b)));
            if (exact) {
              if (!kAllIn) inside = (jx > kx_lo) & (kx_hi > jx) & (jy > ky_lo) & (ky_hi > jy);
              col = mirror_x ? col_base - jx : jx + col_base;
              row = mirror_y ? row_base - jy : jy + row_base;
            }
          }
          if (!exact) {
            const F4 fx = (lanes::f4_load(v.cc + k) + ddy_sin) / exv + pvxv;
            const F4 fy = (ddy_cos - lanes::f4_load(v.cs + k)) / eyv + pvyv;
            if (!kAllIn) inside = (fx >= zero) & (fx < fwv) & (fy >= zero) & (fy < fhv);
            // Inside the source both coordinates are >= 0 (and fw - fx > 0 for fx < fw), so
            // truncation is the floor, and below fw unless flipped. Outside lanes are masked.
            col = lanes::truncate_any(mirror_x ? fwv - fx : fx);
            row = lanes::truncate_any(mirror_y ? fhv - fy : fy);
            if (mirror_x) col = col > wlv ? wlv : col;
            if (mirror_y) row = row > hlv ? hlv : row;
          }
          I4 index;
          if (kAllIn) {
            // Clamped all the same, so that no read leaves the source.
            index = small ? lanes::index2d_clamped(row, col, clamp)
                          : lanes::clamp_i4(row, hlv) * width + lanes::clamp_i4(col, wlv);
          } else {
            // Outside lanes read the pixel at the origin.
            const I4 r = row & inside, c = col & inside;
            index = small ? lanes::index2d_small(r, c, width) : r * width + c;
          }
          std::uint8_t* dq = d + k * 4;
          if constexpr (kAlpha) {
            // Outside pixels are gathered from the origin and cleared: a clear pixel leaves the
            // destination as it is. Four opaque pixels are copied, four clear ones skipped.
            I4 px = lanes::gather4(base_px, index);
            if (!kAllIn) px &= inside;
            if (lanes::alpha_all_opaque4(px)) {
              std::memcpy(dq, &px, 16);
            } else if (!lanes::alpha_all_clear4(px)) {
              lanes::alpha_blend4(dq, px);
            }
          } else {
            for (int l = 0; l < 4; ++l) {
              if (inside[l]) put(dq + l * 4, base_px + static_cast<std::size_t>(index[l]) * 4);
            }
          }
        };
        const std::size_t run_first = !v.run ? 0 : static_cast<std::size_t>(v.run[2 * static_cast<std::size_t>(dy - v.by0)]);
        const std::size_t run_end = !v.run ? 0 : static_cast<std::size_t>(v.run[2 * static_cast<std::size_t>(dy - v.by0) + 1]);
        // Eight pixels inside the source, with the products exact for all: one check of each
        // kind for the eight, else two groups of four.
        const auto group8 = [&](std::size_t k) {
          const F4 a0 = lanes::f4_load(v.cax + k), a1 = lanes::f4_load(v.cax + k + 4);
          const F4 b0 = lanes::f4_load(v.cay + k), b1 = lanes::f4_load(v.cay + k + 4);
          // Inside the run every lo and hi lies in (0, K + w], below 2^15 here: the eight floors
          // fit 16-bit lanes.
          const lanes::S16 jx = lanes::narrow_s16(lanes::truncate(a0 + bl), lanes::truncate(a1 + bl));
          const lanes::S16 jy = lanes::narrow_s16(lanes::truncate(cl - b0), lanes::truncate(cl - b1));
          if (!lanes::all_equal_s16(jx, lanes::narrow_s16(lanes::truncate(a0 + bh), lanes::truncate(a1 + bh)), jy,
                                    lanes::narrow_s16(lanes::truncate(ch - b0), lanes::truncate(ch - b1)))) {
            group(k, std::true_type{});
            group(k + 4, std::true_type{});
            return;
          }
          I4 at0, at1;
          lanes::index8_clamped(lanes::sub_s16(jx, kx16), lanes::sub_s16(jy, ky16), wl16, hl16, clamp, at0, at1);
          const I4 px0 = lanes::gather4(base_px, at0);
          const I4 px1 = lanes::gather4(base_px, at1);
          std::uint8_t* dq = d + k * 4;
          if (lanes::alpha_all_opaque8(px0, px1)) {
            std::memcpy(dq, &px0, 16);
            std::memcpy(dq + 16, &px1, 16);
            return;
          }
          if (lanes::alpha_all_clear8(px0, px1)) return;
          for (const I4 px : {px0, px1}) {
            if (lanes::alpha_all_opaque4(px)) {
              std::memcpy(dq, &px, 16);
            } else if (!lanes::alpha_all_clear4(px)) {
              lanes::alpha_blend4(dq, px);
            }
            dq += 16;
          }
        };
        std::size_t k = s0;
        for (; lanes_ok && k + 4 <= s1; k += 4) {
          if constexpr (kAlpha && kFast) {
            if (k >= run_first && k + 8 <= run_end && k + 8 <= s1) {
              // Eight at a time to the end of the run or the strip.
              const std::size_t e = std::min(run_end, s1);
              do {
                group8(k);
                k += 8;
              } while (k + 8 <= e);
              k -= 4;
              continue;
            }
          }
          if (k >= run_first && k + 4 <= run_end) {
            group(k, std::true_type{});
          } else {
            group(k, std::false_type{});
          }
        }
        for (; k < s1; ++k) one(d, k, ddy_sin, ddy_cos);
      }
    }
  };
  using No = std::false_type;
  using Yes = std::true_type;
  const bool packed16 = !divide && ax.k + w < 32767 && ay.k + h < 32767;
  if (alpha_fast && !flip_x && !flip_y && packed16 && small_index && in_lanes) {
    // The common case is compiled on its own; the others share one form with their settings as
    // they come.
    draw(No{}, No{}, Yes{}, Yes{});
  } else if (alpha_fast) {
    draw(flip_x, flip_y, Yes{}, No{});
  } else {
    draw(flip_x, flip_y, No{}, No{});
  }
}

}  // namespace quibrel::gfx
