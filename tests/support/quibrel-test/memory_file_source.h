// An in-memory FileSource for tests: names are normalised and compared ASCII case-insensitively.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/file_source.h"

namespace quibrel::test {

class MemoryFileSource : public FileSource {
 public:
  void add(std::string_view name, std::vector<std::uint8_t> bytes);
  void add(std::string_view name, std::string_view text);

  Result<std::vector<std::uint8_t>> read(std::string_view name) const override;
  bool exists(std::string_view name) const override;
  std::vector<std::string> list() const override;
  std::vector<std::string> list_with_extension(std::string_view ext) const override;

 private:
  struct Entry {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::string, Entry> files_;  // key: normalize_path(name)
};

}  // namespace quibrel::test
