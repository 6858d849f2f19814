// Builds small PE files for tests: MZ stub, COFF header, a PE32 or PE32+ optional header, one
// section holding an optional export directory and an optional .rsrc tree with an RT_VERSION
// StringFileInfo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quibrel::test {

struct PeSpec {
  bool pe32_plus = false;
  std::uint32_t time_date_stamp = 0;
  // Each inner list is one StringTable (in file order) of key/value pairs.
  std::vector<std::vector<std::pair<std::string, std::string>>> string_tables;
  bool with_version = true;            // write the RT_VERSION resource at all
  bool value_length_in_bytes = false;  // some writers count bytes instead of characters
  // Export directory: written when set; size as recorded in the data directory.
  std::optional<std::uint32_t> export_functions;
  std::uint32_t export_names = 0;
  std::uint32_t export_dir_size = 40;
};

std::vector<std::uint8_t> write_pe(const PeSpec& desc);

}  // namespace quibrel::test
