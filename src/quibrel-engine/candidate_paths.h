// Reading a file named by the script from the game files or, failing that, from the game and save
// roots on disk. Script-supplied names are confined to the root they are looked up under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quibrel-core/file_source.h"

namespace quibrel {

// The name as a relative path below root, or nullopt when it could leave the root: empty, absolute,
// a drive letter, a ".." component or a NUL. '\' counts as a separator.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root, std::string_view name);

// Larger files are not read from disk.
inline constexpr std::size_t kMaxCandidateFileBytes = std::size_t{64} << 20;

// Each candidate in the game files; then each candidate on disk under each root in order. The first
// file found wins; a refused name finds nothing. On disk only regular files of at most
// kMaxCandidateFileBytes are read, and a link (of the file or of a folder on its way) only when its
// target lies inside the same root.
std::optional<std::vector<std::uint8_t>> read_candidate_paths(std::span<const std::string> candidates,
                                                              const FileSource* game_files,
                                                              std::span<const std::filesystem::path> roots);

}  // namespace quibrel
