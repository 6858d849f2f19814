#include "quibrel-script/scramble.h"

#include <gtest/gtest.h>

#include <random>

namespace quibrel {
namespace {

constexpr std::uint32_t kKey = 0xA5C3F00Fu;

std::uint32_t word_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

// Descrambling: the lowest byte rotated left by (k + 4) mod 8, then the word XORed with the key.
TEST(Scramble, DataFileRotatesThenXors) {
  std::vector<std::uint8_t> b(42, 0);
  b[0] = '$';
  for (std::size_t i = 1; i < 16; ++i) b[i] = static_cast<std::uint8_t>(i);
  // Word values chosen so that every rotation is visible in the low byte.
  struct Case {
    std::size_t offset;
    std::uint8_t low;
    std::uint8_t expected_low;  // rotl(low, r)
  };
  const Case cases[] = {
      {16, 0x12, 0x21},  // k = 0: rotate by 4
      {20, 0x81, 0x30},  // k = 1: rotate by 5
      {32, 0x81, 0x81},  // k = 4: rotate by 0
      {36, 0x81, 0x03},  // k = 5: rotate by 1
  };
  for (const Case& c : cases) {
    b[c.offset] = c.low;
    b[c.offset + 1] = 0x11;
    b[c.offset + 2] = 0x22;
    b[c.offset + 3] = 0x33;
  }
  b[40] = 0x77;  // partial last word
  b[41] = 0x66;
  const std::vector<std::uint8_t> before = b;
  EXPECT_TRUE(descramble_data_file(b, kKey));
  for (const Case& c : cases) {
    const std::uint32_t expected = (c.expected_low | 0x11u << 8 | 0x22u << 16 | 0x33u << 24) ^ kKey;
    EXPECT_EQ(word_at(b, c.offset), expected) << "word at " << c.offset;
  }
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 16, before.begin())) << "header changed";
  EXPECT_EQ(b[40], 0x77);
  EXPECT_EQ(b[41], 0x66);
  // A zero word only takes the key.
  EXPECT_EQ(word_at(b, 24), kKey);
}

TEST(Scramble, UnmarkedFileIsLeftAlone) {
  std::vector<std::uint8_t> b(40, 0x5A);
  const auto before = b;
  EXPECT_FALSE(descramble_data_file(b, kKey));
  EXPECT_EQ(b, before);
  std::vector<std::uint8_t> empty;
  EXPECT_FALSE(descramble_data_file(empty, kKey));
  EXPECT_EQ(descrambled_data_file(before, kKey), before);
}

TEST(Scramble, ScrambleThenDescrambleIsIdentity) {
  std::mt19937 rng(1234);
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 20u, 33u, 64u, 101u, 4096u}) {
    std::vector<std::uint8_t> b(size);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    if (!b.empty()) b[0] = '$';
    const auto orig = b;
    scramble_data_file(b, kKey);
    if (size > 20) {
      EXPECT_NE(b, orig);
    }
    descramble_data_file(b, kKey);
    EXPECT_EQ(b, orig) << "size " << size;

    auto w = orig;
    scramble_words(w, kKey);
    descramble_words(w, kKey);
    EXPECT_EQ(w, orig) << "size " << size;
  }
}

TEST(Scramble, WholeBufferFormStartsAtByteZeroWithRotationFour) {
  std::vector<std::uint8_t> b(33, 0);
  b[0] = 0x12;   // word 0: rotation 4
  b[4] = 0x81;   // word 1: rotation 5
  b[16] = 0x81;  // word 4: rotation 0
  b[32] = 0xEE;  // the 33rd byte is not a whole word
  descramble_words(b, kKey);
  EXPECT_EQ(word_at(b, 0), 0x21u ^ kKey);
  EXPECT_EQ(word_at(b, 4), 0x30u ^ kKey);
  EXPECT_EQ(word_at(b, 16), 0x81u ^ kKey);
  EXPECT_EQ(b[32], 0xEE);
  // The inverse: XOR first, then rotate right.
  std::vector<std::uint8_t> s(4, 0);
  s[0] = static_cast<std::uint8_t>(0x21 ^ (kKey & 0xFF));
  s[1] = static_cast<std::uint8_t>((kKey >> 8) & 0xFF);
  s[2] = static_cast<std::uint8_t>((kKey >> 16) & 0xFF);
  s[3] = static_cast<std::uint8_t>(kKey >> 24);
  scramble_words(s, kKey);
  EXPECT_EQ(word_at(s, 0), 0x12u);
}

TEST(Scramble, DefaultKeyComesFromTheBuildSetting) {
  std::vector<std::uint8_t> a(32, 0), b(32, 0);
  a[0] = b[0] = '$';
  descramble_data_file(a);
  descramble_data_file(b, kDefaultDataScrambleKey);
  EXPECT_EQ(a, b);
  EXPECT_EQ(word_at(a, 16), kDefaultDataScrambleKey);
}

}  // namespace
}  // namespace quibrel
