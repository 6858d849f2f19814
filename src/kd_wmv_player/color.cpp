#include "kd_wmv_player/color.h"

#include <algorithm>

namespace quibrel::wmv {

YuvFrame YuvFrame::make(uint32_t width, uint32_t height) {
  YuvFrame f;
  f.width = width;
  f.height = height;
  const size_t n = size_t(width) * height;
  f.y.assign(n, 16);
  f.u.assign(n / 4, 128);
  f.v.assign(n / 4, 128);
  return f;
}

namespace {

inline uint8_t clamp8(int32_t v) {
  v >>= 8;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct Coefs {
  int32_t rv, gu, gv, bu;
};

// Per-sample terms of one coefficient set and a clamp table for the shifted sums, which lie
// within -204 .. 546 (the brightest blue: (298 * 255 - 4640 + 541 * 127) >> 8).
constexpr int kClipOffset = 512;
struct Tables {
  int32_t luma[256];
  int32_t rv[256], gu[256], gv[256], bu[256];
  uint8_t clip[1536];
  explicit Tables(const Coefs& k) {
    for (int32_t i = 0; i < 256; ++i) {
      luma[i] = 298 * std::max<int32_t>(i, 16) - 4640;
      rv[i] = k.rv * (i - 128);
      gu[i] = k.gu * (i - 128);
      gv[i] = k.gv * (i - 128);
      bu[i] = k.bu * (i - 128);
    }
    for (int32_t i = 0; i < 1536; ++i) {
      const int32_t v = i - kClipOffset;
      clip[i] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
};

const Tables& tables_for(uint32_t height) {
  static const Tables bt601(Coefs{409, -100, -208, 516});
  static const Tables bt709(Coefs{459, -55, -136, 541});
  return height <= 576 ? bt601 : bt709;
}

}  // namespace

std::vector<uint8_t> yuv420_to_rgba_scaled(const YuvFrame& f, uint32_t out_width, uint32_t out_height) {
  std::vector<uint8_t> out;
  if (out_width == 0 || out_height == 0) return out;
  out.resize(size_t(out_width) * out_height * 4);
  const Coefs k = f.height <= 576 ? Coefs{409, -100, -208, 516} : Coefs{459, -55, -136, 541};
  const size_t cstride = f.width / 2;
  // Source columns, shared by every row.
  std::vector<uint32_t> sxs(out_width);
  for (uint32_t c = 0; c < out_width; ++c) sxs[c] = uint32_t((uint64_t(c) * f.width) / out_width);
  const bool same_width = out_width == f.width;
  uint8_t* o = out.data();
  for (uint32_t r = 0; r < out_height; ++r) {
    const uint64_t sy = (uint64_t(r) * f.height) / out_height;
    const uint64_t yrow = sy * f.width;
    const uint64_t crow = (sy / 2) * cstride;
    const bool fast = same_width && (f.width % 2 == 0) && yrow + f.width <= f.y.size() &&
                      crow + cstride <= f.u.size() && crow + cstride <= f.v.size();
    if (fast) {
      const Tables& t = tables_for(f.height);
      const uint8_t* yp = f.y.data() + yrow;
      const uint8_t* up = f.u.data() + crow;
      const uint8_t* vp = f.v.data() + crow;
      const uint8_t* clip = t.clip + kClipOffset;
      for (uint32_t c = 0; c < out_width; c += 2) {
        const uint8_t u = up[c >> 1], v = vp[c >> 1];
        const int32_t dr = t.rv[v], dg = t.gu[u] + t.gv[v], db = t.bu[u];
        for (uint32_t j = 0; j < 2; ++j) {
          const int32_t l = t.luma[yp[c + j]];
          o[0] = clip[(l + dr) >> 8];
          o[1] = clip[(l + dg) >> 8];
          o[2] = clip[(l + db) >> 8];
          o[3] = 255;
          o += 4;
        }
      }
      continue;
    }
    for (uint32_t c = 0; c < out_width; ++c) {
      const uint64_t sx = sxs[c];
      const uint64_t yi = yrow + sx;
      const int32_t l = yi < f.y.size() ? 298 * std::max<int32_t>(f.y[yi], 16) - 4640 : 128;
      const uint64_t ci = crow + sx / 2;
      const int32_t u = ci < f.u.size() ? f.u[ci] - 128 : 0;
      const int32_t v = ci < f.v.size() ? f.v[ci] - 128 : 0;
      o[0] = clamp8(l + k.rv * v);
      o[1] = clamp8(l + k.gu * u + k.gv * v);
      o[2] = clamp8(l + k.bu * u);
      o[3] = 255;
      o += 4;
    }
  }
  return out;
}

}  // namespace quibrel::wmv
