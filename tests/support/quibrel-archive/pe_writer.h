// Builds small PE files for tests: MZ stub, COFF header, a PE32 or PE32+ optional header, one
// section holding an optional export directory and an optional .rsrc tree with an RT_VERSION
// StringFileInfo and any further resources (cursors), with crafted faults on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quibrel::test {

// One resource: type -> name -> language -> data.
struct PeResource {
  std::uint32_t type = 0;
  std::string type_name{};  // not empty: a named type (a string entry) instead of the ID
  std::uint32_t name = 1;
  std::uint16_t language = 0x409;
  std::vector<std::uint8_t> data{};
};

enum class PeFault : std::uint8_t {
  None,
  UnmappedDataRva,      // the first data entry's RVA lies in no section
  DataPastEnd,          // the first data entry's size runs past the end of the file
  ResourcesOutsideRaw,  // the section's raw data ends before the resource tree
  LoopToRoot,           // every language directory also points back at the root directory
};

struct PeSpec {
  bool pe32_plus = false;
  std::uint32_t time_date_stamp = 0;
  // Each inner list is one StringTable (in file order) of key/value pairs.
  std::vector<std::vector<std::pair<std::string, std::string>>> string_tables{};
  bool with_version = true;            // write the RT_VERSION resource at all
  bool value_length_in_bytes = false;  // some writers count bytes instead of characters
  // Export directory: written when set; size as recorded in the data directory.
  std::optional<std::uint32_t> export_functions{};
  std::uint32_t export_names = 0;
  std::uint32_t export_dir_size = 40;
  // Resources besides RT_VERSION. Types are written named first, then by ID; names by ID; the
  // languages of one name in the order given.
  std::vector<PeResource> resources{};
  // ID entries of an unused type written at the root before the real ones.
  std::uint32_t root_padding_entries = 0;
  // Every entry below the root written this many times, all at the same target.
  std::uint32_t entry_repeat = 1;
  PeFault fault = PeFault::None;
};

std::vector<std::uint8_t> write_pe(const PeSpec& desc);

}  // namespace quibrel::test
