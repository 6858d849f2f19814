// The generated WMA version 1/2 code tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "kd_wmv_player/wma/vlc.h"
#include "kd_wmv_player/wma/wma_tables.h"

namespace quibrel::wma {
namespace {

// One expected table, found at kWmaCoefficientTables[pair][table]. The code and length arrays hold
// its first four entries, with code values right-aligned in their bit length: 0x5 with length 3 is
// the bits 101.
struct CoefExpect {
  int pair, table;
  std::size_t count, groups;
  int longest;
  std::uint32_t code[4];
  int length[4];
};

// The rows cover pairs 0 to 2 with both tables of each, so a new pair needs two more rows here to
// be checked.
const CoefExpect kCoef[] = {
    {0, 0, 666, 60, 20, {0x258, 0x3D, 0x0, 0x5}, {11, 6, 2, 3}},
    {0, 1, 555, 40, 19, {0x115, 0x2, 0x1, 0x0}, {9, 5, 2, 4}},
    {1, 0, 1336, 340, 22, {0x3E6, 0xF6, 0x0, 0x2}, {11, 9, 2, 3}},
    {1, 1, 1072, 180, 20, {0x1B2, 0x69, 0x0, 0x4}, {9, 7, 2, 3}},
    {2, 0, 476, 70, 21, {0xF01, 0x1E, 0x0, 0x4}, {12, 6, 2, 3}},
    {2, 1, 435, 40, 18, {0x347, 0xB, 0x1, 0x1}, {10, 4, 2, 4}},
};

TEST(WmaTablesTest, CoefficientListsAsListed) {
  for (const CoefExpect& e : kCoef) {
    const WmaCoefficientTable& t = kWmaCoefficientTables[e.pair][e.table];
    SCOPED_TRACE(testing::Message() << "pair " << e.pair << " table " << e.table);
    EXPECT_EQ(t.count, e.count);
    EXPECT_EQ(t.level_group_count, e.groups);
    int longest = 0;
    double kraft = 0.0;
    for (std::size_t i = 0; i < t.count; ++i) {
      longest = std::max<int>(longest, t.lengths[i]);
      // A code of n bits fills 2^-n of the code space, so a sum of exactly 1 means the lengths
      // leave no gap. No length in kCoef exceeds 22 bits, so a double holds every partial sum
      // without rounding.
      kraft += std::ldexp(1.0, -t.lengths[i]);
    }
    EXPECT_EQ(longest, e.longest);
    EXPECT_DOUBLE_EQ(kraft, 1.0);  // complete
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t.codes[i], e.code[i]);
      EXPECT_EQ(t.lengths[i], e.length[i]);
    }
    std::size_t sum = 0;
    for (std::size_t g = 0; g < t.level_group_count; ++g) sum += t.level_group_sizes[g];
    // Entries 0 and 1 belong to no level group, hence count - 2. In the first table, 666 entries
    // leave 664 for its 60 groups.
    EXPECT_EQ(sum, t.count - 2);
    // Runs and levels follow the group rule.
    std::size_t code = 2;
    // Group g holds level g + 1, with runs counting from 0, and code runs on across groups without
    // a reset. In the first table, group 0 has 317 entries, so codes 2 to 318 are level 1 with
    // runs 0 to 316, and code 319 starts level 2 at run 0.
    for (std::size_t g = 0; g < t.level_group_count; ++g) {
      for (std::uint16_t run = 0; run < t.level_group_sizes[g]; ++run, ++code) {
        ASSERT_EQ(t.runs[code], run);
        ASSERT_EQ(t.levels[code], static_cast<float>(g + 1));
      }
    }
    EXPECT_EQ(t.runs[0], 0);
    EXPECT_EQ(t.levels[1], 0.0f);
    // The list builds into a 9-bit table.
    auto vlc = WmaVlc::build(9, t.count, WmaList{t.lengths, 1, 1},
                             WmaList{reinterpret_cast<const std::uint8_t*>(t.codes), 4, 4});
    EXPECT_TRUE(vlc);
  }
  const std::uint16_t first[8] = {317, 92, 62, 60, 19, 17, 10, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kWmaCoefficientTables[0][0].level_group_sizes[i], first[i]);
}

TEST(WmaTablesTest, ExponentAndBandGainCodes) {
  double kraft = 0.0;
  int longest = 0;
  for (int i = 0; i < 121; ++i) {
    kraft += std::ldexp(1.0, -kWmaScalefactorLengths[i]);
    longest = std::max<int>(longest, kWmaScalefactorLengths[i]);
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  EXPECT_EQ(longest, 19);
  // Index 60 is the middle of the 121 entries, so index i stands for the difference i - 60. An
  // unchanged value costs one bit.
  EXPECT_EQ(kWmaScalefactorLengths[60], 1);  // difference 0
  EXPECT_EQ(kWmaScalefactorCodes[60], 0u);

  // The 37 (symbol, length) pairs of the high-band gain code, in code order.
  const int pairs[37][2] = {{25, 10}, {2, 10}, {27, 10}, {0, 10}, {31, 9}, {30, 9}, {23, 8}, {7, 8},  {29, 8}, {26, 8},
                            {24, 7},  {10, 5}, {12, 4},  {20, 5}, {22, 6}, {8, 7},  {33, 10}, {32, 13}, {5, 13}, {34, 13},
                            {35, 13}, {36, 13}, {3, 13}, {1, 12}, {4, 9},  {6, 9},  {28, 9}, {18, 4}, {16, 4}, {21, 5},
                            {9, 5},   {11, 4}, {19, 4},  {14, 3}, {15, 3}, {13, 3}, {17, 3}};
  for (int i = 0; i < 37; ++i) {
    EXPECT_EQ(kWmaBandGainSymbols[i], pairs[i][0]) << i;
    EXPECT_EQ(kWmaBandGainLengths[i], pairs[i][1]) << i;
  }
  const WmaList sl{kWmaBandGainSymbols, 1, 1};
  // The -18 is added to each symbol as the table is built, so the stored 0 to 36 read back as -18
  // to 18.
  auto vlc = WmaVlc::build_from_lengths(9, 37, WmaList{kWmaBandGainLengths, 1, 1}, &sl, -18);
  ASSERT_TRUE(vlc);
  // The first canonical code is ten zero bits: symbol 25 - 18.
  const std::uint8_t zeros[2] = {0, 0};
  auto r = WmaBitReader::whole(zeros);
  // This ten-bit code is one bit longer than the 9-bit table, so the read also covers codes which
  // that table cannot resolve on its own.
  EXPECT_EQ(vlc->read(r, 2), 7);
  EXPECT_EQ(r.position(), 10u);
}

TEST(WmaTablesTest, LspCodebookRows) {
  auto at = [](int row, int i) { return std::bit_cast<float>(kWmaLspCodebookBits[row][i]); };
  const float row0[4] = {1.98732877f, 1.97944534f, 1.97179091f, 1.96260548f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(at(0, i), row0[i]);
  EXPECT_EQ(at(9, 0), -1.56144989f);
  EXPECT_EQ(at(9, 7), -1.94820476f);
  EXPECT_EQ(at(5, 10), -1.40037394f);
  EXPECT_EQ(at(7, 7), -1.62033916f);
  EXPECT_EQ(at(7, 8), -1.10158813f);
  // These rows fill only their first eight columns. The raw bits are compared, so a negative zero
  // would fail too.
  for (int row : {0, 8, 9}) {
    for (int i = 8; i < 16; ++i) EXPECT_EQ(kWmaLspCodebookBits[row][i], 0u);
  }
}

}  // namespace
}  // namespace quibrel::wma
