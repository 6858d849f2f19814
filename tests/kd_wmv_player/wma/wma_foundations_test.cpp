// Bit reader, VLC tables and the inverse MDCT.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kd_wmv_player/wma/bitstream.h"
#include "kd_wmv_player/wma/mdct.h"
#include "kd_wmv_player/wma/vlc.h"

namespace quibrel::wma {
namespace {

// Packs a string of '0'/'1' (spaces ignored) MSB-first.
std::vector<std::uint8_t> bits_of(const std::string& s, std::size_t* count = nullptr) {
  std::vector<std::uint8_t> out;
  std::size_t n = 0;
  for (char ch : s) {
    if (ch != '0' && ch != '1') continue;
    // A fresh zero byte is opened at every eighth bit, so the unused low bits of the last byte
    // stay 0. "0 10 11 0" becomes the single byte 0x58, with a count of 6.
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() = static_cast<std::uint8_t>(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  if (count) *count = n;
  return out;
}

TEST(WmaBitReaderTest, SizeMustFitTheBytes) {
  const std::uint8_t b[2] = {0, 0};
  EXPECT_TRUE(WmaBitReader::create(b, 16));
  auto r = WmaBitReader::create(b, 17);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "bitstream size exceeds buffer");
  // The limit lies 8 bits past the size (16 + 8 = 24): the position may run that far beyond the
  // end before it stops moving.
  EXPECT_EQ(WmaBitReader::create(b, 16)->limit(), 24u);
}

TEST(WmaBitReaderTest, GetBitsZeroAndTooMany) {
  const std::uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  auto r = WmaBitReader::whole(b);
  auto z = r.get_bits(0);
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, 0u);
  EXPECT_EQ(r.position(), 0u);
  auto e = r.get_bits(33);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "get_bits > 32");
  // All 32 ones are still there, which shows that the refused 33-bit read consumed nothing; had it
  // moved, zeros would appear at the end of this value.
  EXPECT_EQ(*r.get_bits(32), 0xFFFFFFFFu);
}

TEST(WmaBitReaderTest, ReadsAcrossTheSizeGiveZerosAndSaturate) {
  const std::uint8_t b[2] = {0xFF, 0xFF};
  auto r = *WmaBitReader::create(b, 13);  // bits 13..15 exist in the byte but lie past the size
  r.skip(10);
  EXPECT_EQ(r.bits(7), 0b1110000u);  // 3 real bits then four zeros
  EXPECT_EQ(r.position(), 17u);
  // The count is signed and goes below zero past the end: 13 - 17 = -4. Callers can tell an
  // overread from an exact finish by the sign.
  EXPECT_EQ(r.bits_left(), -4);
  EXPECT_EQ(r.bits(7), 0u);
  EXPECT_EQ(r.position(), 21u);  // limit = size + 8
  r.skip(100);
  EXPECT_EQ(r.position(), 21u);
  // Aligning from 21 would lead to 24, but the limit of 13 + 8 = 21 holds here as well.
  r.align();
  EXPECT_EQ(r.position(), 21u);
}

TEST(WmaBitReaderTest, SignedAndLargeValues) {
  // The large values open with a prefix that selects the width: 0 for 8 bits, 10 for 16, 110 for
  // 24 and 111 for 31. `consumed` includes the prefix, so the last row takes 3 + 31 = 34 bits. The
  // six-bit rows are two's complement, from -32 to 31.
  struct Case {
    const char* bits;
    std::int64_t value;
    std::uint64_t consumed;
    bool large;
  };
  const Case cases[] = {
      {"100000", -32, 6, false},
      {"011111", 31, 6, false},
      {"0 10000000", 128, 9, true},
      {"10 0000000100000001", 257, 18, true},
      {"110 000000000000000000000011", 3, 27, true},
      {"111 1111111111111111111111111111111", 2147483647, 34, true},
  };
  for (const Case& c : cases) {
    const auto bytes = bits_of(c.bits);
    auto r = WmaBitReader::whole(bytes);
    const std::int64_t v = c.large ? static_cast<std::int64_t>(r.get_large_val()) : r.get_sbits_6();
    EXPECT_EQ(v, c.value) << c.bits;
    EXPECT_EQ(r.position(), c.consumed) << c.bits;
  }
}

TEST(WmaBitReaderTest, CopyBits) {
  const auto bytes = bits_of("1010 1010 1111 0110");
  auto r = WmaBitReader::whole(bytes);
  // The result is left-aligned in whole bytes: twelve bits fill 0xAA and the high half of the
  // second byte, and the low half is zero.
  EXPECT_EQ(r.copy_bits(12), (std::vector<std::uint8_t>{0xAA, 0xF0}));
  EXPECT_EQ(r.position(), 12u);
  EXPECT_TRUE(r.copy_bits(0).empty());
  // Past the end: zeros, and the position stops at the limit.
  EXPECT_EQ(r.copy_bits(16), (std::vector<std::uint8_t>{0x60, 0x00}));
  // 12 + 16 would be 28; the limit for 16 bits of data is 24.
  EXPECT_EQ(r.position(), 24u);
}

WmaResult<WmaVlc> from_lengths(const std::vector<std::int8_t>& lengths, int bits = 9) {
  // With no symbol list and offset 0, a decoded symbol is simply the index of its length in the
  // vector.
  return WmaVlc::build_from_lengths(bits, lengths.size(), WmaList::of<std::int8_t>(lengths), nullptr, 0);
}

TEST(WmaVlcTest, CanonicalCodesFromLengths) {
  // Codes are handed out in list order, each starting where the previous one ended: 0, then 10,
  // then 11. The four reads below take 1 + 2 + 2 + 1 = 6 bits.
  auto vlc = from_lengths({1, 2, 2}, 2);
  ASSERT_TRUE(vlc);
  const auto bytes = bits_of("0 10 11 0");
  auto r = WmaBitReader::whole(bytes);
  EXPECT_EQ(vlc->read(r, 2), 0);
  EXPECT_EQ(vlc->read(r, 2), 1);
  EXPECT_EQ(vlc->read(r, 2), 2);
  EXPECT_EQ(vlc->read(r, 2), 0);
  EXPECT_EQ(r.position(), 6u);
}

TEST(WmaVlcTest, BuildErrors) {
  // Two one-bit codes already fill the code space, so the third has no room.
  auto over = from_lengths({1, 1, 1});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "Overdetermined VLC tree");
  // After the code 00 the next free position is 01, where a one-bit code cannot begin. Lengths in
  // this order therefore fail, although {1, 2} would fit.
  auto misaligned = from_lengths({2, 1});
  ASSERT_FALSE(misaligned);
  EXPECT_EQ(misaligned.error().text(), "Invalid VLC (length 1)");
  auto too_long = from_lengths({1, 4}, 1);  // maximum 3 x 1 bits
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "Invalid VLC (length 4)");

  const std::uint8_t lens[2] = {4, 2};
  // Code 4 needs three bits but its length is 2, so the largest value allowed is 3. The final
  // number in the message is the entry's index.
  const std::uint32_t codes[2] = {3, 4};
  auto bad = WmaVlc::build(2, 2, WmaList{lens, 1, 1}, WmaList{reinterpret_cast<const std::uint8_t*>(codes), 4, 4});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Invalid code 4 for 1");
  // Three levels of 2-bit tables resolve at most 6 bits, one fewer than this length.
  const std::uint8_t lens2[1] = {7};
  const std::uint32_t codes2[1] = {1};
  auto lng = WmaVlc::build(2, 1, WmaList{lens2, 1, 1}, WmaList{reinterpret_cast<const std::uint8_t*>(codes2), 4, 4});
  ASSERT_FALSE(lng);
  EXPECT_EQ(lng.error().text(), "Too long VLC (7)");
  const std::uint8_t lens3[2] = {1, 1};
  const std::uint32_t codes3[2] = {1, 1};
  auto clash = WmaVlc::build(2, 2, WmaList{lens3, 1, 1}, WmaList{reinterpret_cast<const std::uint8_t*>(codes3), 4, 4});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text(), "incorrect VLC codes");
  auto wide = from_lengths({1, 1}, 31);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), "table_nb_bits > 30");
}

TEST(WmaVlcTest, MultiLevelAndInvalidCodes) {
  // Codes: 0 (1 bit), 10 (2), 110 (3), 1110 (4), 11110 (5); 11111 is unused. With 2-bit
  // top-level tables the long codes go through subtables.
  auto vlc = from_lengths({1, 2, 3, 4, 5}, 2);
  ASSERT_TRUE(vlc);
  const auto bytes = bits_of("11110 1110 110 10 0");
  auto r = WmaBitReader::whole(bytes);
  // The last argument of read is the number of table levels it may walk: 11110 takes 2 + 2 + 1
  // bits and so needs all 3.
  for (int expect : {4, 3, 2, 1, 0}) EXPECT_EQ(vlc->read(r, 3), expect);
  EXPECT_EQ(r.position(), 15u);
  // The invalid pattern consumes the bits of the levels above the invalid entry only.
  const auto bad = bits_of("11111 000");
  auto r2 = WmaBitReader::whole(bad);
  EXPECT_EQ(vlc->read(r2, 3), -1);
  EXPECT_EQ(r2.position(), 4u);
}

TEST(WmaVlcTest, SymbolsAndOffset) {
  const std::int8_t lens[3] = {1, 2, -2};  // the negative length occupies code space only
  const std::uint8_t syms[3] = {20, 30, 40};
  const WmaList sl{syms, 1, 1};
  // The offset is added to each listed symbol: 20 - 18 = 2 and 30 - 18 = 12. The pattern 11
  // belongs to the negative length and reads as -1, and 40 is never returned.
  auto vlc = WmaVlc::build_from_lengths(3, 3, WmaList{reinterpret_cast<const std::uint8_t*>(lens), 1, 1}, &sl, -18);
  ASSERT_TRUE(vlc);
  const auto bytes = bits_of("0 10 11");
  auto r = WmaBitReader::whole(bytes);
  EXPECT_EQ(vlc->read(r, 2), 2);
  EXPECT_EQ(vlc->read(r, 2), 12);
  EXPECT_EQ(vlc->read(r, 2), -1);
}

// Computes the inverse MDCT straight from its cosine sum, n inputs to 2n outputs, as the reference
// for the tests below. Sums are kept in double and narrowed once at the end, so the reference adds
// little rounding error of its own; the cost grows with n squared.
std::vector<float> direct_full(const std::vector<float>& in, double scale) {
  const std::size_t n = in.size();
  std::vector<float> out(2 * n);
  for (std::size_t j = 0; j < 2 * n; ++j) {
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      s += in[k] * std::cos(std::numbers::pi / static_cast<double>(n) * (static_cast<double>(j) + 0.5 + static_cast<double>(n) / 2.0) *
                            (static_cast<double>(k) + 0.5));
    }
    out[j] = static_cast<float>(-scale * s);
  }
  return out;
}

TEST(MdctTest, TwoPointExample) {
  Mdct m(2, 1.0);
  EXPECT_TRUE(m.planned());
  const float in[2] = {1.0f, 0.0f};
  float out[4];
  m.imdct(out, in);
  EXPECT_NEAR(out[0], -0.3827f, 1e-4);
  EXPECT_NEAR(out[1], 0.3827f, 1e-4);
  EXPECT_NEAR(out[2], 0.9239f, 1e-4);
  EXPECT_NEAR(out[3], 0.9239f, 1e-4);
}

TEST(MdctTest, PlannedMatchesDirectSums) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (std::size_t n = 64; n <= 2048; n *= 2) {
    std::vector<float> in(n);
    for (auto& v : in) v = dist(rng);
    Mdct m(n, 1.0 / 32.0);
    std::vector<float> out(2 * n);
    m.imdct(out.data(), in.data());
    const auto ref = direct_full(in, 1.0 / 32.0);
    double worst = 0.0;
    // The largest single error is judged, not an average, so one misplaced sample is enough to
    // fail a size.
    for (std::size_t j = 0; j < 2 * n; ++j) worst = std::max(worst, std::fabs(static_cast<double>(out[j] - ref[j])));
    EXPECT_LT(worst, 1e-5) << "n = " << n;
  }
}

TEST(MdctTest, UnplannedSizeUsesDirectSums) {
  // Six is not a power of two, so no fast plan exists; imdct has to give the same transform all
  // the same.
  Mdct m(6, 1.0);
  EXPECT_FALSE(m.planned());
  const std::vector<float> in = {0.5f, -0.25f, 1.0f, 0.0f, 0.75f, -1.0f};
  std::vector<float> out(12);
  m.imdct(out.data(), in.data());
  const auto ref = direct_full(in, 1.0);
  for (std::size_t j = 0; j < 12; ++j) EXPECT_NEAR(out[j], ref[j], 1e-5) << j;
}

}  // namespace
}  // namespace quibrel::wma
