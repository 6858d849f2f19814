#include "quibrel-core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quibrel {

namespace fs = std::filesystem;

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last element of a path ending in '/'
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::optional<fs::path> resolve_within(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path target = fs::canonical(path, ec);
  if (ec || !lies_within(target, real_root)) return std::nullopt;
  return target;
}

std::optional<std::vector<std::uint8_t>> read_regular_file(const fs::path& path, std::size_t cap) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the engine at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= cap) {
    // The size is a hint: read up to one byte past the cap so that a file that grew is refused too.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    bool failed = false;
    while (true) {
      if (have == bytes.size()) {
        if (bytes.size() > cap) break;
        bytes.resize(std::min(cap + 1, bytes.size() * 2));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    if (!failed && have <= cap) {
      bytes.resize(have);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace quibrel
