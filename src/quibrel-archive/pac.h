// PAC archives: a table of named entries followed by their stored bytes. Two table layouts
// exist (see docs/formats.md); each has exactly one reader here so the layout can change
// without touching the file system above it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"

namespace quibrel {

enum class PacVersion : std::uint8_t {
  V1 = 1,  // u16 entry count at offset 0
  V2 = 2,  // magic "PAC " at offset 0
};

// "V1" / "V2".
std::string_view pac_version_name(PacVersion v) noexcept;

struct PacEntry {
  std::string name;  // decoded (cp932) entry name as stored, e.g. "bg\\title.pgd"
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct PacTable {
  PacVersion version = PacVersion::V1;
  std::vector<PacEntry> entries;  // in table order
};

inline constexpr std::size_t kPacRecordSize = 40;
inline constexpr std::size_t kPacNameSize = 32;
inline constexpr std::size_t kPacV1HeaderSize = 2;
inline constexpr std::size_t kPacV2HeaderSize = 12;

// The version named by the first bytes: "PAC " -> V2, anything else V1.
PacVersion detect_pac_version(std::span<const std::uint8_t> head) noexcept;

// How many leading bytes of a file of `file_size` bytes hold the table: the header plus every
// record the header announces. Fails (InvalidArchive) when the header or the table does not fit.
Result<std::size_t> pac_table_size(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                   std::string_view archive_name);

// Table readers. `table` holds at least the first pac_table_size() bytes of the archive;
// `file_size` is the whole archive's size. Every record is checked: a non-empty name and
// offset + size inside the file; any bad record refuses the archive (InvalidArchive with the
// archive name as context).
Result<PacTable> read_pac_v1_table(std::span<const std::uint8_t> table, std::uint64_t file_size,
                                   std::string_view archive_name);
Result<PacTable> read_pac_v2_table(std::span<const std::uint8_t> table, std::uint64_t file_size,
                                   std::string_view archive_name);
// Dispatches on detect_pac_version.
Result<PacTable> read_pac_table(std::span<const std::uint8_t> table, std::uint64_t file_size,
                                std::string_view archive_name);

}  // namespace quibrel
