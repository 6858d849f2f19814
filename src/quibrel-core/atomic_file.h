// write_file_atomic: the one way the engine writes a file. The bytes go to a temporary file in the
// target's folder, which is flushed to storage and then renamed over the target, so a crash or a
// full disk leaves either the old file or the complete new one, never a half-written file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"

struct stat;
struct timespec;

namespace quibrel {

// A modification time: seconds since 1970-01-01 UTC and nanoseconds.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// Writes bytes to path through ".{name}.tmp.{pid}" in the same folder (created exclusively, links
// not followed; a stale one of the same name is removed and the creation tried once more): every
// byte written, the file flushed, the modification time set when one is given (the access time is
// left; a failure to set it is ignored), closed, renamed over path, then the folder flushed (its
// errors ignored). Creates no folders. Every other failure is CoreError::Io naming path; the
// temporary file is then removed and path keeps its old content.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::optional<FileTime> mtime = std::nullopt);
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         std::optional<FileTime> mtime = std::nullopt);

// The file-system calls write_file_atomic and the save folder make; each returns what its system
// call returns and sets errno on failure. sync_folder opens a folder, flushes it and closes it.
// renameat2 takes the kRename* flags (ENOSYS where the system has no such call). list_folder fills
// names with a folder's entries in the system's order, "." and ".." left out. The default methods
// are the system's.
class FileSystemCalls {
 public:
  virtual ~FileSystemCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* data, std::size_t size);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int futimens(int fd, const struct timespec times[2]);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int renameat2(const char* from, const char* to, unsigned flags);
  virtual int unlink(const char* path);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  virtual int list_folder(const char* path, std::vector<std::string>& names);
  virtual int sync_folder(const char* path);
};

// The flags of FileSystemCalls::renameat2 (the kernel's values).
inline constexpr unsigned kRenameNoReplace = 1u << 0;  // fail with EEXIST when `to` exists
inline constexpr unsigned kRenameExchange = 1u << 1;   // swap the two entries atomically

// The calls in use: the system's, or in the test build the ones set below.
FileSystemCalls& file_system_calls() noexcept;

// Defined in the test build only (QUIBREL_TESTS): file_system_calls() gives calls until this is
// called again with nullptr (the system's calls). Not thread-safe; the tests install
// it around one test (tests/support/quibrel-core/file_seam.h).
void set_file_system_calls(FileSystemCalls* calls) noexcept;

}  // namespace quibrel
