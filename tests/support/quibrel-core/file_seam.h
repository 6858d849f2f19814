// A recording, failing stand-in for the file-system calls of write_file_atomic and the save folder,
// installed for the life of the object. Calls go to the system unless a failure was asked for.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quibrel-core/atomic_file.h"

namespace quibrel::test {

class FileSeam final : public FileSystemCalls {
 public:
  FileSeam() { set_file_system_calls(this); }
  ~FileSeam() override { set_file_system_calls(nullptr); }
  FileSeam(const FileSeam&) = delete;
  FileSeam& operator=(const FileSeam&) = delete;

  // Every later call of op ("open", "read", "write", "fsync", "futimens", "close", "rename",
  // "renameat2", "unlink", "stat", "lstat", "list_folder", "sync_folder") fails with err; for
  // "write", err 0 means the write accepts 0 bytes.
  void fail(const std::string& op, int err) { failures_[op] = Failure{err, 0}; }
  // Only the nth call of op from now on (counting from 1) fails with err.
  void fail_nth(const std::string& op, int nth, int err) { failures_[op] = Failure{err, count_[op] + nth}; }
  // Runs hook before every later call of op (a test can stop the process there).
  void before(const std::string& op, std::function<void()> hook) { hooks_[op] = std::move(hook); }
  // The calls made so far, in order, by name.
  const std::vector<std::string>& calls() const { return calls_; }
  // The paths given to open, rename and renameat2 (their source) and unlink, in order.
  const std::vector<std::string>& paths() const { return paths_; }

  int open(const char* path, int flags, mode_t mode) override {
    paths_.emplace_back(path);
    if (failing("open")) return -1;
    return FileSystemCalls::open(path, flags, mode);
  }
  ssize_t read(int fd, void* data, std::size_t size) override {
    return failing("read") ? -1 : FileSystemCalls::read(fd, data, size);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (failing("write")) {
      if (errno == 0) return 0;
      return -1;
    }
    return FileSystemCalls::write(fd, data, size);
  }
  int fsync(int fd) override { return failing("fsync") ? -1 : FileSystemCalls::fsync(fd); }
  int futimens(int fd, const struct timespec times[2]) override {
    return failing("futimens") ? -1 : FileSystemCalls::futimens(fd, times);
  }
  int close(int fd) override {
    // The descriptor is released even when the close is made to fail, as the system does.
    const bool f = failing("close");
    const int err = errno;
    const int r = FileSystemCalls::close(fd);
    if (f) errno = err;
    return f ? -1 : r;
  }
  int rename(const char* from, const char* to) override {
    paths_.emplace_back(from);
    return failing("rename") ? -1 : FileSystemCalls::rename(from, to);
  }
  int renameat2(const char* from, const char* to, unsigned flags) override {
    paths_.emplace_back(from);
    return failing("renameat2") ? -1 : FileSystemCalls::renameat2(from, to, flags);
  }
  int unlink(const char* path) override {
    paths_.emplace_back(path);
    return failing("unlink") ? -1 : FileSystemCalls::unlink(path);
  }
  int stat(const char* path, struct stat* st) override {
    return failing("stat") ? -1 : FileSystemCalls::stat(path, st);
  }
  int lstat(const char* path, struct stat* st) override {
    return failing("lstat") ? -1 : FileSystemCalls::lstat(path, st);
  }
  int list_folder(const char* path, std::vector<std::string>& names) override {
    return failing("list_folder") ? -1 : FileSystemCalls::list_folder(path, names);
  }
  int sync_folder(const char* path) override {
    return failing("sync_folder") ? -1 : FileSystemCalls::sync_folder(path);
  }

 private:
  struct Failure {
    int err = 0;
    int nth = 0;  // 0: every call; else the call with this running count
  };

  // Records the call, runs its hook and tells whether it is to fail (errno then holds the error).
  bool failing(const char* op) {
    calls_.emplace_back(op);
    const int n = ++count_[op];
    if (auto h = hooks_.find(op); h != hooks_.end()) h->second();
    auto it = failures_.find(op);
    if (it == failures_.end() || (it->second.nth != 0 && it->second.nth != n)) return false;
    errno = it->second.err;
    return true;
  }

  std::map<std::string, Failure> failures_;
  std::map<std::string, int> count_;
  std::map<std::string, std::function<void()>> hooks_;
  std::vector<std::string> calls_;
  std::vector<std::string> paths_;
};

}  // namespace quibrel::test
