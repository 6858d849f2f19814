// A FileSource that forwards to another one and keeps the names asked for, in order, as
// "read NAME" and "exists NAME".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/file_source.h"

namespace quibrel::test {

class RecordingFileSource final : public FileSource {
 public:
  explicit RecordingFileSource(const FileSource& inner) : inner_(inner) {}

  Result<std::vector<std::uint8_t>> read(std::string_view name) const override {
    requests.push_back("read " + std::string(name));
    return inner_.read(name);
  }
  bool exists(std::string_view name) const override {
    requests.push_back("exists " + std::string(name));
    return inner_.exists(name);
  }
  std::vector<std::string> list() const override { return inner_.list(); }
  std::vector<std::string> list_with_extension(std::string_view ext) const override {
    return inner_.list_with_extension(ext);
  }

  // Only the reads, by name.
  std::vector<std::string> reads() const {
    std::vector<std::string> out;
    for (const std::string& r : requests) {
      if (r.rfind("read ", 0) == 0) out.push_back(r.substr(5));
    }
    return out;
  }

  mutable std::vector<std::string> requests;

 private:
  const FileSource& inner_;
};

}  // namespace quibrel::test
