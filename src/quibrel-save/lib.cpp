/*
 * Locates, reads and writes the files of a save folder, clears out leftover temporary files and
 * decodes config.dat. Callers first turn a name into a path with resolve_save_path, then hand that
 * path to read_save_file or write_save_file. Reading keeps an absent file (an empty optional)
 * apart from a failed read (an error). A successful write raises the folder's change count, the
 * one piece of state changed here.
 */
#include "quibrel-save/lib.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "quibrel-core/byte_order.h"
#include "quibrel-core/path.h"

namespace quibrel {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the type bits of what path leads to, links followed. A failed stat gives nullopt, which
// equals neither S_IFDIR nor S_IFREG, so callers can compare directly and get false.
std::optional<mode_t> file_kind(const fs::path& path) {
  struct stat st {};
  if (file_system_calls().stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & S_IFMT;
}

bool is_folder(const fs::path& path) { return file_kind(path) == S_IFDIR; }

std::optional<fs::path> first_save_subfolder(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    if (ascii_iequals(e, "save") && is_folder(root / e)) return root / e;
  }
  return std::nullopt;
}

}  // namespace

bool is_regular_save_file(const fs::path& path) { return file_kind(path) == S_IFREG; }

std::optional<std::vector<std::string>> list_save_folder(const fs::path& folder) {
  std::vector<std::string> names;
  if (file_system_calls().list_folder(folder.c_str(), names) != 0) return std::nullopt;
  std::erase_if(names, [](const std::string& n) { return !is_valid_utf8(n); });
  return names;
}

bool is_slot_file_name(std::string_view name) {
  const std::string n = ascii_lowercase(name);
  if (n == "continue.dat") return true;
  // 11 is 4 + 3 + 4, as in "save012.dat". The length test comes first, so substr never starts
  // beyond the end of a short name.
  return n.size() == 11 && n.starts_with("save") && all_digits(n.substr(4, 3)) && n.ends_with(".dat");
}

fs::path resolve_save_path(const SaveFolder& folder, std::string_view name) {
  const fs::path& root = folder.root;
  fs::path direct = root / fs::path(std::string(name));
  // An exact match is settled here without listing the folder.
  if (is_regular_save_file(direct)) return direct;
  const auto entries = list_save_folder(root);
  if (!entries) return direct;

  std::optional<fs::path> sub;
  // One pass serves both searches. The first "save" folder is only remembered, because a matching
  // file later in the listing still wins over anything inside it.
  for (const std::string& e : *entries) {
    if (ascii_iequals(e, name) && is_regular_save_file(root / e)) return root / e;
    if (!sub && ascii_iequals(e, "save") && is_folder(root / e)) sub = root / e;
  }
  if (!sub) return direct;
  fs::path in_sub = *sub / fs::path(std::string(name));
  if (is_regular_save_file(in_sub)) return in_sub;
  if (const auto sub_entries = list_save_folder(*sub)) {
    for (const std::string& e : *sub_entries) {
      if (ascii_iequals(e, name) && is_regular_save_file(*sub / e)) return *sub / e;
    }
  }
  // Nothing matched, so a new file will be created directly in the root under the name as given.
  return direct;
}

Result<std::optional<std::vector<std::uint8_t>>> read_save_file(const fs::path& path) {
  FileSystemCalls& calls = file_system_calls();
  struct stat st {};
  if (calls.stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<std::vector<std::uint8_t>>{};
  const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return CoreError::io_errno(path.string(), errno);

  // The size is only a first guess (the file can change under us); the buffer grows as bytes come.
  constexpr std::size_t kFirst = 4096, kMostAtOnce = std::size_t{1} << 20;
  // The extra byte leaves room for the read that reports the end: a 5000-byte file gets a
  // 5001-byte buffer, and the second read returns 0 without growing it. A 36-byte file starts at
  // 4096 bytes, and a huge one at 1 MiB.
  std::vector<std::uint8_t> bytes(std::clamp<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1,
                                                          kFirst, kMostAtOnce));
  std::size_t have = 0;
  for (;;) {
    // The buffer must grow before it is full at a read: a request for 0 bytes would return 0 and
    // look like the end of the file.
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = calls.read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      calls.close(fd);
      return CoreError::io_errno(path.string(), err);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  calls.close(fd);
  bytes.resize(have);
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

Status write_save_file(SaveFolder& folder, const fs::path& path, std::span<const std::uint8_t> bytes,
                       std::optional<FileTime> mtime) {
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);  // 0777 before the process mask
    if (ec) return CoreError::io_errno(parent.string(), ec.value());
  }
  // A failure returns here, so the count rises only for a completed write.
  QBR_TRY(write_file_atomic(path, bytes, mtime));
  folder.count_change();
  return ok();
}

void sync_save_folder(const SaveFolder& folder) { file_system_calls().sync_folder(folder.root.c_str()); }

namespace {

// The names this program writes through write_file_atomic into a save folder.
bool is_written_name(std::string_view name) {
  const std::string n = ascii_lowercase(name);
  return n == "system.dat" || n == "access.dat" || n == "favorites.json" || n == "quibrel.ini" || is_slot_file_name(n);
}

// The writer's process id when name is ".{written name}.tmp.{pid}".
std::optional<pid_t> temp_file_pid(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp.";
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  // For ".save001.dat.tmp.1234" the mark is found at 12, leaving "save001.dat" as the name and
  // "1234" as the digits. A position below 2 would leave no name between the leading dot and the
  // mark.
  const std::size_t at = name.rfind(kTmp);
  if (at == std::string_view::npos || at < 2) return std::nullopt;
  const std::string_view digits = name.substr(at + kTmp.size());
  // At most 9 digits keeps the number below 2^31, so stol cannot throw and the cast loses nothing.
  if (!all_digits(digits) || digits.size() > 9 || !is_written_name(name.substr(1, at - 1))) return std::nullopt;
  const long pid = std::stol(std::string(digits));
  // Zero must not reach kill, where it means the caller's whole process group.
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Signal 0 only probes and delivers nothing. ESRCH alone counts as gone: EPERM means the process
// exists but belongs to someone else, so its file is kept.
bool process_is_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

std::size_t remove_stale_in(const fs::path& folder, const std::vector<std::string>& entries) {
  std::size_t removed = 0;
  for (const std::string& e : entries) {
    const auto pid = temp_file_pid(e);
    if (!pid || !process_is_gone(*pid)) continue;
    struct stat st {};
    const fs::path p = folder / e;
    // lstat looks at the entry itself, so a link is judged and removed as a link and its target
    // stays untouched.
    if (file_system_calls().lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (file_system_calls().unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_temp_files(const SaveFolder& folder) {
  const auto entries = list_save_folder(folder.root);
  if (!entries) return 0;
  std::size_t removed = remove_stale_in(folder.root, *entries);
  // Picks the same sub-folder as resolve_save_path: the first listed folder named "save" in any
  // case.
  if (const auto sub = first_save_subfolder(folder.root, *entries)) {
    if (const auto sub_entries = list_save_folder(*sub)) removed += remove_stale_in(*sub, *sub_entries);
  }
  return removed;
}

Result<ConfigData> parse_config_dat(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kConfigDatSize) {
    return CoreError::invalid_save(
        fmt::format("config.dat must be exactly {} bytes, got {}", kConfigDatSize, bytes.size()));
  }
  ConfigData c;
  // The length check above guarantees 36 bytes, so the last load, at offset 32, stays in range.
  for (std::size_t i = 0; i < c.values.size(); ++i) c.values[i] = static_cast<std::int32_t>(load_le32(&bytes[4 * i]));
  return c;
}

Result<std::optional<ConfigData>> load_config_dat(const SaveFolder& folder) {
  QBR_ASSIGN(auto bytes, read_save_file(resolve_save_path(folder, "config.dat")));
  if (!bytes) return std::optional<ConfigData>{};
  // A file of the wrong length is an error here, not an absent configuration; choosing defaults is
  // left to the caller.
  QBR_ASSIGN(ConfigData c, parse_config_dat(*bytes));
  return std::optional<ConfigData>(c);
}

}  // namespace quibrel
