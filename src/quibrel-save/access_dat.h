// access.dat: the names of files the script marked as seen that the file table does not list, each
// with a byte of flags. 33-byte records (a name of at most 31 bytes in the game's code page,
// zero-padded to 32, then the flags); the whole file is word-scrambled from byte 0 as the data files
// are, the 1 to 3 bytes after the last whole word left as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-save/lib.h"
#include "quibrel-script/scramble.h"

namespace quibrel {

inline constexpr std::size_t kAccessRecordSize = 33;
inline constexpr std::size_t kAccessNameSize = 32;

struct AccessEntry {
  std::string name;  // UTF-8
  std::uint8_t flags = 0;
  bool operator==(const AccessEntry&) const = default;
};

// InvalidSave "access.dat length {} is not a multiple of 33"; an empty file is an empty list.
Result<std::vector<AccessEntry>> parse_access_dat(std::span<const std::uint8_t> bytes, TextEncoding encoding,
                                                  std::uint32_t key = kDefaultDataScrambleKey);
// Names cut to at most 31 bytes at a character boundary.
std::vector<std::uint8_t> write_access_dat(const std::vector<AccessEntry>& entries, TextEncoding encoding,
                                           std::uint32_t key = kDefaultDataScrambleKey);

// ORs flags into the first entry whose name equals name under ASCII case folding, or appends the
// name in upper case (ASCII letters only) with those flags.
void mark_access_name(std::vector<AccessEntry>& entries, std::string_view name, std::uint8_t flags);

// An empty list when the folder has no access.dat.
Result<std::vector<AccessEntry>> load_access_dat(const SaveFolder& folder, std::uint32_t key = kDefaultDataScrambleKey);
Status save_access_dat(SaveFolder& folder, const std::vector<AccessEntry>& entries,
                       std::uint32_t key = kDefaultDataScrambleKey);

}  // namespace quibrel
