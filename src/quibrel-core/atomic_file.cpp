/*
 * Replaces a file's content in one step, with the file calls made through a FileSystemCalls
 * object. write_file_atomic gets that object from file_system_calls, then creates a temporary
 * file, writes, flushes, closes and renames it, in that order. The helpers repeat calls cut short
 * by a signal and turn errno into a CoreError that names the target, not the temporary file. Since
 * errno alone carries the cause of a failed call, it is read or saved before a clean-up call can
 * overwrite it.
 */
#include "quibrel-core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace quibrel {

int FileSystemCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSystemCalls::read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
ssize_t FileSystemCalls::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileSystemCalls::fsync(int fd) { return ::fsync(fd); }
int FileSystemCalls::futimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int FileSystemCalls::close(int fd) { return ::close(fd); }
int FileSystemCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystemCalls::renameat2(const char* from, const char* to, unsigned flags) {
  // Through the system call itself: older C libraries (Android's before API 30) lack the wrapper.
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
#else
  (void)from;
  (void)to;
  (void)flags;
  // Gives callers the same answer as a kernel without the call, so one ENOSYS check covers both
  // cases.
  errno = ENOSYS;
  return -1;
#endif
}
int FileSystemCalls::unlink(const char* path) { return ::unlink(path); }
int FileSystemCalls::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int FileSystemCalls::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int FileSystemCalls::list_folder(const char* path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path);
  if (!dir) return -1;
  names.clear();
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // has to be 0 before each call.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  errno = err;
  return err == 0 ? 0 : -1;
}
int FileSystemCalls::sync_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  // The close below may change errno, and the caller needs the value left by fsync.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return r;
}

namespace {

FileSystemCalls& system_calls() {
  static FileSystemCalls calls;
  return calls;
}

#ifdef QUIBREL_FILE_SEAM
FileSystemCalls* g_override = nullptr;
#endif

CoreError io_at(const std::filesystem::path& path, int err) { return CoreError::io_errno(path.string(), err); }

// Writes every byte, repeating interrupted and partial writes.
Status write_all(FileSystemCalls& fs, int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = fs.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_at(path, errno);
    }
    // A write of 0 bytes makes no progress and sets no errno; without this exit the loop could run
    // forever.
    if (n == 0) return CoreError::io(fmt::format("{}: failed to write whole buffer", path.string()));
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

int fsync_retrying(FileSystemCalls& fs, int fd) {
  int r;
  do {
    r = fs.fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

#ifdef QUIBREL_FILE_SEAM
void set_file_system_calls(FileSystemCalls* c) noexcept { g_override = c; }
FileSystemCalls& file_system_calls() noexcept { return g_override ? *g_override : system_calls(); }
#else
FileSystemCalls& file_system_calls() noexcept { return system_calls(); }
#endif

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::optional<FileTime> mtime) {
  FileSystemCalls& fs = file_system_calls();
  const std::filesystem::path name = path.filename();
  // "saves/" has an empty last part and "saves/.." ends in ".."; neither names a file to replace.
  if (name.empty() || name == "." || name == "..") return CoreError::io(fmt::format("{}: not a file name", path.string()));
  const std::filesystem::path folder = path.parent_path();
  // Staying in the target's folder keeps both names on one file system, as rename requires. For
  // saves/a.dat and pid 1234 this is saves/.a.dat.tmp.1234.
  const std::filesystem::path tmp = folder / fmt::format(".{}.tmp.{}", name.string(), ::getpid());

  constexpr int kFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC;
  int fd = fs.open(tmp.c_str(), kFlags, 0666);
  if (fd < 0 && errno == EEXIST) {  // left by an earlier process that had our pid
    fs.unlink(tmp.c_str());
    fd = fs.open(tmp.c_str(), kFlags, 0666);
  }
  if (fd < 0) return io_at(path, errno);

  // From here on every failure removes the temporary file; the target is untouched until the rename.
  auto fail = [&](CoreError e, bool open_fd) -> Status {
    // The error e was built before this runs, so close and unlink cannot disturb the errno it
    // reports.
    if (open_fd) fs.close(fd);
    fs.unlink(tmp.c_str());
    return e;
  };
  if (Status w = write_all(fs, fd, bytes, path); !w) return fail(std::move(w).error(), true);
  // Has to come before the rename: otherwise a crash could leave the target's name on a file whose
  // bytes never reached storage.
  if (fsync_retrying(fs, fd) != 0) return fail(io_at(path, errno), true);
  if (mtime) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtime->seconds);
    // The remainder stays below one second, as futimens demands, and so cannot equal the special
    // values UTIME_NOW and UTIME_OMIT.
    times[1].tv_nsec = static_cast<long>(mtime->nanoseconds % 1000000000u);
    fs.futimens(fd, times);  // the bytes are sound without it
  }
  // Linux releases the descriptor even when close reports an error, so fail is told not to close
  // it again.
  if (fs.close(fd) != 0 && errno != EINTR) return fail(io_at(path, errno), false);
  if (fs.rename(tmp.c_str(), path.c_str()) != 0) return fail(io_at(path, errno), false);
  // A bare name such as a.dat has an empty parent path, which stands for the current folder.
  fs.sync_folder(folder.empty() ? "." : folder.c_str());
  return ok();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, std::optional<FileTime> mtime) {
  return write_file_atomic(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), mtime);
}

}  // namespace quibrel
