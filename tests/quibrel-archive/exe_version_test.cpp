/*
 * Builds PE images in memory from a PeSpec, passes the bytes to read_exe_version_info and checks
 * the fields that come back. Two levels of absence are kept apart: input that is not a PE file
 * gives no result at all, while a PE file with a missing or damaged version resource gives a
 * result whose strings are absent. The damage tests patch the written bytes at fixed offsets, so
 * they depend on the layout that write_pe produces.
 */
#include "quibrel-archive/exe_version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quibrel-archive/pe_writer.h"

namespace quibrel {
namespace {

using test::PeSpec;
using test::write_pe;

PeSpec full_spec(bool plus) {
  PeSpec s;
  s.pe32_plus = plus;
  s.time_date_stamp = 1672531200;
  // The outer list holds string tables, the inner ones name and value pairs. The company value has
  // spaces around it and a slash inside, so reading it back exercises both trimming and splitting.
  s.string_tables = {{{"CompanyName", " Maker / Brand "},
                      {"FileVersion", "1, 2, 3, 4"},
                      {"ProductName", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"},
                      {"Comments", "SVGA build"}}};
  s.export_functions = 300;
  s.export_names = 12;
  return s;
}

TEST(ExeVersionInfo, ReadsPe32AndPe32Plus) {
  for (bool plus : {false, true}) {
    for (bool bytes_len : {false, true}) {
      PeSpec s = full_spec(plus);
      // Changes how the resource states its value lengths; the strings read back must be the same
      // either way.
      s.value_length_in_bytes = bytes_len;
      const auto info = read_exe_version_info(write_pe(s));
      ASSERT_TRUE(info) << plus;
      EXPECT_EQ(info->company, "Maker");
      EXPECT_EQ(info->brand, "Brand");
      EXPECT_EQ(info->file_version, "1, 2, 3, 4");
      EXPECT_EQ(info->product_name, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
      EXPECT_EQ(info->comments, "SVGA build");
      EXPECT_EQ(info->time_date_stamp, 1672531200u);
      EXPECT_EQ(info->export_count, 300u);
    }
  }
}

TEST(ExeVersionInfo, CompanyBrandSplit) {
  struct Case {
    const char* company_name;
    std::optional<std::string> company, brand;
  };
  // The split is at the first slash, so "A/B" survives whole as a brand. A side that is empty
  // after trimming is expected as nullopt, not as an empty string.
  const Case cases[] = {
      {"Maker / Brand", "Maker", "Brand"},
      {"Maker/", "Maker", std::nullopt},
      {"Maker", "Maker", std::nullopt},
      {"/Brand", std::nullopt, "Brand"},
      {"\xE3\x80\x80Maker\xC2\xA0/ A/B ", "Maker", "A/B"},  // Unicode spaces trimmed
      {"   ", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    PeSpec s;
    s.string_tables = {{{"CompanyName", c.company_name}}};
    const auto info = read_exe_version_info(write_pe(s));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->company, c.company) << c.company_name;
    EXPECT_EQ(info->brand, c.brand) << c.company_name;
  }
}

TEST(ExeVersionInfo, FirstNonEmptyValueAcrossTables) {
  PeSpec s;
  // The fallback works per name, not per table: the empty ProductName gives way to the second
  // table, while FileVersion stays with the first.
  s.string_tables = {{{"ProductName", ""}, {"FileVersion", "1.0"}}, {{"ProductName", "Second"}, {"FileVersion", "2.0"}}};
  const auto info = read_exe_version_info(write_pe(s));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product_name, "Second");
  EXPECT_EQ(info->file_version, "1.0");
  EXPECT_EQ(info->company, std::nullopt);
}

TEST(ExeVersionInfo, ExportCountRules) {
  struct Case {
    std::optional<std::uint32_t> functions;
    std::uint32_t names;
    std::uint32_t dir_size;
    std::optional<std::uint32_t> want;
  };
  // A directory with zero functions and names reports 0, which differs from the nullopt of an
  // image without one.
  const Case cases[] = {
      {std::nullopt, 0, 40, std::nullopt},  // no export directory
      {219, 0, 40, 219},
      {5, 9, 40, 9},                        // the larger of the two counts
      {0, 0, 40, 0},
      {250, 250, 39, std::nullopt},         // entry shorter than a directory
  };
  for (const Case& c : cases) {
    PeSpec s;
    // Without a version resource the result must still exist and carry the export count.
    s.with_version = false;
    s.export_functions = c.functions;
    s.export_names = c.names;
    s.export_dir_size = c.dir_size;
    const auto info = read_exe_version_info(write_pe(s));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->export_count, c.want);
    EXPECT_EQ(info->product_name, std::nullopt);
  }
}

TEST(ExeVersionInfo, NotPeFiles) {
  auto pe = write_pe(full_spec(false));
  std::vector<std::vector<std::uint8_t>> bad;
  bad.push_back({});
  // The magic is right, but the data ends before the header offset field at 0x3C.
  bad.push_back({'M', 'Z'});
  auto no_mz = pe;
  no_mz[0] = 'X';
  bad.push_back(no_mz);
  auto lfanew_out = pe;
  // These are the low bytes of the little-endian header offset, which becomes 0xFFF0 instead of
  // pointing at 0x40.
  lfanew_out[0x3C] = 0xF0;
  lfanew_out[0x3D] = 0xFF;
  bad.push_back(lfanew_out);
  auto no_sig = pe;
  no_sig[0x41] = 'X';
  bad.push_back(no_sig);
  auto rom = pe;
  // The optional header follows the 4-byte signature and the 20-byte file header, hence 0x40 + 24.
  rom[0x40 + 24] = 0x07;  // optional header magic 0x107
  rom[0x40 + 25] = 0x01;
  bad.push_back(rom);
  for (const auto& b : bad) EXPECT_FALSE(read_exe_version_info(b).has_value());
}

TEST(ExeVersionInfo, EveryTruncationParsesWithoutFault) {
  for (bool plus : {false, true}) {
    const auto pe = write_pe(full_spec(plus));
    for (std::size_t n = 0; n <= pe.size(); ++n) {
      // Each prefix gets its own vector, so a read beyond n leaves the buffer instead of landing
      // on the rest of the image.
      const std::vector<std::uint8_t> cut(pe.begin(), pe.begin() + static_cast<std::ptrdiff_t>(n));
      const auto info = read_exe_version_info(cut);
      // Shorter prefixes only have to return; whether they yield a result is left open.
      if (n == pe.size()) {
        EXPECT_TRUE(info && info->product_name);
      }
    }
  }
}

TEST(ExeVersionInfo, DamagedResourceGivesAbsentStrings) {
  auto pe = write_pe(full_spec(false));
  // Corrupt the VS_VERSIONINFO length (resource data starts at raw 0x400 + 0x40 + 88).
  pe[0x400 + 0x40 + 88] = 0xFF;
  // Together the two bytes make the 16-bit length 65535.
  pe[0x400 + 0x40 + 89] = 0xFF;
  const auto info = read_exe_version_info(pe);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product_name, std::nullopt);
  // The export count is unaffected, as damage to the resource must not discard the other fields.
  EXPECT_EQ(info->export_count, 300u);
}

}  // namespace
}  // namespace quibrel
