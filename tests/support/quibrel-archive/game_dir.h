// A temporary game folder for tests, removed again when the object goes away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quibrel::test {

class TempGameDir {
 public:
  TempGameDir();
  ~TempGameDir();
  TempGameDir(const TempGameDir&) = delete;
  TempGameDir& operator=(const TempGameDir&) = delete;

  const std::filesystem::path& path() const noexcept { return root_; }
  // Writes a file (creating its folders); `rel` uses '/' separators.
  std::filesystem::path write(std::string_view rel, const std::vector<std::uint8_t>& bytes) const;
  std::filesystem::path write(std::string_view rel, std::string_view text) const;
  std::filesystem::path mkdir(std::string_view rel) const;
  void remove(std::string_view rel) const;

 private:
  std::filesystem::path root_;
};

}  // namespace quibrel::test
