// Mouse cursors from the game's files: cursor directories (.cur, .ico), animated cursors (RIFF
// "ACON"), single cursor images (PNG or device-independent bitmap) and the cursor resources of
// the game's Windows programs. Every input is untrusted: nothing here reports an error, anything
// unreadable or malformed gives none, and no input reads outside its data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quibrel-engine/cursor/cursor_frame.h"

namespace quibrel {

using CursorHotspot = std::pair<std::int32_t, std::int32_t>;

// The largest file the scan reads, cursor files and programs alike (64 MiB).
inline constexpr std::uint64_t kMaxCursorSourceBytes = 0x4000000;
// Steps of an animated cursor (and decoded icons) beyond this many are dropped.
inline constexpr std::size_t kMaxCursorSteps = 1024;

// What the scan did, for tests and tools: every file it opened, in order, and the file whose
// cursor it returned.
struct CursorScanTrace {
  std::vector<std::filesystem::path> opened;
  std::optional<std::filesystem::path> source;
};

// The game folder's own cursor: cursor files (.cur, .ani) first, in path order, then the game's
// programs and the engine library. The first one that decodes wins.
std::optional<Cursor> scan_cursor_sources(const std::optional<std::filesystem::path>& game_root,
                                          CursorScanTrace* trace = nullptr);

// A cursor file's bytes: an animated cursor, else a cursor directory, else any picture the image
// decoder reads (1 to 256 pixels a side). A given hotspot replaces the stored one in every frame,
// clamped into the picture.
std::optional<Cursor> load_cursor(std::span<const std::uint8_t> bytes, std::optional<CursorHotspot> hotspot);

// RIFF "ACON": the icons of LIST "fram", in the order of "seq " (or as stored), timed by "rate"
// or the header's rate in sixtieths of a second.
std::optional<Cursor> parse_ani_cursor(std::span<const std::uint8_t> bytes);

// A .cur/.ico directory: the deepest entry, then the one nearest to 32 x 32.
std::optional<CursorFrame> parse_cursor_directory(std::span<const std::uint8_t> bytes);

// One cursor image: PNG, or a bitmap of 1, 4, 8, 24 or 32 bits with its transparency mask.
std::optional<CursorFrame> decode_cursor_image(std::span<const std::uint8_t> bytes, std::uint32_t hotspot_x,
                                               std::uint32_t hotspot_y);

// The cursors of a PE32 or PE32+ program: animated cursors first, then cursor groups.
std::vector<Cursor> read_pe_cursor_resources(std::span<const std::uint8_t> bytes);

// Programs sort by (not ".exe", ASCII-lower-cased file name).
std::pair<bool, std::string> cursor_sort_key(const std::filesystem::path& path);
bool cursor_source_cmp(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quibrel
