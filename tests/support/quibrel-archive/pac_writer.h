// Writes PAC archives in either table layout (the inverse of the readers in
// quibrel-archive/pac.h). Used by tests and by `quibrel-tool make-pac`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quibrel-archive/pac.h"

namespace quibrel::test {

struct PacFile {
  std::string name;  // stored as cp932, at most 31 bytes after encoding
  std::vector<std::uint8_t> bytes;
};

// Table, then the entries' bytes in order. Names longer than the record's field are refused
// (nullopt) so a test never builds an archive it did not mean to.
std::optional<std::vector<std::uint8_t>> write_pac(PacVersion version, const std::vector<PacFile>& files);

std::vector<std::uint8_t> to_bytes(std::string_view text);

}  // namespace quibrel::test
