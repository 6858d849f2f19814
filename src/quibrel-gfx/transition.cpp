#include "quibrel-gfx/transition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "quibrel-gfx/compositor.h"
#include "quibrel-gfx/filters.h"

namespace quibrel::gfx {

namespace {

// (s * weight + d * (255 - weight) + 127) / 255; the sum is at most 65152, where
// (t + 1 + (t >> 8)) >> 8 equals t / 255 exactly.
inline std::uint8_t mix(unsigned s, unsigned d, unsigned weight) {
  const unsigned t = s * weight + d * (255 - weight) + 127;
  return static_cast<std::uint8_t>((t + 1 + (t >> 8)) >> 8);
}

// Source column of each destination column, nearest neighbour with 64-bit products.
std::vector<std::uint32_t> column_map(std::uint32_t src_w, std::uint32_t dst_w) {
  std::vector<std::uint32_t> m(dst_w);
  for (std::uint32_t j = 0; j < dst_w; ++j) m[j] = static_cast<std::uint32_t>(std::uint64_t{j} * src_w / dst_w);
  return m;
}

}  // namespace

float Transition::progress() const noexcept {
  if (duration_ms == 0) return 1.0f;
  return std::min(1.0f, static_cast<float>(elapsed_ms) / static_cast<float>(duration_ms));
}

std::uint8_t Transition::old_weight() const noexcept {
  const float f = std::clamp((1.0f - progress()) * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(f);
}

void transition_blend(Framebuffer& dst, const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h,
                      std::uint8_t weight) {
  if (weight == 0 || dst.width == 0 || dst.height == 0 || src_w == 0 || src_h == 0 || src == nullptr) return;
  const std::uint32_t w = dst.width, h = dst.height;
  if (weight == 255 && src_w == w && src_h == h) {
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      std::memcpy(&dst.pixels[i * 4], src + i * 4, 3);
      dst.pixels[i * 4 + 3] = 255;
    }
    return;
  }
  if (src_w == w && src_h == h) {
    // Same size: one straight pass over the bytes (alpha bytes become 255).
    std::uint8_t* __restrict d = dst.pixels.data();
    const std::uint8_t* __restrict s = src;
    const std::size_t n = std::size_t{w} * h * 4;
    const unsigned wt = weight, iw = 255u - weight;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned t = s[i] * wt + d[i] * iw + 127;
      d[i] = static_cast<std::uint8_t>((t + 1 + (t >> 8)) >> 8);
    }
    for (std::size_t i = 3; i < n; i += 4) d[i] = 255;
    return;
  }
  const std::vector<std::uint32_t> cols = column_map(src_w, w);
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint32_t sy = static_cast<std::uint32_t>(std::uint64_t{src_h} * i / h);
    const std::uint8_t* srow = src + std::size_t{sy} * src_w * 4;
    std::uint8_t* d = dst.pixels.data() + std::size_t{i} * w * 4;
    for (std::uint32_t j = 0; j < w; ++j, d += 4) {
      const std::uint8_t* s = srow + std::size_t{cols[j]} * 4;
      if (weight == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else {
        d[0] = mix(s[0], d[0], weight);
        d[1] = mix(s[1], d[1], weight);
        d[2] = mix(s[2], d[2], weight);
      }
      d[3] = 255;
    }
  }
}

void Transition::step(Compositor& comp) {
  Framebuffer& fb = comp.frame;
  const std::uint32_t W = fb.width, H = fb.height;
  if (W == 0 || H == 0) return;
  if (fb.pixels.size() / 4 / W < H) return;
  // A hand-made old frame or mask whose buffer does not match its size is treated as empty.
  if (old.width != 0 && old.pixels.size() / 4 / old.width < old.height) old = Framebuffer();
  if (mask && mask->width != 0 && mask->pixels.size() / 4 / mask->width < mask->height) mask.reset();
  const float c = progress();
  const std::uint8_t f = old_weight();
  switch (static_cast<TransitionKind>(kind)) {
    case TransitionKind::Blur:
      if (blur_pending > 0) {
        const std::uint32_t passes = std::min<std::uint32_t>(blur_pending, 4);
        blur_pending = 0;
        for (std::uint32_t k = 0; k < passes; ++k) blur(old.pixels, old.width, old.height);
      }
      [[fallthrough]];
    case TransitionKind::CrossFade:
      transition_blend(fb, old.pixels.data(), old.width, old.height, f);
      return;
    case TransitionKind::ShrinkingBox: {
      const std::uint32_t l = static_cast<std::uint32_t>(static_cast<float>(W) * (1.0f - c));
      const std::uint64_t hl = std::uint64_t{H} * l;
      const std::uint32_t b = static_cast<std::uint32_t>(std::min<std::uint64_t>(hl, 0xFFFFFFFFu) / W);
      if (l == 0 || hl < W) return;
      const std::uint32_t x0 = (W - l) / 2, y0 = (H - b) / 2;
      for (std::uint32_t y = y0; y < y0 + b && y < H; ++y) {
        if (y >= old.height) break;
        for (std::uint32_t x = x0; x < x0 + l && x < W; ++x) {
          if (x >= old.width) break;
          std::uint8_t* d = fb.pixels.data() + (std::size_t{y} * W + x) * 4;
          const std::uint8_t* s = old.pixels.data() + (std::size_t{y} * old.width + x) * 4;
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        }
      }
      return;
    }
    case TransitionKind::WhiteOut: {
      const unsigned hv = static_cast<unsigned>(c * 255.0f);
      if (hv == 0) return;
      std::uint8_t* d = fb.pixels.data();
      const std::size_t n = std::size_t{W} * H * 4;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = mix(255, d[i], hv);
        d[i] = (i & 3) == 3 ? std::uint8_t{255} : v;
      }
      return;
    }
    case TransitionKind::Mosaic: {
      if (c > 0.5f && !captured) {
        old = fb;
        captured = true;
      }
      const float s = std::clamp(std::sin(c * std::numbers::pi_v<float>), 0.0f, 1.0f);
      const unsigned l = static_cast<unsigned>((1.0f - s) * 255.0f);
      const unsigned half = (256 - l) / 2;
      std::vector<std::uint8_t> pic = old.pixels;
      if (half > 0) mosaic(pic, old.width, old.height, half + 1);
      transition_blend(fb, pic.data(), old.width, old.height, 255);
      return;
    }
    case TransitionKind::Rule: {
      const unsigned m = std::min<unsigned>(f + 31u, 255u);
      if (old.width == 0 || old.height == 0) return;
      const std::vector<std::uint32_t> ocols = column_map(old.width, W);
      const bool has_mask = mask && mask->width != 0 && mask->height != 0;
      std::vector<std::uint32_t> mcols;
      if (has_mask) mcols = column_map(mask->width, W);
      for (std::uint32_t i = 0; i < H; ++i) {
        const std::uint32_t oy = static_cast<std::uint32_t>(std::uint64_t{old.height} * i / H);
        const std::uint8_t* orow = old.pixels.data() + std::size_t{oy} * old.width * 4;
        const std::uint8_t* mrow = nullptr;
        if (has_mask) {
          const std::uint32_t my = static_cast<std::uint32_t>(std::uint64_t{mask->height} * i / H);
          mrow = mask->pixels.data() + std::size_t{my} * mask->width * 4;
        }
        std::uint8_t* d = fb.pixels.data() + std::size_t{i} * W * 4;
        for (std::uint32_t j = 0; j < W; ++j, d += 4) {
          const std::uint8_t* o = orow + std::size_t{ocols[j]} * 4;
          unsigned v;
          if (has_mask) {
            v = mrow[std::size_t{mcols[j]} * 4 + 2];
          } else {
            v = W < 2 ? 0u : static_cast<std::uint8_t>(std::uint64_t{j} * 255 / (W - 1));
          }
          if (v >= m) continue;
          unsigned g;
          if (v < f) {
            if (has_mask) {
              d[0] = o[0], d[1] = o[1], d[2] = o[2], d[3] = 255;
              continue;
            }
            g = 255;
          } else {
            g = (m - v) * 8;
          }
          d[0] = mix(o[0], d[0], g);
          d[1] = mix(o[1], d[1], g);
          d[2] = mix(o[2], d[2], g);
          d[3] = 255;
        }
      }
      return;
    }
  }
}

}  // namespace quibrel::gfx
