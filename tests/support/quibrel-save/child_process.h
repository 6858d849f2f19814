// Child processes for the tests that must crash or run out of space: the body runs in a forked
// child and hands back a text (empty when all was well).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace quibrel::test {

inline constexpr int kChildSkipped = 77;

struct ChildOutcome {
  int pid = 0;          // the child's process id
  bool exited = false;  // ended by returning from the body (or by exit)
  int exit_code = -1;
  int signal = 0;       // the signal that ended it, or 0
  std::string message;  // the body's text
  bool skipped() const { return exited && exit_code == kChildSkipped; }
};

ChildOutcome run_in_child(const std::function<std::string()>& body);

// As run_in_child, in a mount namespace of the child's own with a tmpfs of `size` bytes mounted at
// `dir` (an existing folder). skipped() when the system refuses the namespace or the mount.
ChildOutcome run_on_small_tmpfs(const std::filesystem::path& dir, std::size_t size,
                                const std::function<std::string()>& body);

}  // namespace quibrel::test
