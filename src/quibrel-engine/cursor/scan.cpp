// scan_cursor_sources: the cursor a game ships, looked for at every game start in the game
// folder itself: loose cursor files first, then the game's programs and the engine library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "quibrel-core/path.h"
#include "quibrel-core/regular_file.h"
#include "quibrel-core/text_encoding.h"
#include "quibrel-engine/cursor/budget.h"
#include "quibrel-engine/cursor/cursor.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_program(std::string_view lower) {
  if (ends_with(lower, ".exe")) {
    for (std::string_view p : {"unins", "setup", "config", "vcredist", "dxsetup"}) {
      if (starts_with(lower, p)) return false;
    }
    return lower.find("uninstall") == std::string_view::npos;
  }
  return starts_with(lower, "qbr") && ends_with(lower, ".dll");
}

// The whole file, when it is a regular file of at most kMaxCursorSourceBytes. Opened without
// blocking, so that a FIFO named like a cursor cannot hold the start, and checked on the open
// descriptor before anything is read.
std::optional<std::vector<std::uint8_t>> read_source(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxCursorSourceBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t r = ::read(fd, data.data() + got, data.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

}  // namespace

std::pair<bool, std::string> cursor_sort_key(const fs::path& path) {
  std::string lower = ascii_lowercase(path.filename().native());
  const bool not_exe = !ends_with(lower, ".exe");
  return {not_exe, std::move(lower)};
}

bool cursor_source_cmp(const fs::path& a, const fs::path& b) { return cursor_sort_key(a) < cursor_sort_key(b); }

std::optional<Cursor> scan_cursor_sources(const std::optional<fs::path>& game_root, CursorScanTrace* trace) {
  if (!game_root) return std::nullopt;
  std::vector<fs::path> cursor_files, programs;
  std::error_code ec;
  for (fs::directory_iterator it(*game_root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    if (!entry.is_regular_file(status_ec) || status_ec) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || !is_valid_utf8(name)) continue;
    const std::string lower = ascii_lowercase(name);
    const bool cursor_file = ends_with(lower, ".cur") || ends_with(lower, ".ani");
    if (!cursor_file && !is_program(lower)) continue;
    // A link in the game folder counts only when it resolves inside the folder.
    if (entry.is_symlink(status_ec) && !resolve_within(*game_root, entry.path())) continue;
    (cursor_file ? cursor_files : programs).push_back(entry.path());
  }
  std::sort(cursor_files.begin(), cursor_files.end());
  std::sort(programs.begin(), programs.end(), cursor_source_cmp);

  auto found = [&](const fs::path& p, Cursor c) -> std::optional<Cursor> {
    if (trace) trace->source = p;
    return c;
  };
  for (const fs::path& p : cursor_files) {
    if (trace) trace->opened.push_back(p);
    const auto bytes = read_source(p);
    if (!bytes) continue;
    if (auto c = load_cursor(*bytes, std::nullopt)) return found(p, std::move(*c));
  }
  for (const fs::path& p : programs) {
    if (trace) trace->opened.push_back(p);
    const auto bytes = read_source(p);
    if (!bytes) continue;
    cursor_detail::Budget budget;
    auto list = cursor_detail::read_pe_cursor_resources(*bytes, budget, 1);
    if (!list.empty()) return found(p, std::move(list.front()));
  }
  return std::nullopt;
}

}  // namespace quibrel
