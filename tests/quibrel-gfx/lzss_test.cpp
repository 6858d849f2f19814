#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "quibrel-gfx/gfx_writers.h"
#include "quibrel-gfx/lzss.h"

namespace quibrel::gfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tg = quibrel::test::gfx;

std::string err_text(const CoreError& e) { return e.fmt(); }

struct ErrCase {
  const char* name;
  bool modern;
  Bytes src;
  std::uint64_t out_size;
  const char* text;
};

TEST(Lzss, HandMadeStreams) {
  // Legacy: flag 0x00, literal run 3.
  auto r = lzss_legacy(Bytes{0x00, 0x03, 'a', 'b', 'c'}, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Bytes{'a', 'b', 'c'}));
  // A literal count of 5 with out_size 3 copies 3 bytes but consumes 5: the next flag bit is a
  // reference read from after those 5 bytes.
  r = lzss_legacy(Bytes{0x00, 0x05, 'a', 'b', 'c', 'd', 'e'}, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Bytes{'a', 'b', 'c'}));
  {
    // flag 0b10: literal 5 (consumes d, e), then a reference idx 0 count 2 -> "ab".
    auto r2 = lzss_legacy(Bytes{0x02, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 2}, 7);
    ASSERT_TRUE(r2);
    EXPECT_EQ(*r2, (Bytes{'a', 'b', 'c', 'd', 'e', 'a', 'b'}));
  }
  // Modern: flag 0b10: literal 'x', then 18 00 = short form, length 4, dist 1.
  r = lzss_modern(Bytes{0x02, 0x01, 'x', 0x18, 0x00}, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Bytes{'x', 'x', 'x', 'x', 'x'}));
  // Modern stops in the middle of a flag byte once the output is full and needs no further flag.
  r = lzss_modern(Bytes{0x00, 0x02, 'p', 'q'}, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Bytes{'p', 'q'}));
  // After eight items the output is full: no ninth flag byte is required.
  Bytes eight{0x00};
  for (int i = 0; i < 8; ++i) eight.insert(eight.end(), {0x01, static_cast<std::uint8_t>('a' + i)});
  r = lzss_modern(eight, 8);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 8u);
  // Modern long form: h0 = 0x10 (dist 1, bit 3 clear), h1 0, length byte 6 -> 10.
  r = lzss_modern(Bytes{0x02, 0x01, 'z', 0x10, 0x00, 0x06}, 11);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Bytes(11, 'z'));
  // Zero output never reads the input.
  EXPECT_TRUE(lzss_legacy({}, 0));
  EXPECT_TRUE(lzss_modern({}, 0));
}

TEST(Lzss, LegacyWindowBaseAfter4092) {
  // 5000 literal bytes, then a reference b0 = b1 = 0 of 3 bytes: copies from 5000 - 4092 = 908.
  Bytes data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  Bytes src;
  std::size_t items = 0, pos = 0, flag_at = 0;
  auto item = [&](bool ref) {
    if (items % 8 == 0) {
      flag_at = src.size();
      src.push_back(0);
    }
    if (ref) src[flag_at] |= static_cast<std::uint8_t>(1u << (items % 8));
    ++items;
  };
  while (pos < data.size()) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - pos);
    item(false);
    src.push_back(static_cast<std::uint8_t>(n));
    src.insert(src.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  item(true);
  src.insert(src.end(), {0, 0, 3});
  auto r = lzss_legacy(src, 5003);
  ASSERT_TRUE(r) << r.error().fmt();
  EXPECT_EQ((*r)[5000], data[908]);
  EXPECT_EQ((*r)[5001], data[909]);
  EXPECT_EQ((*r)[5002], data[910]);
}

TEST(Lzss, Errors) {
  const std::vector<ErrCase> cases = {
      {"legacy flag EOF", false, {}, 1,
       "invalid image format (lzss_legacy): unexpected EOF reading flag byte at dst=0/1"},
      {"legacy ref out of bounds", false, {0x01, 0, 0, 1}, 4,
       "invalid image format (lzss_legacy): back-reference out of bounds: idx=0 >= dst.len()=0"},
      {"legacy match token EOF", false, {0x01, 0, 0}, 4,
       "invalid image format (lzss_legacy): unexpected EOF reading match token at pos=1/3"},
      {"legacy literal count EOF", false, {0x00}, 4,
       "invalid image format (lzss_legacy): unexpected EOF reading literal count at dst=0/4"},
      {"legacy literal run too long", false, {0x00, 5, 'a'}, 4,
       "invalid image format (lzss_legacy): literal run of 5 bytes exceeds input length 3 at pos=2"},
      {"legacy second flag EOF", false, {0x00, 1, 'a', 1, 'b', 1, 'c', 1, 'd', 1, 'e', 1, 'f', 1, 'g', 1, 'h'}, 9,
       "invalid image format (lzss_legacy): unexpected EOF reading flag byte at dst=8/9"},
      {"legacy output limit", false, {0x00}, (std::uint64_t{5} << 26) + 1,
       "invalid image format (lzss_legacy): output size 335544321 exceeds limit 335544320"},
      {"modern empty", true, {}, 1, "invalid image format (lzss_modern): empty compressed stream"},
      {"modern dist 0", true, {0x02, 0x01, 'a', 0x08, 0x00}, 8,
       "invalid image format (lzss_modern): invalid lookback dist=0 at dst.len()=1"},
      {"modern dist beyond output", true, {0x01, 0x18, 0x00}, 8,
       "invalid image format (lzss_modern): invalid lookback dist=1 at dst.len()=0"},
      {"modern match header EOF", true, {0x01, 0x18}, 8,
       "invalid image format (lzss_modern): unexpected EOF reading match header at pos=1/2"},
      {"modern long token EOF", true, {0x02, 0x01, 'a', 0x10, 0x00}, 8,
       "invalid image format (lzss_modern): unexpected EOF reading 3-byte match token at pos=3/5"},
      {"modern literal count EOF", true, {0x00}, 8,
       "invalid image format (lzss_modern): unexpected EOF reading literal count at dst=0/8"},
      {"modern literal too long", true, {0x00, 9, 'a'}, 8,
       "invalid image format (lzss_modern): literal run of 9 bytes exceeds input length 3 at pos=2"},
      {"modern next flag EOF", true, {0x00, 1, 'a', 1, 'b', 1, 'c', 1, 'd', 1, 'e', 1, 'f', 1, 'g', 1, 'h'}, 9,
       "invalid image format (lzss_modern): unexpected EOF reading next flag byte at dst=8/9"},
      {"modern output limit", true, {0x00}, (std::uint64_t{5} << 26) + 1,
       "invalid image format (lzss_modern): output size 335544321 exceeds limit 335544320"},
  };
  for (const auto& c : cases) {
    auto r = c.modern ? lzss_modern(c.src, c.out_size) : lzss_legacy(c.src, c.out_size);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidImage) << c.name;
    EXPECT_EQ(err_text(r.error()), c.text) << c.name;
  }
}

TEST(Lzss, HugeDeclaredSizeAllocatesByInput) {
  // A declared 256 MiB output (within the limit) from 3 bytes fails quickly instead of allocating.
  auto r = lzss_modern(Bytes{0x00, 0x01, 'a'}, std::uint64_t{1} << 28);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unexpected EOF reading literal count at dst=1/268435456");
}

Bytes sample_data(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Image-like: runs, gradients and noise.
    const unsigned k = (i / 97) % 3;
    d[i] = k == 0 ? static_cast<std::uint8_t>(i / 13) : k == 1 ? 0x40 : static_cast<std::uint8_t>(rng() & 0xFF);
  }
  return d;
}

TEST(Lzss, RoundTripsWithEncoderSwitches) {
  struct Opt {
    const char* name;
    tg::LzssOptions o;
  };
  std::vector<Opt> opts = {{"default", {}},
                           {"literals only", {.matches = false}},
                           {"overlap", {.prefer_overlap = true}},
                           {"long only", {.long_only = true}},
                           {"short only", {.short_only = true}},
                           {"empty literal runs", {.max_literal = 0}},
                           {"literal runs of 1", {.max_literal = 1}}};
  for (std::size_t n : {1u, 7u, 4095u, 4096u, 9000u, 20000u}) {
    const Bytes data = sample_data(n, static_cast<unsigned>(n));
    for (const auto& o : opts) {
      auto legacy = lzss_legacy(tg::lzss_legacy_encode(data, o.o), data.size());
      ASSERT_TRUE(legacy) << o.name << " n=" << n << ": " << legacy.error().fmt();
      EXPECT_EQ(*legacy, data) << "legacy " << o.name << " n=" << n;
      auto modern = lzss_modern(tg::lzss_modern_encode(data, o.o), data.size());
      ASSERT_TRUE(modern) << o.name << " n=" << n << ": " << modern.error().fmt();
      EXPECT_EQ(*modern, data) << "modern " << o.name << " n=" << n;
    }
  }
  // A run of one byte compresses into overlapping references.
  const Bytes run(3000, 0x5A);
  const Bytes enc = tg::lzss_modern_encode(run, {.prefer_overlap = true});
  EXPECT_LT(enc.size(), 40u);
  auto dec = lzss_modern(enc, run.size());
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, run);
}


// Items that repeat the bytes just before them (distance shorter than the item), for every short
// distance and lengths around the block sizes, ending at the end of the output or followed by
// more: the result is that of copying one byte at a time.
TEST(Lzss, OverlappingItemsRepeatByteByByte) {
  std::uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (std::size_t dist = 1; dist <= 70; ++dist) {
    for (const std::size_t length : {4u, 5u, 11u, 12u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 2051u}) {
      for (const std::size_t tail : {0u, 3u, 20u}) {
        Bytes want(dist);
        for (auto& b : want) b = next();
        for (std::size_t i = 0; i < length; ++i) want.push_back(want[want.size() - dist]);
        for (std::size_t i = 0; i < tail; ++i) want.push_back(next());
        // Flag bits low first: literals (count byte, bytes) in runs of at most 255, the item, the
        // tail's literals.
        std::vector<std::pair<bool, Bytes>> items;
        for (std::size_t i = 0; i < dist; i += 255) {
          const std::size_t n = std::min<std::size_t>(255, dist - i);
          Bytes lit{static_cast<std::uint8_t>(n)};
          lit.insert(lit.end(), want.begin() + static_cast<std::ptrdiff_t>(i), want.begin() + static_cast<std::ptrdiff_t>(i + n));
          items.emplace_back(false, lit);
        }
        const std::size_t l4 = length - 4;
        const auto h0 = static_cast<std::uint8_t>((dist & 0xF) << 4);
        const auto h1 = static_cast<std::uint8_t>(dist >> 4);
        items.emplace_back(true, length <= 11 ? Bytes{static_cast<std::uint8_t>(h0 | 8 | l4), h1}
                                              : Bytes{static_cast<std::uint8_t>(h0 | (l4 >> 8)), h1,
                                                      static_cast<std::uint8_t>(l4 & 0xFF)});
        if (tail != 0) {
          Bytes lit{static_cast<std::uint8_t>(tail)};
          lit.insert(lit.end(), want.end() - static_cast<std::ptrdiff_t>(tail), want.end());
          items.emplace_back(false, lit);
        }
        Bytes stream;
        for (std::size_t i = 0; i < items.size(); i += 8) {
          std::uint8_t flags = 0;
          for (std::size_t k = 0; k < 8 && i + k < items.size(); ++k) flags |= items[i + k].first ? 1 << k : 0;
          stream.push_back(flags);
          for (std::size_t k = 0; k < 8 && i + k < items.size(); ++k) {
            stream.insert(stream.end(), items[i + k].second.begin(), items[i + k].second.end());
          }
        }
        auto got = lzss_modern(stream, want.size());
        ASSERT_TRUE(got) << "dist " << dist << " length " << length << ": " << got.error().fmt();
        EXPECT_EQ(*got, want) << "dist " << dist << " length " << length << " tail " << tail;
      }
    }
  }
}

}  // namespace
}  // namespace quibrel::gfx
