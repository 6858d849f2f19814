// archive.dat: the list of extra archives a game mounts (see docs/formats.md).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quibrel {

struct ArchiveListEntry {
  std::string path;  // as written (trimmed), '\' or '/' separators
  // Set when the path is refused without being opened (absolute, or a ".." component).
  std::optional<std::string> refusal;
};

// One entry per non-blank line that is not a ';' or '#' comment, in line order. Decoded with
// cp932 unless a byte-order mark says otherwise. Never fails.
std::vector<ArchiveListEntry> parse_archive_list(std::span<const std::uint8_t> bytes);

// True for "/x", "\\x" and "C:..." style names.
bool is_absolute_name(std::string_view name) noexcept;
// True when any '/' or '\' separated component is "..".
bool has_parent_component(std::string_view name) noexcept;

}  // namespace quibrel
