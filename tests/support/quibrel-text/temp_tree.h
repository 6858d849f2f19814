// A temporary folder tree for font tests: files, symlinks and FIFOs, removed on destruction.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quibrel::test {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qbr_text_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    root_ = ::mkdtemp(buf.data()) ? std::string(buf.data()) : tmpl;
  }
  ~TempTree() {
    // The error_code form keeps a failed removal from throwing out of the destructor. Symlinks in
    // the tree are removed themselves and their targets are left alone.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Two copies would share one folder, and the first to be destroyed would delete it under the
  // other.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Creates missing parent folders and replaces an existing file. The stream closes on return, so
  // the caller can read the file at once.
  std::string write(const std::string& rel, const std::vector<std::uint8_t>& bytes) const {
    const std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // The target is stored as given: it need not exist, and a relative one resolves from the link's
  // own folder.
  std::string link(const std::string& rel, const std::string& target) const {
    const std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }
  std::string fifo(const std::string& rel) const {
    const std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    ::mkfifo(p.c_str(), 0600);
    return p;
  }

 private:
  std::string root_;
};

// Follows symlinks, so a dangling link counts as absent.
inline bool file_exists(const std::string& p) { return std::filesystem::exists(p); }

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> read_all(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quibrel::test
