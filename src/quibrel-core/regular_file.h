// Reading files of a game or save folder from disk. Their entries may be links: a link is followed
// only when its target resolves inside the folder it was found in, so a folder cannot hand the
// engine files from elsewhere on the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quibrel {

// Whether `inner` is `outer` or lies below it, both already resolved (no links, no "..").
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// `path` with every link and "." / ".." resolved, when it exists and lies inside `root` (resolved
// the same way); nullopt for a missing path, a dangling link and anything outside the root.
std::optional<std::filesystem::path> resolve_within(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);

// The bytes of a regular file of at most cap bytes; nullopt for a missing or unreadable file, a
// link, a folder or any other kind of entry, and a larger file. Opened without blocking, so a
// FIFO in the file's place cannot hold the caller.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::size_t cap);

}  // namespace quibrel
