// A recording, failing stand-in for the file-system calls of write_file_atomic, installed for the
// life of the object. Calls go to the system unless a failure was asked for.
#pragma once

#include <cerrno>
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

  // Every later call of op ("open", "write", "fsync", "futimens", "close", "rename", "unlink",
  // "sync_folder") fails with err; for "write", err 0 means the write accepts 0 bytes.
  void fail(const std::string& op, int err) { failures_[op] = err; }
  // The calls made so far, in order, by name.
  const std::vector<std::string>& calls() const { return calls_; }
  // The paths given to open, rename (its source) and unlink, in order.
  const std::vector<std::string>& paths() const { return paths_; }

  int open(const char* path, int flags, mode_t mode) override {
    paths_.emplace_back(path);
    if (failing("open")) return -1;
    return FileSystemCalls::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    calls_.emplace_back("write");
    if (auto it = failures_.find("write"); it != failures_.end()) {
      if (it->second == 0) return 0;
      errno = it->second;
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
    const int r = FileSystemCalls::close(fd);
    if (f) errno = failures_["close"];
    return f ? -1 : r;
  }
  int rename(const char* from, const char* to) override {
    paths_.emplace_back(from);
    return failing("rename") ? -1 : FileSystemCalls::rename(from, to);
  }
  int unlink(const char* path) override {
    paths_.emplace_back(path);
    return failing("unlink") ? -1 : FileSystemCalls::unlink(path);
  }
  int sync_folder(const char* path) override {
    return failing("sync_folder") ? -1 : FileSystemCalls::sync_folder(path);
  }

 private:
  bool failing(const char* op) {
    calls_.emplace_back(op);
    auto it = failures_.find(op);
    if (it == failures_.end()) return false;
    errno = it->second;
    return true;
  }

  std::map<std::string, int> failures_;
  std::vector<std::string> calls_;
  std::vector<std::string> paths_;
};

}  // namespace quibrel::test
