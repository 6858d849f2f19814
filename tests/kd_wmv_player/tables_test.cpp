// The generated code tables against the data they were generated from, and the table builders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "kd_wmv_player/decoder.h"
#include "kd_wmv_player/vc1_tables.h"
#include "kd_wmv_player/vlc.h"

namespace quibrel::wmv {
namespace {

namespace fs = std::filesystem;

// Returns nothing when the file cannot be opened, so callers can name the directory in their
// message. Text that is not valid JSON makes parse throw instead.
std::optional<nlohmann::json> load(const std::string& name) {
  const fs::path p = fs::path(QUIBREL_TABLES_DIR) / name;
  std::ifstream in(p);
  if (!in) return std::nullopt;
  return nlohmann::json::parse(in);
}

// Declares two names in the caller's scope: the optional that owns the data and a reference into
// it. ASSERT_TRUE returns from the function, so it fits just where the return type is void, as in
// a test body.
#define LOAD_OR_FAIL(var, name)                                                            \
  auto var##_opt = load(name);                                                             \
  ASSERT_TRUE(var##_opt) << "code-table data not found at " << QUIBREL_TABLES_DIR;   \
  const nlohmann::json& var = *var##_opt

struct Rational {
  uint64_t num, den;
};

// Adds up 2^-length over the codes as an exact fraction in lowest terms, using 2^longest as the
// denominator. Lengths 1, 2, 2 give (2 + 1 + 1) / 4 = 1/1, a complete code; a smaller sum means
// that some bit patterns belong to no code.
Rational kraft(std::span<const tables::Code> codes) {
  unsigned longest = 0;
  for (const auto& c : codes) longest = std::max<unsigned>(longest, c.length);
  uint64_t sum = 0;
  for (const auto& c : codes) sum += uint64_t(1) << (longest - c.length);
  uint64_t den = uint64_t(1) << longest;
  const uint64_t g = std::gcd(sum, den);
  return {sum / g, den / g};
}

// Writes whole sums without a denominator, "1" and not "1/1", as the data files do.
std::string kraft_text(std::span<const tables::Code> codes) {
  Rational r = kraft(codes);
  return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

bool prefix_free(std::span<const tables::Code> codes) {
  for (size_t i = 0; i < codes.size(); ++i) {
    for (size_t j = 0; j < codes.size(); ++j) {
      // Rows of length 0 have no code. A pair with the longer code first is left to the round with
      // i and j swapped, and equal lengths are compared too, which catches duplicates.
      if (i == j || codes[i].length == 0 || codes[j].length == 0 || codes[i].length > codes[j].length) continue;
      // Cuts the longer code down to the length of the shorter: 101 >> 1 is 10, so 10 and 101
      // cannot both be present.
      if ((codes[j].code >> (codes[j].length - codes[i].length)) == codes[i].code) return false;
    }
  }
  return true;
}

// The position of a row is the symbol it decodes to, so rows are compared index by index and a
// reordered table fails even with the same codes.
void check_codes(const std::string& file, std::span<const tables::Code> codes) {
  auto j_opt = load(file);
  ASSERT_TRUE(j_opt) << file;
  const auto& j = *j_opt;
  ASSERT_EQ(codes.size(), j["rows"].size()) << file;
  unsigned longest = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string code = j["rows"][i]["code"];
    EXPECT_EQ(codes[i].length, code.size()) << file << " row " << i;
    // The data holds codes as text of 0s and 1s. "0010" has length 4 and value 2; the value alone
    // would lose the leading zeros, which is why both are compared.
    EXPECT_EQ(codes[i].code, std::stoul(code, nullptr, 2)) << file << " row " << i;
    longest = std::max<unsigned>(longest, codes[i].length);
  }
  // Some data files lack these summary fields, so they are compared where present.
  if (j.contains("longest_code")) {
    EXPECT_EQ(longest, j["longest_code"].get<unsigned>()) << file;
  }
  if (j.contains("kraft_sum")) {
    EXPECT_EQ(kraft_text(codes), j["kraft_sum"].get<std::string>()) << file;
  }
  EXPECT_TRUE(prefix_free(codes)) << file;
}

TEST(Vc1TablesTest, CodeListsMatchData) {
  // Checked first, so that a missing data directory gives one clear message.
  ASSERT_TRUE(load("vc1/i_cbpcy.json")) << "code-table data not found at " << QUIBREL_TABLES_DIR;
  for (int i = 0; i < 4; ++i) check_codes("vc1/cbpcy_p_" + std::to_string(i) + ".json", tables::kCbpcyP[i]);
  for (int i = 0; i < 4; ++i) check_codes("vc1/mvdata_" + std::to_string(i) + ".json", tables::kMvdata[i]);
  for (int i = 0; i < 3; ++i) check_codes("vc1/ttmb_" + std::to_string(i) + ".json", tables::kTtmb[i]);
  for (int i = 0; i < 3; ++i) check_codes("vc1/ttblk_" + std::to_string(i) + ".json", tables::kTtblk[i]);
  for (int i = 0; i < 3; ++i) check_codes("vc1/subblkpat_" + std::to_string(i) + ".json", tables::kSubblkpat[i]);
  for (int i = 0; i < 4; ++i) check_codes("wmv12/p_macroblock_code_" + std::to_string(i) + ".json", tables::kPMacroblock[i]);
  check_codes("vc1/i_cbpcy.json", tables::kICbpcy);
  check_codes("vc1/dc_differential_low_motion_luma.json", tables::kDcDiff[0][0]);
  check_codes("vc1/dc_differential_low_motion_chroma.json", tables::kDcDiff[0][1]);
  check_codes("vc1/dc_differential_high_motion_luma.json", tables::kDcDiff[1][0]);
  check_codes("vc1/dc_differential_high_motion_chroma.json", tables::kDcDiff[1][1]);
  check_codes("vc1/bitplane_imode.json", tables::kImode);
  check_codes("vc1/bitplane_norm2.json", tables::kNorm2);
  check_codes("vc1/bitplane_norm6.json", tables::kNorm6);
  check_codes("vc1/bfraction.json", tables::kBfraction);
  // The order of the names must follow the index into kAcSets, since the loop pairs them by
  // position.
  static const char* kAc[8] = {"ac_set_0_high_motion_intra", "ac_set_1_high_motion_inter", "ac_set_2_low_motion_intra",
                               "ac_set_3_low_motion_inter",  "ac_set_4_mid_rate_intra",    "ac_set_5_mid_rate_inter",
                               "ac_set_6_high_rate_intra",   "ac_set_7_high_rate_inter"};
  for (int i = 0; i < 8; ++i) check_codes(std::string("vc1/") + kAc[i] + ".json", tables::kAcSets[i].codes);
}

TEST(Vc1TablesTest, KraftSumsOfCompleteCodes) {
  // Every code is complete except Norm-6 and the two mid-rate sets.
  EXPECT_EQ(kraft_text(tables::kNorm6), "8047/8192");
  EXPECT_EQ(kraft_text(tables::kAcSets[4].codes), "511/512");
  EXPECT_EQ(kraft_text(tables::kAcSets[5].codes), "511/512");
  for (int i : {0, 1, 2, 3, 6, 7}) EXPECT_EQ(kraft_text(tables::kAcSets[i].codes), "1") << i;
  EXPECT_EQ(kraft_text(tables::kICbpcy), "1");
}

TEST(Vc1TablesTest, DescriptorsEqualVc1Sets) {
  // Maps each run-level set to the VC-1 set with the same content, so set 0 here equals AC set 2.
  // AC sets 6 and 7 have no counterpart.
  static constexpr int kVc1Of[6] = {2, 0, 4, 3, 1, 5};
  for (int k = 0; k < 6; ++k) {
    const auto& d = tables::kRunLevelSets[k];
    const auto& s = tables::kAcSets[kVc1Of[k]];
    ASSERT_EQ(d.codes.size(), s.codes.size()) << k;
    for (size_t i = 0; i < d.codes.size(); ++i) {
      EXPECT_EQ(d.codes[i].code, s.codes[i].code);
      EXPECT_EQ(d.codes[i].length, s.codes[i].length);
      EXPECT_EQ(d.run[i], s.run[i]);
      EXPECT_EQ(d.level[i], s.level[i]);
    }
    EXPECT_EQ(d.escape_index, s.escape_index);
    EXPECT_EQ(d.first_last_index, s.first_last_index);
  }
}

TEST(Vc1TablesTest, AcTablesAndLimits) {
  static const char* kAc[8] = {"ac_set_0_high_motion_intra", "ac_set_1_high_motion_inter", "ac_set_2_low_motion_intra",
                               "ac_set_3_low_motion_inter",  "ac_set_4_mid_rate_intra",    "ac_set_5_mid_rate_inter",
                               "ac_set_6_high_rate_intra",   "ac_set_7_high_rate_inter"};
  const auto sets = build_vc1_ac_tables();
  EXPECT_EQ(sets[6].escape_index, 162u);
  EXPECT_EQ(sets[6].first_last_index, 126u);
  // Runs are stored for the rows before the escape code, so their number equals escape_index.
  EXPECT_EQ(sets[6].runs.size(), 162u);
  EXPECT_EQ(sets[7].escape_index, 174u);
  EXPECT_EQ(sets[7].first_last_index, 109u);
  ASSERT_TRUE(load("vc1/i_cbpcy.json")) << "code-table data not found at " << QUIBREL_TABLES_DIR;
  for (int i = 0; i < 8; ++i) {
    const auto j = *load(std::string("vc1/") + kAc[i] + ".json");
    const AcTable& t = sets[i];
    EXPECT_EQ(t.escape_index, j["escape_index"].get<uint32_t>()) << i;
    EXPECT_EQ(t.first_last_index, j["first_last_index"].get<uint32_t>()) << i;
    // Rows from first_last_index up to the escape end a block. The loop stops before the escape
    // row, which stands for no fixed run and level.
    for (uint32_t k = 0; k < t.escape_index; ++k) {
      EXPECT_EQ(t.runs[k], j["rows"][k]["run"].get<int>()) << i << " " << k;
      EXPECT_EQ(t.levels[k], j["rows"][k]["level"].get<int>()) << i << " " << k;
    }
    // The first index is 0 for codes that do not end the block and 1 for those that do; r covers 0
    // to 64.
    for (int r = 0; r < 65; ++r) {
      EXPECT_EQ(t.max_level[0][r], j["max_level_not_last_by_run"][r].get<int>()) << i << " run " << r;
      EXPECT_EQ(t.max_level[1][r], j["max_level_last_by_run"][r].get<int>()) << i << " run " << r;
      EXPECT_EQ(t.max_run[0][r], j["max_run_not_last_by_level"][r].get<int>()) << i << " level " << r;
      EXPECT_EQ(t.max_run[1][r], j["max_run_last_by_level"][r].get<int>()) << i << " level " << r;
    }
  }
}

TEST(Vc1TablesTest, ScansDqscaleDcScale) {
  LOAD_OR_FAIL(dq, "vc1/dqscale.json");
  for (int n = 1; n <= 63; ++n) {
    // 2^18 / n rounded to nearest by adding n / 2 first. For n = 6 it is 262147 / 6 = 43691, where
    // plain division would give 43690.
    EXPECT_EQ(tables::kDqscale[n - 1], int32_t((262144 + n / 2) / n)) << n;
    // The data rows are compared up to n = 62; for 63 the formula is the check.
    if (n < 63) {
      EXPECT_EQ(tables::kDqscale[n - 1], dq["rows"][n - 1]["dqscale"].get<int>()) << n;
    }
  }
  LOAD_OR_FAIL(sc, "vc1/scan_intra_normal.json");
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tables::kScanIntraNormal[i], sc["rows"][i]["position"].get<int>());
  LOAD_OR_FAIL(ds, "wmv12/dc_scale.json");
  EXPECT_EQ(tables::kDcScaleLuma[31], ds["rows"][31]["luma"].get<int>());
  EXPECT_EQ(tables::kDcScaleChroma[31], 22);
}

TEST(Vc1TablesTest, MvTreeAccumulator) {
  LOAD_OR_FAIL(j, "wmv12/mv_table_0.json");
  // First length-8 code 00000000, next length-12 code 000000010000.
  const auto& lens = tables::kMvLengths[0];
  // Rebuilds the codes from their lengths alone. acc holds the next free code aligned to the top
  // of 32 bits: after an 8-bit code of 0 it is 0x01000000, and its top 12 bits give 0x010 for the
  // next length-12 code.
  uint32_t acc = 0;
  int seen8 = -1, seen12 = -1;
  uint32_t code8 = 0, code12 = 0;
  for (size_t i = 0; i < lens.size(); ++i) {
    // A length of 0 means no code. It also has to be skipped because shifting a 32-bit value by 32
    // is undefined.
    if (lens[i] == 0) continue;
    const uint32_t code = acc >> (32 - lens[i]);
    if (lens[i] == 8 && seen8 < 0) {
      seen8 = int(i);
      code8 = code;
    } else if (lens[i] == 12 && seen8 >= 0 && seen12 < 0) {
      seen12 = int(i);
      code12 = code;
    }
    // Moves on by the share of the code space this code takes, 2^(32 - length).
    acc += 1u << (32 - lens[i]);
  }
  ASSERT_GE(seen8, 0);
  ASSERT_GE(seen12, 0);
  EXPECT_EQ(code8, 0u);
  EXPECT_EQ(code12, 0x010u);
  // The tree decodes every row's code to its symbol.
  const VlcTree tree = build_mv_tree(tables::kMvLengths[0], tables::kMvSymbols[0]);
  for (const auto& row : j["rows"]) {
    const std::string code = row["code"];
    // The code is packed from the top bit down, so its bit 9 becomes mask 0x40 in byte 1. The zero
    // bits after it stand for whatever follows in a stream.
    std::vector<uint8_t> bytes(4, 0);
    for (size_t b = 0; b < code.size(); ++b) {
      if (code[b] == '1') bytes[b / 8] |= uint8_t(0x80 >> (b % 8));
    }
    BitReader r(bytes);
    auto s = tree.read(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, row["symbol"].get<int>()) << code;
    // The walk must use exactly the code's own bits, or the next symbol would start in the wrong
    // place.
    EXPECT_EQ(r.position(), code.size());
  }
}

TEST(BitReaderTest, Reads) {
  const std::vector<uint8_t> d = {0xA5, 0x0F};
  BitReader r(d);
  // Reading no bits succeeds with 0 and does not move the reader.
  EXPECT_EQ(r.read_bits(0), std::optional<uint32_t>(0));
  EXPECT_EQ(r.read_bits(3), std::optional<uint32_t>(5));
  // The bits are 10100101 00001111. After 101 the next eight cross the byte boundary: 00101 and
  // 000, which is 0x28.
  EXPECT_EQ(r.read_bits(8), std::optional<uint32_t>(0x28));
  EXPECT_EQ(r.position(), 11u);
  // 5 bits with 5 left works; then a read at the end fails.
  EXPECT_EQ(r.read_bits(5), std::optional<uint32_t>(0x0F));
  EXPECT_FALSE(r.read_bits(1));
  BitReader r2(d, 13);
  EXPECT_FALSE(r2.read_bits(5));  // 3 bits left
  // A read that fails still moves to the end of the data, so a shorter read cannot succeed
  // afterwards.
  EXPECT_EQ(r2.position(), 16u);
  BitReader r3(d);
  EXPECT_EQ(r3.read_bits(16), std::optional<uint32_t>(0xA50F));
  const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  BitReader r4(five, 4);
  // Starting at bit 4, a full 32-bit read needs parts of five bytes.
  EXPECT_EQ(r4.read_bits(32), std::optional<uint32_t>(0x10203040));
  // Four bits, 0101, are left. peek fills the missing low bits with zeros, which gives 0x50, and
  // does not fail as read_bits would.
  EXPECT_EQ(r4.peek(8), 0x50u);
  r4.skip(4);
  EXPECT_EQ(r4.peek(8), 0u);  // past the end reads zeros
}

TEST(VlcTest, TableAndTree) {
  // Each entry is code, length, symbol: 0 decodes to 7 and 10 to 9. In a table of four bits they
  // fill indexes 0 to 7 and 8 to 11, while 12 to 15 start with 11 and have no code.
  const VlcTable::Code codes[] = {{0, 1, 7}, {2, 2, 9}};
  const VlcTable t = VlcTable::build(codes, 4);
  for (uint32_t i = 0; i < 16; ++i) {
    const VlcEntry& e = t.entry(i);
    if (i < 8) {
      EXPECT_EQ(e.symbol, 7);
      EXPECT_EQ(e.length, 1);
    } else if (i < 12) {
      EXPECT_EQ(e.symbol, 9);
      EXPECT_EQ(e.length, 2);
    } else {
      EXPECT_EQ(e.symbol, INT32_MIN);
      EXPECT_EQ(e.length, 0);
    }
  }
  // Later codes overwrite earlier ones.
  const VlcTable::Code over[] = {{0, 1, 1}, {0, 2, 2}};
  // With three bits the code 0 fills entries 0 to 3, then 00 replaces entries 0 and 1, so entry 0
  // gives 2 and entry 2 still gives 1.
  EXPECT_EQ(VlcTable::build(over, 3).entry(0).symbol, 2);
  EXPECT_EQ(VlcTable::build(over, 3).entry(2).symbol, 1);

  VlcTree tree;
  tree.insert(0, 1, 7);
  tree.insert(2, 2, 9);
  const std::vector<uint8_t> d = {0xC0};  // bits 11
  BitReader r(d);
  EXPECT_FALSE(tree.read(r));
  // The failed walk has used up both bits it looked at.
  EXPECT_EQ(r.position(), 2u);
  const std::vector<uint8_t> d2 = {0x80};  // 10
  BitReader r2(d2);
  EXPECT_EQ(tree.read(r2), std::optional<int32_t>(9));
  BitReader empty;
  EXPECT_FALSE(tree.read(empty));
  // The first node holding a symbol wins, even with children below it.
  tree.insert(1, 1, 5);
  tree.insert(3, 2, 6);
  // The bits are 11, yet the walk stops at the symbol stored for 1 and does not get to the 6 below
  // it.
  BitReader r3(d);
  EXPECT_EQ(tree.read(r3), std::optional<int32_t>(5));
}

// The two-level tables of the decoder give, at every index, the entry of the code list: the
// symbol and length of the code the index starts with, or none.
TEST(VlcTest, TwoLevelTablesEqualTheCodeLists) {
  const CodeTables& t = CodeTables::shared();
  struct List {
    const VlcTable* table;
    std::span<const tables::Code> rows;
  };
  std::vector<List> lists;
  for (size_t i = 0; i < 4; ++i) lists.push_back({&t.cbpcy_tables[i], tables::kCbpcyP[i]});
  for (size_t i = 0; i < 4; ++i) lists.push_back({&t.mvdata_tables[i], tables::kMvdata[i]});
  for (size_t i = 0; i < 3; ++i) lists.push_back({&t.ttmb_tables[i], tables::kTtmb[i]});
  for (size_t i = 0; i < 3; ++i) lists.push_back({&t.ttblk_tables[i], tables::kTtblk[i]});
  for (size_t i = 0; i < 3; ++i) lists.push_back({&t.subblkpat_tables[i], tables::kSubblkpat[i]});
  size_t long_codes = 0;
  for (const List& l : lists) {
    const unsigned bits = l.table->bits();
    ASSERT_EQ(l.table->size(), size_t(1) << bits);
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      // The expected entry if no row matches: an invalid symbol with length 0.
      int32_t symbol = VlcTable::kInvalid;
      unsigned length = 0;
      for (size_t r = 0; r < l.rows.size(); ++r) {
        const unsigned n = l.rows[r].length;
        // Compares the top n bits of the index with the row's code. The length has to be tested
        // first, as the shift is valid just for n up to bits.
        if (n != 0 && n <= bits && (i >> (bits - n)) == l.rows[r].code) {
          symbol = int32_t(r);
          length = n;
        }
      }
      const VlcEntry e = l.table->entry(i);
      ASSERT_EQ(e.symbol, symbol) << "bits " << bits << " index " << i;
      ASSERT_EQ(e.length, length) << "bits " << bits << " index " << i;
      long_codes += length > 9 ? 1 : 0;
    }
  }
  // Makes sure that codes longer than 9 bits took part, so the comparison has not passed on short
  // codes alone.
  EXPECT_GT(long_codes, 0u);
}

TEST(VlcTest, FastTreeEqualsWalk) {
  // The flat look-up of a tree gives the same symbols and positions as the bit-by-bit walk,
  // including at the end of the data.
  const VlcTree fast = tree_from_rows(tables::kDcDiff[1][0]);
  VlcTree slow;
  // Inserting the rows one by one gives the tree that is walked bit by bit, with the row index as
  // symbol, as in tree_from_rows.
  for (size_t i = 0; i < tables::kDcDiff[1][0].size(); ++i) {
    slow.insert(tables::kDcDiff[1][0][i].code, tables::kDcDiff[1][0][i].length, int32_t(i));
  }
  // A fixed seed repeats the same data in each run, so a failing trial can be found again.
  uint32_t seed = 12345;
  for (int trial = 0; trial < 2000; ++trial) {
    // Inputs of one to five bytes put many reads close to the end of the data, where a flat
    // look-up is most likely to differ from the walk.
    std::vector<uint8_t> d(1 + trial % 5);
    for (auto& b : d) {
      seed = seed * 1103515245 + 12345;
      // Takes bits from the upper half, because the low bits of such a generator repeat after
      // short periods.
      b = uint8_t(seed >> 16);
    }
    const uint64_t start = trial % 7;
    BitReader a(d, start), b(d, start);
    auto sa = fast.read(a);
    auto sb = slow.read(b);
    EXPECT_EQ(sa, sb);
    // Positions are compared after failed reads as well, since later reads depend on where a
    // failure leaves the reader.
    EXPECT_EQ(a.position(), b.position());
  }
}

TEST(WmvDecoderTest, SizesAndStores) {
  // A size of 0 by 0 is accepted and leaves the per-macroblock storage empty.
  WmvDecoder z(0, 0);
  EXPECT_EQ(z.mb_width, 0u);
  EXPECT_EQ(z.mb_height, 0u);
  EXPECT_TRUE(z.mb_quant.empty());
  // Sizes are rounded up to whole macroblocks of 16: 17 by 1 needs 2 by 1.
  WmvDecoder d(17, 1);
  EXPECT_EQ(d.mb_width, 2u);
  EXPECT_EQ(d.mb_height, 1u);
  // Each macroblock has four luma and two chroma blocks of 64 coefficients.
  EXPECT_EQ(d.blocks.size(), 2u * 6u * 64u);
  EXPECT_EQ(d.luma_coded.size(), 8u);
  // 32768 is 2^15, one entry for each value of a 15-bit index.
  EXPECT_EQ(d.mvdata_tables[3].size(), 32768u);
}

}  // namespace
}  // namespace quibrel::wmv
