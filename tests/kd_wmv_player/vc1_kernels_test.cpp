// The VC-1 vector kernels against plain scalar forms of the same formulas: the 8x8, 8x4, 4x8 and
// 4x4 inverse transforms, the block writes, the loop filter (one edge and whole pictures), bicubic and bilinear prediction, the averaging of
// B macroblocks and the AC symbol table. The
// inputs cover edge blocks, saturation, odd sizes and both rounding modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "kd_wmv_player/decoder.h"

namespace quibrel::wmv {
namespace {

// ---- Scalar forms ----

int32_t sh(uint32_t v, int n) { return int32_t(v) >> n; }

void ref_t8(const int32_t* in, int step, int32_t* out, int ostep, uint32_t r, int n, uint32_t extra) {
  uint32_t s[8];
  for (int k = 0; k < 8; ++k) s[k] = uint32_t(in[k * step]);
  const uint32_t e0 = 12u * (s[0] + s[4]) + r, e1 = 12u * (s[0] - s[4]) + r;
  const uint32_t e2 = 16u * s[2] + 6u * s[6], e3 = 6u * s[2] - 16u * s[6];
  const uint32_t E[4] = {e0 + e2, e1 + e3, e1 - e3, e0 - e2};
  const uint32_t o[4] = {16u * s[1] + 15u * s[3] + 9u * s[5] + 4u * s[7], 15u * s[1] - 4u * s[3] - 16u * s[5] - 9u * s[7],
                         9u * s[1] - 16u * s[3] + 4u * s[5] + 15u * s[7], 4u * s[1] - 9u * s[3] + 15u * s[5] - 16u * s[7]};
  for (int k = 0; k < 4; ++k) {
    out[k * ostep] = sh(E[k] + o[k], n);
    out[(7 - k) * ostep] = sh(E[k] - o[k] + extra, n);
  }
}

// The 8x8 transform in its transposed layout, without the DC shortcut.
void ref_8x8(int32_t* b) {
  int32_t t[64];
  for (int v = 0; v < 8; ++v) ref_t8(b + v, 8, t + 8 * v, 1, 4, 3, 0);
  for (int x = 0; x < 8; ++x) ref_t8(t + x, 8, b + x, 8, 64, 7, 1);
}

void ref_t4(const int32_t* in, int step, int32_t* out, int ostep, uint32_t r, int n) {
  const uint32_t s0 = uint32_t(in[0]), s1 = uint32_t(in[step]), s2 = uint32_t(in[2 * step]), s3 = uint32_t(in[3 * step]);
  const uint32_t e0 = 17u * (s0 + s2) + r, e1 = 17u * (s0 - s2) + r;
  const uint32_t o0 = 22u * s1 + 10u * s3, o1 = 10u * s1 - 22u * s3;
  out[0] = sh(e0 + o0, n);
  out[ostep] = sh(e1 + o1, n);
  out[2 * ostep] = sh(e1 - o1, n);
  out[3 * ostep] = sh(e0 - o0, n);
}

// The 8x4 (tt 3), 4x8 (tt 6) and 4x4 (tt 7) transforms of a block, rows first, in place.
void ref_small(int32_t* b, int tt) {
  int32_t t[32];
  if (tt == 3) {
    for (int row0 : {0, 4}) {
      int32_t* base = b + 8 * row0;
      for (int v = 0; v < 4; ++v) ref_t8(base + 8 * v, 1, t + 8 * v, 1, 4, 3, 0);
      for (int x = 0; x < 8; ++x) ref_t4(t + x, 8, base + x, 8, 64, 7);
    }
  } else if (tt == 6) {
    for (int col0 : {0, 4}) {
      int32_t* base = b + col0;
      for (int v = 0; v < 8; ++v) ref_t4(base + 8 * v, 1, t + 4 * v, 1, 4, 3);
      for (int x = 0; x < 4; ++x) ref_t8(t + x, 4, base + x, 8, 64, 7, 1);
    }
  } else {
    for (int row0 : {0, 4}) {
      for (int col0 : {0, 4}) {
        int32_t* base = b + 8 * row0 + col0;
        for (int v = 0; v < 4; ++v) ref_t4(base + 8 * v, 1, t + 4 * v, 1, 4, 3);
        for (int x = 0; x < 4; ++x) ref_t4(t + x, 4, base + x, 8, 64, 7);
      }
    }
  }
}

uint8_t clamp255(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

bool ref_filter_line(uint8_t* p5, ptrdiff_t across, int pquant) {
  const int q1 = p5[-4 * across], q2 = p5[-3 * across], q3 = p5[-2 * across], q4 = p5[-across];
  const int q5 = p5[0], q6 = p5[across], q7 = p5[2 * across], q8 = p5[3 * across];
  const int a0 = (2 * (q3 - q6) - 5 * (q4 - q5) + 4) >> 3;
  if (std::abs(a0) >= pquant) return false;
  const int a1 = std::abs((2 * (q1 - q4) - 5 * (q2 - q3) + 4) >> 3);
  const int a2 = std::abs((2 * (q5 - q8) - 5 * (q6 - q7) + 4) >> 3);
  if (a1 >= std::abs(a0) && a2 >= std::abs(a0)) return false;
  const int clip = std::abs(q4 - q5) >> 1;
  if (clip == 0) return false;
  const int sa = a0 < 0 ? -1 : (a0 > 0 ? 1 : 0), sd = q4 - q5 < 0 ? -1 : 1;
  if (sa != sd) {
    int dd = std::min((5 * (std::abs(a0) - std::min(a1, a2))) >> 3, clip);
    if (q4 - q5 < 0) dd = -dd;
    p5[-across] = clamp255(q4 - dd);
    p5[0] = clamp255(q5 + dd);
  }
  return true;
}

void ref_loop_filter(uint8_t* first, ptrdiff_t along, ptrdiff_t across, int lines, int pquant) {
  for (int g = 0; g + 4 <= lines; g += 4) {
    uint8_t* base = first + along * g;
    if (ref_filter_line(base + 2 * along, across, pquant)) {
      for (int l : {0, 1, 3}) ref_filter_line(base + along * l, across, pquant);
    }
  }
}

// Bicubic prediction of one sample: integer position (x, y), quarter fractions (fx, fy).
uint8_t ref_bicubic(const std::vector<uint8_t>& p, int w, int h, int x, int y, int fx, int fy, int rnd) {
  auto s = [&](int xx, int yy) { return int32_t(p[size_t(std::clamp(yy, 0, h - 1)) * w + std::clamp(xx, 0, w - 1)]); };
  static constexpr int32_t kTaps[4][4] = {{0, 0, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
  static constexpr int kShift[4] = {0, 5, 1, 5};
  auto c8 = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
  if (fx == 0 && fy == 0) return uint8_t(s(x, y));
  if (fx == 0) {
    const int32_t* t = kTaps[fy];
    const int32_t v = t[0] * s(x, y - 1) + t[1] * s(x, y) + t[2] * s(x, y + 1) + t[3] * s(x, y + 2);
    return c8((v + (fy == 2 ? 7 : 31) + rnd) >> (fy == 2 ? 4 : 6));
  }
  if (fy == 0) {
    const int32_t* t = kTaps[fx];
    const int32_t v = t[0] * s(x - 1, y) + t[1] * s(x, y) + t[2] * s(x + 1, y) + t[3] * s(x + 2, y);
    return c8((v + (fx == 2 ? 8 : 32) - rnd) >> (fx == 2 ? 4 : 6));
  }
  const int sft = (kShift[fx] + kShift[fy]) / 2;
  const int32_t r1 = (1 << (sft - 1)) + rnd - 1;
  int32_t col[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t* t = kTaps[fy];
    const int cx = x - 1 + i;
    col[i] = (t[0] * s(cx, y - 1) + t[1] * s(cx, y) + t[2] * s(cx, y + 1) + t[3] * s(cx, y + 2) + r1) >> sft;
  }
  const int32_t* t = kTaps[fx];
  return c8((t[0] * col[0] + t[1] * col[1] + t[2] * col[2] + t[3] * col[3] + 64 - rnd) >> 7);
}

// ---- Inputs ----

// A coefficient block of one kind: 0 sparse small, 1 dense small, 2 full 32-bit range, 3 DC only,
// 4 extremes (INT32_MIN / INT32_MAX / 0 mixed), 5 one row, 6 one column, 7 the first four
// columns only (full 32-bit range); around the 8x8 transform's bound for its 16-bit form (363)
// and a larger one (2900): 8 and 9 dense within them, 10 values at them and one past, 11 each
// column at a bound, or just past the largest that a 16-bit first stage (365) or 16-bit
// first-stage results (2913) allow, with the signs of one row of the transform (the largest
// first-stage sums).
constexpr int kBlockKinds = 12;
std::vector<int32_t> block_of(int kind, std::mt19937& rng) {
  std::vector<int32_t> b(64, 0);
  auto small = [&] { return int32_t(rng() % 4096) - 2048; };
  auto within = [&](int32_t bound) { return int32_t(rng() % uint32_t(2 * bound + 1)) - bound; };
  static constexpr int32_t kT8[8][8] = {{12, 16, 16, 15, 12, 9, 6, 4},      {12, 15, 6, -4, -12, -16, -16, -9},
                                        {12, 9, -6, -16, -12, 4, 16, 15},   {12, 4, -16, -9, 12, 15, -6, -16},
                                        {12, -4, -16, 9, 12, -15, -6, 16},  {12, -9, -6, 16, -12, -4, 16, -15},
                                        {12, -15, 6, 4, -12, 16, -16, 9},   {12, -16, 16, -15, 12, -9, 6, -4}};
  switch (kind) {
    case 8:
      for (auto& v : b) v = within(363);
      break;
    case 9:
      for (auto& v : b) v = within(2900);
      break;
    case 10: {
      const int32_t bound = rng() % 2 ? 363 : 2900;
      for (auto& v : b) v = std::array<int32_t, 4>{bound, -bound, 0, within(bound)}[rng() % 4];
      if (rng() % 2) b[rng() % 64] = rng() % 2 ? bound + 1 : -bound - 1;
      break;
    }
    case 11: {
      const int32_t bound = std::array<int32_t, 4>{363, 365, 2900, 2913}[rng() % 4];
      for (int c = 0; c < 8; ++c) {
        const int j = int(rng() % 8);
        const int32_t sign = rng() % 2 ? 1 : -1;
        for (int k = 0; k < 8; ++k) b[size_t(8 * k + c)] = kT8[j][k] < 0 ? -sign * bound : sign * bound;
      }
      break;
    }
    case 0:
      for (int i = 0; i < 5; ++i) b[rng() % 64] = small();
      break;
    case 1:
      for (auto& v : b) v = small();
      break;
    case 2:
      for (auto& v : b) v = int32_t(rng());
      break;
    case 3:
      b[0] = int32_t(rng()) >> (rng() % 31);
      break;
    case 4:
      for (auto& v : b) v = std::array<int32_t, 4>{INT32_MIN, INT32_MAX, 0, -1}[rng() % 4];
      break;
    case 5:
      for (int i = 0; i < 8; ++i) b[size_t(i)] = small();
      break;
    case 6:
      for (int i = 0; i < 8; ++i) b[size_t(8 * i)] = small();
      break;
    default:
      for (int i = 0; i < 64; ++i)
        if (i % 8 < 4) b[size_t(i)] = rng() % 2 ? int32_t(rng()) : small();
      break;
  }
  return b;
}

TEST(Vc1KernelTest, Transform8x8MatchesTheScalarForm) {
  std::mt19937 rng(11);
  for (int kind = 0; kind < kBlockKinds; ++kind) {
    for (int n = 0; n < 300; ++n) {
      std::vector<int32_t> b = block_of(kind, rng);
      std::vector<int32_t> expect = b;
      ref_8x8(expect.data());
      vc1_inverse_transform(b.data(), 0);
      ASSERT_EQ(b, expect) << "kind " << kind << " case " << n;
    }
  }
}

TEST(Vc1KernelTest, SmallTransformsMatchTheScalarForm) {
  std::mt19937 rng(13);
  for (const int tt : {3, 6, 7}) {
    for (int kind = 0; kind < kBlockKinds; ++kind) {
      for (int n = 0; n < 200; ++n) {
        std::vector<int32_t> b = block_of(kind, rng);
        std::vector<int32_t> expect = b;
        ref_small(expect.data(), tt);
        vc1_inverse_transform(b.data(), tt);
        ASSERT_EQ(b, expect) << "type " << tt << " kind " << kind << " case " << n;
      }
    }
  }
}

TEST(Vc1KernelTest, BlockWritesMatchTheScalarForm) {
  std::mt19937 rng(12);
  // Widths and heights that cut the last macroblock (edge blocks) and full ones.
  for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{32, 32}, {40, 24}, {36, 30}, {18, 18}}) {
    for (int n = 0; n < 40; ++n) {
      YuvFrame f = YuvFrame::make(w, h);
      for (auto* pl : {&f.y, &f.u, &f.v})
        for (auto& v : *pl) v = uint8_t(rng());
      const uint32_t mb_x = rng() % ((w + 15) / 16), mb_y = rng() % ((h + 15) / 16);
      const int blk = int(rng() % 6);
      std::vector<int32_t> v(64);
      const int kind = n % 3;
      for (auto& x : v) x = kind == 0 ? int32_t(rng() % 600) - 300 : (kind == 1 ? int32_t(rng()) : int32_t(rng() % 70000) - 35000);
      const int op = n % 4;  // put, add, samples, doubled samples
      YuvFrame e = f;
      const bool chroma = blk >= 4;
      const uint32_t pw = chroma ? w / 2 : w, ph = chroma ? h / 2 : h;
      std::vector<uint8_t>& ep = blk < 4 ? e.y : (blk == 4 ? e.u : e.v);
      const uint32_t x0 = chroma ? 8 * mb_x : 16 * mb_x + 8 * uint32_t(blk % 2);
      const uint32_t y0 = chroma ? 8 * mb_y : 16 * mb_y + 8 * uint32_t(blk / 2);
      for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
          if (x0 + x >= pw || y0 + y >= ph) continue;
          uint8_t& s = ep[size_t(y0 + y) * pw + x0 + x];
          const int64_t val = v[8 * y + x];
          s = op == 0 ? clamp255(val + 128) : op == 1 ? clamp255(s + val) : op == 2 ? clamp255(val) : clamp255(2 * val - 128);
        }
      }
      if (op == 0) put_vc1_block(f, mb_y, mb_x, blk, v.data());
      if (op == 1) add_vc1_block(f, mb_y, mb_x, blk, v.data());
      if (op >= 2) put_vc1_samples(f, mb_y, mb_x, blk, v.data(), op == 3);
      ASSERT_EQ(f.y, e.y) << w << "x" << h << " case " << n;
      ASSERT_EQ(f.u, e.u) << w << "x" << h << " case " << n;
      ASSERT_EQ(f.v, e.v) << w << "x" << h << " case " << n;
    }
  }
}

// Noise (kind 0), a nearly flat area (1 and 3: the caller adds steps across the edge, so that
// lines filter) and a flat one (2).
std::vector<uint8_t> filter_area(int kind, size_t n, std::mt19937& rng) {
  std::vector<uint8_t> a(n);
  const int base = int(rng() % 200) + 20;
  for (size_t i = 0; i < n; ++i) {
    if (kind == 0) a[i] = uint8_t(rng());
    if (kind == 1 || kind == 3) a[i] = uint8_t(std::clamp(base + int(rng() % 5) - 2, 0, 255));
    if (kind == 2) a[i] = uint8_t(base);
  }
  return a;
}

TEST(Vc1KernelTest, LoopFilterMatchesTheScalarForm) {
  std::mt19937 rng(13);
  for (const int lines : {4, 8, 12, 16, 20, 36}) {
    for (const bool vertical : {false, true}) {
      int filtered = 0;  // cases in which the filter changed samples (the step areas must)
      for (int kind = 0; kind < 4; ++kind) {
        for (int n = 0; n < 60; ++n) {
          const int pquant = 1 + int(rng() % 31);
          // Lines run along `along`; the 8 samples across the edge lie at first - 4 .. first + 3.
          const ptrdiff_t stride = vertical ? 13 : lines + 3;  // odd strides
          const size_t rows = vertical ? size_t(lines) : 8;
          std::vector<uint8_t> area = filter_area(kind, size_t(stride) * rows + 16, rng);
          if (kind >= 1) {
            // A step across the edge: one for the whole edge (kind 1), or one per line, some 0
            // (kind 3), so that a group's deciding line and its others disagree.
            int step = int(rng() % 60) - 30;
            std::vector<int> line_step(size_t(lines) + 8);
            for (auto& st : line_step) st = kind == 3 ? (rng() % 3 == 0 ? 0 : int(rng() % 60) - 30) : step;
            for (size_t r = 0; r < rows; ++r) {
              for (ptrdiff_t c = 0; c < stride; ++c) {
                const bool after = vertical ? c >= 5 : r >= 4;
                const size_t line = vertical ? r : size_t(c);
                uint8_t& s = area[r * size_t(stride) + size_t(c)];
                if (after) s = uint8_t(std::clamp(int(s) + line_step[line], 0, 255));
              }
            }
          }
          std::vector<uint8_t> expect = area;
          const ptrdiff_t along = vertical ? stride : 1, across = vertical ? 1 : stride;
          const size_t first = vertical ? 5 : size_t(4 * stride) + 1;
          ref_loop_filter(expect.data() + first, along, across, lines, pquant);
          const std::vector<uint8_t> before = area;
          vc1_loop_filter_edge(area.data() + first, along, across, lines, pquant);
          ASSERT_EQ(area, expect) << "lines " << lines << " vertical " << vertical << " kind " << kind << " case " << n;
          filtered += area != before ? 1 : 0;
        }
      }
      EXPECT_GT(filtered, 10) << "lines " << lines << " vertical " << vertical;
    }
  }
}

// The whole-picture filter of intra and B pictures (every horizontal block edge, then every
// vertical one, in bands of rows) against the scalar filter run edge by edge in that order:
// sizes whose edges and line counts end in a group of four, and ones too small for some edges.
TEST(Vc1KernelTest, PictureLoopFilterMatchesTheScalarForm) {
  std::mt19937 rng(15);
  int changed = 0;  // cases in which the filter changed samples
  for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{40, 36}, {24, 20}, {64, 48}, {18, 14}, {8, 8}}) {
    for (int n = 0; n < 20; ++n) {
      const int pquant = 1 + int(rng() % 31);
      YuvFrame f = YuvFrame::make(w, h);
      // Blocks of their own level with a little noise: steps at the block edges.
      auto fill = [&](std::vector<uint8_t>& p, uint32_t pw, uint32_t ph) {
        std::vector<int> level((pw / 8 + 1) * (ph / 8 + 1));
        for (auto& l : level) l = 20 + int(rng() % 200);
        for (uint32_t y = 0; y < ph; ++y) {
          for (uint32_t x = 0; x < pw; ++x) {
            p[y * pw + x] = uint8_t(std::clamp(level[(y / 8) * (pw / 8 + 1) + x / 8] + int(rng() % 7) - 3, 0, 255));
          }
        }
      };
      fill(f.y, w, h);
      fill(f.u, w / 2, h / 2);
      fill(f.v, w / 2, h / 2);
      YuvFrame expect = f;
      auto ref_plane = [&](uint8_t* d, uint32_t pw, uint32_t ph) {
        for (uint32_t y = 8; y + 4 <= ph; y += 8) ref_loop_filter(d + size_t(y) * pw, 1, ptrdiff_t(pw), int(pw & ~3u), pquant);
        for (uint32_t x = 8; x + 4 <= pw; x += 8) ref_loop_filter(d + x, ptrdiff_t(pw), 1, int(ph & ~3u), pquant);
      };
      ref_plane(expect.y.data(), w, h);
      ref_plane(expect.u.data(), w / 2, h / 2);
      ref_plane(expect.v.data(), w / 2, h / 2);
      const YuvFrame before = f;
      loop_filter_intra_frame(f, pquant);
      ASSERT_EQ(f.y, expect.y) << w << "x" << h << " case " << n;
      ASSERT_EQ(f.u, expect.u) << w << "x" << h << " case " << n;
      ASSERT_EQ(f.v, expect.v) << w << "x" << h << " case " << n;
      changed += f.y != before.y ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 20);
}

TEST(Vc1KernelTest, BicubicPredictionMatchesTheScalarForm) {
  std::mt19937 rng(14);
  for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{48, 32}, {40, 40}}) {
    WmvDecoder d(w, h);
    YuvFrame ref = YuvFrame::make(w, h);
    for (int pattern = 0; pattern < 2; ++pattern) {
      for (auto* pl : {&ref.y, &ref.u, &ref.v}) {
        for (size_t i = 0; i < pl->size(); ++i) {
          (*pl)[i] = pattern == 0 ? uint8_t(rng()) : uint8_t((i % 7) < 3 ? 0 : 255);  // noise, saturating bars
        }
      }
      for (int n = 0; n < 200; ++n) {
        YuvFrame cur = YuvFrame::make(w, h);
        const bool four = n % 2 == 1;
        const int block = int(rng() % 4);
        const uint32_t mb_x = rng() % ((w + 15) / 16), mb_y = rng() % ((h + 15) / 16);
        // Vectors reaching past every edge, every quarter position.
        const int32_t vx = int32_t(rng() % 161) - 80, vy = int32_t(rng() % 161) - 80;
        d.rnd = (n / 2) % 2 == 1;
        mc_vc1_block(d, cur, mb_y, mb_x, ref, vx, vy, uint8_t(MvMode::OneMv), false, four, block, false);
        const int size = four ? 8 : 16;
        const int32_t bx = 16 * int32_t(mb_x) + (four ? 8 * (block & 1) : 0);
        const int32_t by = 16 * int32_t(mb_y) + (four ? 8 * (block >> 1) : 0);
        for (int r = 0; r < size; ++r) {
          for (int c = 0; c < size; ++c) {
            const int32_t x = bx + c, y = by + r;
            if (x >= int32_t(w) || y >= int32_t(h)) continue;
            const uint8_t e = ref_bicubic(ref.y, int(w), int(h), bx + (vx >> 2) + c, by + (vy >> 2) + r, vx & 3, vy & 3,
                                          d.rnd ? 1 : 0);
            ASSERT_EQ(cur.y[size_t(y) * w + size_t(x)], e)
                << w << "x" << h << " case " << n << " at " << c << "," << r << " v " << vx << "," << vy;
          }
        }
      }
    }
  }
}

TEST(Vc1KernelTest, BilinearPredictionMatchesTheScalarForm) {
  std::mt19937 rng(15);
  const int32_t pw = 29, ph = 23;  // odd plane, used as its own stride
  std::vector<uint8_t> plane(size_t(pw) * ph);
  for (int pattern = 0; pattern < 2; ++pattern) {
    for (auto& v : plane) v = pattern == 0 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 255 : 0);
    for (int n = 0; n < 800; ++n) {
      const int g = n % 2 ? 8 : 4;
      const int w = std::array<int, 3>{8, 16, 5}[n % 3], h = std::array<int, 3>{8, 16, 3}[(n / 3) % 3];
      const int e = int(rng() % unsigned(g)), f = int(rng() % unsigned(g)), rnd = (n / 9) % 2;
      const int32_t sx = int32_t(rng() % 60) - 20, sy = int32_t(rng() % 50) - 20;
      const int ds = w + 3;
      std::vector<uint8_t> got(size_t(ds) * h, 0x33);
      mc_bilinear_block(got.data(), ds, w, h, plane.data(), pw, ph, sx, sy, e, f, g, rnd);
      auto at = [&](int32_t x, int32_t y) {
        return int32_t(plane[size_t(std::clamp(y, 0, ph - 1)) * pw + std::clamp(x, 0, pw - 1)]);
      };
      const int32_t k = g == 8 ? 32 - 4 * rnd : g * g / 2 - rnd;
      const int shift = g == 8 ? 6 : 4;
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < ds; ++c) {
          int32_t expect = 0x33;
          if (c < w) {
            const int32_t x = sx + c, y = sy + r;
            expect = (e == 0 && f == 0) ? at(x, y)
                                        : ((g - e) * (g - f) * at(x, y) + e * (g - f) * at(x + 1, y) +
                                           (g - e) * f * at(x, y + 1) + e * f * at(x + 1, y + 1) + k) >>
                                              shift;
          }
          ASSERT_EQ(int32_t(got[size_t(r * ds + c)]), expect) << "case " << n << " at " << c << "," << r;
        }
      }
    }
  }
}

// A B macroblock is the rounded-up average of its forward and backward predictions, on every
// plane, inside the picture and at its edges.
TEST(Vc1KernelTest, BAveragingMatchesTheScalarForm) {
  std::mt19937 rng(16);
  const uint32_t w = 40, h = 40;  // the last macroblock column and row are cut
  WmvDecoder d(w, h);
  YuvFrame fwd = YuvFrame::make(w, h), bwd = YuvFrame::make(w, h);
  for (auto* f : {&fwd, &bwd})
    for (auto* pl : {&f->y, &f->u, &f->v})
      for (auto& v : *pl) v = uint8_t(rng());
  for (int n = 0; n < 120; ++n) {
    const uint32_t mb_x = rng() % 3, mb_y = rng() % 3;
    const MotionVector fv{int32_t(rng() % 81) - 40, int32_t(rng() % 81) - 40};
    const MotionVector bv{int32_t(rng() % 81) - 40, int32_t(rng() % 81) - 40};
    const uint8_t mode = uint8_t(n % 2 ? MvMode::OneMv : MvMode::OneMvHalfPelBilinear);
    d.rnd = (n / 2) % 2 == 1;
    YuvFrame pf = YuvFrame::make(w, h), pb = YuvFrame::make(w, h), got = YuvFrame::make(w, h);
    mc_vc1_block(d, pf, mb_y, mb_x, fwd, fv.x, fv.y, mode, false, false, 0, false);
    mc_vc1_block(d, pb, mb_y, mb_x, bwd, bv.x, bv.y, mode, false, false, 0, true);
    mc_b_macroblock(d, got, mb_y, mb_x, fwd, bwd, fv, bv, mode, false);
    YuvFrame expect = YuvFrame::make(w, h);
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t pw = plane ? w / 2 : w, ph = plane ? h / 2 : h, n_ = plane ? 8 : 16;
      auto& e = plane == 0 ? expect.y : (plane == 1 ? expect.u : expect.v);
      const auto& a = plane == 0 ? pf.y : (plane == 1 ? pf.u : pf.v);
      const auto& b = plane == 0 ? pb.y : (plane == 1 ? pb.u : pb.v);
      for (uint32_t y = n_ * mb_y; y < std::min(ph, n_ * (mb_y + 1)); ++y)
        for (uint32_t x = n_ * mb_x; x < std::min(pw, n_ * (mb_x + 1)); ++x)
          e[y * pw + x] = uint8_t((a[y * pw + x] + b[y * pw + x] + 1) >> 1);
    }
    ASSERT_EQ(got.y, expect.y) << "case " << n;
    ASSERT_EQ(got.u, expect.u) << "case " << n;
    ASSERT_EQ(got.v, expect.v) << "case " << n;
  }
}

// The symbol table of every AC table agrees with a read of the code tree plus the sign bit: at
// every 12-bit index, and for the longer codes at every continuation of their second look-up.
// Escape entries give the escape code's length; an entry that is neither leaves the read to the
// tree.
TEST(Vc1KernelTest, AcSymbolTableMatchesTheTree) {
  const CodeTables& t = CodeTables::shared();
  std::vector<const AcTable*> all;
  for (const auto& a : t.ac_sets) all.push_back(&a);
  for (const auto& a : t.run_level_sets) all.push_back(&a);
  // The entry for the 24 bits `bits` checked against the tree; true when it holds a code.
  auto check = [](const AcTable& a, const AcTable::Symbol& e, uint32_t bits, unsigned width) {
    const uint8_t bytes[4] = {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits), 0};
    BitReader r(bytes);
    const auto code = a.tree.read(r);
    const bool plain = code && *code >= 0 && uint32_t(*code) < a.escape_index && r.position() + 1 <= width;
    EXPECT_EQ(e.length != 0, plain) << bits;
    if (!plain) return false;
    const bool negative = *r.read_bit();
    EXPECT_EQ(e.length, r.position()) << bits;
    EXPECT_EQ(e.run_last & 0x7F, a.runs[size_t(*code)]) << bits;
    EXPECT_EQ((e.run_last & 0x80) != 0, uint32_t(*code) >= a.first_last_index) << bits;
    EXPECT_EQ(e.level, negative ? -int(a.levels[size_t(*code)]) : int(a.levels[size_t(*code)])) << bits;
    return true;
  };
  size_t long_codes = 0;
  for (const AcTable* a : all) {
    ASSERT_GE(a->symbols.size(), AcTable::kSymbolEntries);
    for (uint32_t i = 0; i < (1u << AcTable::kSymbolBits); ++i) {
      const AcTable::Symbol e = a->symbols[i];
      if (check(*a, e, i << 12, AcTable::kSymbolBits)) continue;
      const uint8_t bytes[4] = {uint8_t(i >> 4), uint8_t((i & 15) << 4), 0, 0};
      BitReader r(bytes);
      const auto code = a->tree.read(r);
      if (e.run_last == AcTable::kEscapeMark) {
        ASSERT_TRUE(code && uint32_t(*code) == a->escape_index) << i;
        EXPECT_EQ(uint64_t(e.level), r.position()) << i;
        continue;
      }
      if (e.run_last == 0) {
        // No code of up to 23 bits (with its sign within 24) has this prefix.
        for (uint32_t j = 0; j < 4096; j += 1) {
          const uint8_t b24[4] = {uint8_t(i >> 4), uint8_t((i & 15) << 4 | j >> 8), uint8_t(j), 0};
          BitReader r24(b24);
          const auto c24 = a->tree.read(r24);
          const bool plain = c24 && *c24 >= 0 && uint32_t(*c24) < a->escape_index && r24.position() + 1 <= 24;
          ASSERT_FALSE(plain) << i << " " << j;
        }
        continue;
      }
      ASSERT_LE(e.run_last, AcTable::kMaxSubBits) << i;
      const unsigned sub = e.run_last;
      const size_t at = AcTable::kSymbolEntries + uint16_t(e.level);
      ASSERT_LE(at + (size_t(1) << sub), a->symbols.size()) << i;
      // Every 24-bit string with this prefix: the entry of its first `sub` further bits.
      for (uint32_t j = 0; j < 4096; ++j) {
        const AcTable::Symbol g = a->symbols[at + (j >> (12 - sub))];
        long_codes += check(*a, g, i << 12 | j, 12 + sub) ? 1 : 0;
      }
    }
  }
  EXPECT_GT(long_codes, 0u);
}

}  // namespace
}  // namespace quibrel::wmv
