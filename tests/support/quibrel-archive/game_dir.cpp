/*
 * Makes a uniquely named folder under the system's temp directory, resolves the paths given to the
 * other methods against it, and deletes the whole tree on destruction.
 */
#include "quibrel-archive/game_dir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace quibrel::test {

TempGameDir::TempGameDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quibrel-game-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and root_ can
  // take the name only after the call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
}

TempGameDir::~TempGameDir() {
  std::error_code ec;
  // The error_code overload reports file-system errors through ec; an exception leaving a
  // destructor would end the program.
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempGameDir::write(std::string_view rel, const std::vector<std::uint8_t>& bytes) const {
  const auto p = root_ / std::filesystem::path(std::string(rel));
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::filesystem::path TempGameDir::write(std::string_view rel, std::string_view text) const {
  return write(rel, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::filesystem::path TempGameDir::mkdir(std::string_view rel) const {
  const auto p = root_ / std::filesystem::path(std::string(rel));
  std::filesystem::create_directories(p);
  return p;
}

void TempGameDir::remove(std::string_view rel) const {
  std::error_code ec;
  std::filesystem::remove_all(root_ / std::filesystem::path(std::string(rel)), ec);
}

}  // namespace quibrel::test
