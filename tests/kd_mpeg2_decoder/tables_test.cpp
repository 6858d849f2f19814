// The built code tables against the table files, and the look-up edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "kd_mpeg2_decoder/video/vlctables.h"
#include "support/kd_mpeg2_decoder/mpeg_bits.h"

namespace quibrel::mpeg2 {
namespace {

using test::BitWriter;
using Bytes = std::vector<std::uint8_t>;

// Compares the decoder's built-in code tables, scans and matrices with JSON table files, and then
// checks hand-written cases that the files do not cover. The code strings are packed by BitWriter
// and read back through BitReader, so the tests exercise the same read calls on real bits and
// check both the value and the number of bits used. A table file that cannot be opened is reported
// by load before the parse.
nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(QUIBREL_TABLES_DIR) + "/mpeg12/" + name + ".json");
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in);
}

// Reads one code from `bits` (a bit string) and returns the value and the bits consumed.
std::pair<int, std::size_t> lookup(const Vlc& v, const std::string& bits) {
  BitWriter b;
  b.bits(bits);
  Bytes bytes = b.bytes();
  BitReader br(bytes.data(), bytes.size());
  const int value = v.read(br);
  // The position is counted in bits. Callers compare it with the code length, because a right
  // value with a wrong length would put every following read out of step.
  return {value, br.position()};
}

TEST(MpegTables, EveryCodeDecodesToItsValue) {
  const MpegVlcTables& t = init_mpeg_vlc_tables();
  // The field names the JSON column that holds the expected value, as it differs from file to
  // file. For motion_code it is the magnitude, so no sign is expected from the table.
  struct Case {
    const char* file;
    const Vlc* vlc;
    const char* field;
  } cases[] = {
      {"macroblock_address_increment", &t.mb_address_increment, "value"},
      {"coded_block_pattern", &t.coded_block_pattern, "value"},
      {"motion_code", &t.motion_code, "magnitude"},
      {"dct_dc_size_luminance", &t.dc_size_luminance, "size"},
      {"dct_dc_size_chrominance", &t.dc_size_chrominance, "size"},
      {"macroblock_type_p", &t.mb_type_p, "word"},
      {"macroblock_type_b", &t.mb_type_b, "word"},
  };
  for (const Case& c : cases) {
    const nlohmann::json j = load(c.file);
    for (const auto& row : j["rows"]) {
      const std::string code = row["code"];
      const auto [value, used] = lookup(*c.vlc, code);
      EXPECT_EQ(value, row[c.field].get<int>()) << c.file << " " << code;
      EXPECT_EQ(used, code.size()) << c.file << " " << code;
    }
  }
}

TEST(MpegTables, DctCoefficientTables) {
  const MpegVlcTables& t = init_mpeg_vlc_tables();
  for (const auto& [file, table] : {std::pair{"dct_coefficients_b14", &t.dct_b14},
                                    std::pair{"dct_coefficients_b15", &t.dct_b15}}) {
    const nlohmann::json j = load(file);
    // Guards the loop below: with rows missing from the file it would simply check less and still
    // pass.
    ASSERT_EQ(j["rows"].size(), 113u);
    for (const auto& row : j["rows"]) {
      const std::string code = row["code"];
      BitWriter b;
      b.bits(code);
      Bytes bytes = b.bytes();
      BitReader br(bytes.data(), bytes.size());
      const DctEntry e = table->read(br);
      EXPECT_EQ(br.position(), code.size()) << file << " " << code;
      const std::string kind = row["kind"];
      // An escape is checked by its marker level only, since its run is not given by the code.
      if (kind == "escape") {
        EXPECT_EQ(e.level, kDctEscape);
      } else if (kind == "end_of_block") {
        EXPECT_EQ(e.level, kDctEob);
        EXPECT_EQ(e.run1, 0);
      } else {
        EXPECT_EQ(e.level, row["level"].get<int>()) << file << " " << code;
        // run1 is the run plus one: a run of 0 is stored as 1 and a run of 5 as 6. This leaves 0
        // free for the end of block, as checked above.
        EXPECT_EQ(e.run1, row["run"].get<int>() + 1) << file << " " << code;
      }
    }
  }
  // B.14 run 0 level 1 is stored with its code '11'.
  BitWriter b;
  b.bits("11");
  Bytes bytes = b.bytes();
  BitReader br(bytes.data(), bytes.size());
  const DctEntry e = t.dct_b14.read(br);
  EXPECT_EQ(e.level, 1);
  EXPECT_EQ(e.run1, 1);
}

TEST(MpegTables, LookupEdgeCases) {
  const MpegVlcTables& t = init_mpeg_vlc_tables();
  // Eleven 0 bits and a 1: the first eight 0 bits are the value 35.
  EXPECT_EQ(lookup(t.mb_address_increment, "000000000001"), (std::pair<int, std::size_t>{35, 8}));
  // These codes use the full 11 bits, in contrast to the 8-bit zero pattern above, so the longest
  // codes must still be told apart by their last bits.
  EXPECT_EQ(lookup(t.mb_address_increment, "00000001000"), (std::pair<int, std::size_t>{33, 11}));
  EXPECT_EQ(lookup(t.mb_address_increment, "00000001111"), (std::pair<int, std::size_t>{34, 11}));
  // An unused pattern: -1 and nothing consumed.
  EXPECT_EQ(lookup(t.mb_address_increment, "00000001001"), (std::pair<int, std::size_t>{-1, 0}));
  EXPECT_EQ(lookup(t.mb_type_b, "00010"), (std::pair<int, std::size_t>{0x32, 5}));
  // A failed look-up leaves the position at 0, so the reader does not lose its place on a bad
  // code.
  EXPECT_EQ(lookup(t.mb_type_p, "000000"), (std::pair<int, std::size_t>{-1, 0}));
  // An unreached DCT entry: level 32767, run + 1 = 65.
  BitWriter b;
  b.bits("0000000000000000");
  Bytes bytes = b.bytes();
  BitReader br(bytes.data(), bytes.size());
  const DctEntry e = t.dct_b14.read(br);
  EXPECT_EQ(e.level, kDctUnreached);
  EXPECT_EQ(e.run1, 65);
}

TEST(MpegTables, FromEntriesLeavesOutBadEntries) {
  // Entry 1 has length 0, entry 2 has a code that needs three bits but a length of two, and entry
  // 3 is longer than 32 bits; all three are left out. Without a values array the result is the
  // entry's index, and left-out entries still count: code 01 gives 4, not 1.
  const std::uint8_t lengths[] = {1, 0, 2, 33, 2};
  const std::uint32_t codes[] = {1, 0, 4 /* does not fit */, 0, 1};
  const Vlc v = Vlc::from_entries(2, lengths, codes);
  EXPECT_EQ(lookup(v, "1"), (std::pair<int, std::size_t>{0, 1}));
  EXPECT_EQ(lookup(v, "01"), (std::pair<int, std::size_t>{4, 2}));
  EXPECT_EQ(lookup(v, "00"), (std::pair<int, std::size_t>{-1, 0}));
  // A second level for codes longer than the first.
  const std::uint8_t l2[] = {1, 3, 3, 2};
  const std::uint32_t c2[] = {1, 0, 1, 1};
  const std::int16_t values[] = {10, 11, 12, 13};
  // With a first level of 2 bits, 000 and 001 share the prefix 00 and can be told apart only in
  // the second level. The values array replaces the index, so entry 0 returns 10.
  const Vlc w = Vlc::from_entries(2, l2, c2, values);
  EXPECT_EQ(lookup(w, "1"), (std::pair<int, std::size_t>{10, 1}));
  EXPECT_EQ(lookup(w, "000"), (std::pair<int, std::size_t>{11, 3}));
  EXPECT_EQ(lookup(w, "001"), (std::pair<int, std::size_t>{12, 3}));
  EXPECT_EQ(lookup(w, "01"), (std::pair<int, std::size_t>{13, 2}));
}

TEST(MpegTables, ScansMatricesAndQuantiserScale) {
  const nlohmann::json zz = load("scan_zigzag");
  const nlohmann::json alt = load("scan_alternate");
  const nlohmann::json intra = load("default_intra_quantiser_matrix");
  const nlohmann::json non_intra = load("default_non_intra_quantiser_matrix");
  const nlohmann::json nl = load("non_linear_quantiser_scale");
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(scan_zigzag()[i], zz["rows"][i]["position"].get<int>());
    EXPECT_EQ(scan_alternate()[i], alt["rows"][i]["position"].get<int>());
    // The matrix is indexed by the position stored in the row, not by the row number, so the check
    // does not depend on the order of the rows in the file.
    EXPECT_EQ(default_intra_matrix()[intra["rows"][i]["position"].get<int>()], intra["rows"][i]["value"].get<int>());
    EXPECT_EQ(default_non_intra_matrix()[non_intra["rows"][i]["position"].get<int>()],
              non_intra["rows"][i]["value"].get<int>());
  }
  // The default intra matrix as the standard prints it, row by row.
  const int first_row[8] = {8, 16, 19, 22, 26, 27, 29, 34};
  // These numbers do not come from the JSON file, so they also catch an error that the file and
  // the built table have in common.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(default_intra_matrix()[i], first_row[i]);
  EXPECT_EQ(default_intra_matrix()[63], 83);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(non_linear_quantiser_scale()[i], nl["rows"][i]["quantiser_scale"].get<int>());
}

}  // namespace
}  // namespace quibrel::mpeg2
