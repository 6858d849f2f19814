// Files that the script reads and writes by name in the save folder. The names come from the
// script and are untrusted: each is confined to the save root (no absolute name, drive letter,
// ".." component, NUL or trailing separator), its folder must already exist and really lie inside
// the save root (a link pointing out is refused), and links are never opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quibrel-core/regular_file.h"
#include "quibrel-core/result.h"

namespace quibrel {

// Larger script files are not read.
inline constexpr std::size_t kMaxScriptFileBytes = std::size_t{16} << 20;

// The path a script name stands for under the save root, or nullopt when the name is refused or
// its folder is missing or lies outside the save root. '\' is a separator and "." components are
// dropped. When the exact name does not exist, the first entry of its folder (sorted by name) that
// equals it ASCII-case-insensitively is taken; otherwise the name as given.
std::optional<std::filesystem::path> script_file_path(const std::filesystem::path& save_root, std::string_view name);

// nullopt when the name is refused or the file is not a regular file of at most
// kMaxScriptFileBytes.
std::optional<std::vector<std::uint8_t>> read_script_file(const std::filesystem::path& save_root, std::string_view name);
// Replaces or creates the file through write_file_atomic; creates no folders. InvalidConfig for a
// refused name or a name that stands for something other than a regular file.
Status write_script_file(const std::filesystem::path& save_root, std::string_view name,
                         std::span<const std::uint8_t> bytes);
// Whether a regular file (not a link) stands under the name.
bool script_file_exists(const std::filesystem::path& save_root, std::string_view name);
// Removes that regular file; false when there is none or the removal fails.
bool delete_script_file(const std::filesystem::path& save_root, std::string_view name);

}  // namespace quibrel
