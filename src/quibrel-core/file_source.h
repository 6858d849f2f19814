// FileSource: how every loader reads the mounted game. Names are compared ASCII
// case-insensitively and '\' counts as a folder separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"

namespace quibrel {

class FileSource {
 public:
  virtual ~FileSource() = default;
  // Whole file contents; AssetNotFound (with the name as asked) on a miss.
  virtual Result<std::vector<std::uint8_t>> read(std::string_view name) const = 0;
  virtual bool exists(std::string_view name) const = 0;
  // Every visible name once, sorted by lookup key.
  virtual std::vector<std::string> list() const = 0;
  // The names whose last component ends in "." + ext (ext with or without the dot).
  virtual std::vector<std::string> list_with_extension(std::string_view ext) const = 0;
  // The size of the file as it is stored, when read() hands back more (a zlib-wrapped script file
  // comes back inflated); nullopt when the stored size is not known, read() giving the file as
  // stored. Table readers measure their decoding budget against it.
  virtual std::optional<std::uint64_t> stored_size(std::string_view) const { return std::nullopt; }
};

}  // namespace quibrel
