/*
 * Maps each name the script gives to one path under the save root, and reads, replaces, probes or
 * deletes what stands there. The four file operations all begin with script_file_path, so one name
 * leads each of them to the same file by the same rules, and a refused name ends the call early.
 * Except for reading, they then look at the kind of the entry through lstat, so a link counts as a
 * link and not as its target.
 */
#include "quibrel-engine/script_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "quibrel-core/atomic_file.h"
#include "quibrel-core/path.h"
#include "quibrel-engine/candidate_paths.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;

enum class EntryKind { Missing, Regular, Other };

// Any lstat failure counts as Missing, not just an absent entry. A link to a regular file gives
// Other.
EntryKind entry_kind(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return EntryKind::Missing;
  return S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Other;
}

}  // namespace

std::optional<fs::path> script_file_path(const fs::path& save_root, std::string_view name) {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return std::nullopt;
  const auto confined = confined_path(save_root, name);
  if (!confined) return std::nullopt;
  std::error_code ec;
  // Both sides are made canonical before lies_within compares them, so a link among the folders is
  // judged by where it really leads.
  const fs::path root = fs::canonical(save_root, ec);
  if (ec) return std::nullopt;
  const fs::path folder = fs::canonical(confined->parent_path(), ec);
  if (ec || !fs::is_directory(folder, ec) || !lies_within(folder, root)) return std::nullopt;
  const fs::path leaf = confined->filename();
  // An exact match wins whatever its kind; a link or folder is returned too, and the callers turn
  // it down by its kind.
  if (entry_kind(folder / leaf) != EntryKind::Missing) return folder / leaf;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (ascii_iequals(n, leaf.string())) names.push_back(std::move(n));
  }
  if (names.empty()) return folder / leaf;
  // Directory order is unspecified, so the smallest name is taken to get the same file each time:
  // for "SAVE.DAT", "Save.dat" wins over "save.dat" because 'S' sorts before 's'.
  return folder / *std::min_element(names.begin(), names.end());
}

std::optional<std::vector<std::uint8_t>> read_script_file(const fs::path& save_root, std::string_view name) {
  const auto p = script_file_path(save_root, name);
  if (!p) return std::nullopt;
  return read_regular_file(*p, kMaxScriptFileBytes);
}

Status write_script_file(const fs::path& save_root, std::string_view name, std::span<const std::uint8_t> bytes) {
  const auto p = script_file_path(save_root, name);
  if (!p) return CoreError::invalid_config("script file: the name is refused or its folder is missing");
  // Missing passes, since the write may create the file. Only an existing entry of another kind is
  // turned down.
  if (entry_kind(*p) == EntryKind::Other) {
    return CoreError::invalid_config(fmt::format("script file: {} is not a regular file", p->string()));
  }
  return write_file_atomic(*p, bytes);
}

bool script_file_exists(const fs::path& save_root, std::string_view name) {
  const auto p = script_file_path(save_root, name);
  return p && entry_kind(*p) == EntryKind::Regular;
}

bool delete_script_file(const fs::path& save_root, std::string_view name) {
  const auto p = script_file_path(save_root, name);
  return p && entry_kind(*p) == EntryKind::Regular && ::unlink(p->c_str()) == 0;
}

}  // namespace quibrel
