// The save folder: every file of a game's save data lives in one folder (or in a "save" sub-folder
// of it), is found whatever its letter case, and is written atomically.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/atomic_file.h"
#include "quibrel-core/result.h"
#include "quibrel-core/text_encoding.h"

namespace quibrel {

struct SaveFolder {
  std::filesystem::path root;  // given at construction and never changed
  // Successful changes made through this handle: a file written, a slot deleted, moved or two slots
  // swapped. Saturates.
  std::uint64_t change_count = 0;
  TextEncoding encoding = TextEncoding::ShiftJis;  // the game's code page, for titles and names

  void count_change() noexcept {
    if (change_count != std::numeric_limits<std::uint64_t>::max()) ++change_count;
  }
};

// The path under which the file `name` is read and written: root/name when that is a regular file;
// else the first entry of root whose name equals name under ASCII case folding and is a regular
// file; else the same in the first sub-folder named "save" in any case (root/save/name first);
// else root/name. Status queries follow links; names that are not UTF-8 are passed over; every
// file-system error only makes a candidate not match.
std::filesystem::path resolve_save_path(const SaveFolder& folder, std::string_view name);

// True when path names a regular file (links followed).
bool is_regular_save_file(const std::filesystem::path& path);

// The names in a folder that are UTF-8, in the system's listing order; none when it cannot be
// listed.
std::optional<std::vector<std::string>> list_save_folder(const std::filesystem::path& folder);

// "continue.dat" or "save" + three digits + ".dat", in any ASCII case.
bool is_slot_file_name(std::string_view name);

// The shared load of every save file: none when path is not a regular file, CoreError::Io when it
// cannot be read, else its bytes.
Result<std::optional<std::vector<std::uint8_t>>> read_save_file(const std::filesystem::path& path);

// Creates the missing folders above path, then write_file_atomic (the modification time set when
// given, the access time kept), then counts the change. On failure nothing was changed.
Status write_save_file(SaveFolder& folder, const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       std::optional<FileTime> mtime = std::nullopt);

// Flushes the root's directory entries to storage; errors are ignored.
void sync_save_folder(const SaveFolder& folder);

// Removes, in the root and in its first "save" sub-folder, the temporary files that an atomic write
// of a process that no longer runs left behind: "." + a name this program writes (system.dat,
// access.dat, continue.dat, save###.dat, favorites.json, quibrel.ini; any letter case) + ".tmp." +
// the writer's process id. Temporary files of running processes and every other name are kept.
// Returns how many were removed.
std::size_t remove_stale_temp_files(const SaveFolder& folder);

// config.dat: nine i32 of the window configuration, read only.
inline constexpr std::size_t kConfigDatSize = 36;
struct ConfigData {
  std::array<std::int32_t, 9> values{};  // x, y, width, height, then five kept as they are
  bool operator==(const ConfigData&) const = default;
};
// What the engine uses when config.dat is absent or invalid.
inline constexpr ConfigData kDefaultConfigData{{0, 0, 1280, 720, 17435, 0, 1, 2, 1}};

// InvalidSave "config.dat must be exactly 36 bytes, got {}" for any other length.
Result<ConfigData> parse_config_dat(std::span<const std::uint8_t> bytes);
// None when the folder has no config.dat.
Result<std::optional<ConfigData>> load_config_dat(const SaveFolder& folder);

}  // namespace quibrel
