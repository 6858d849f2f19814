/*
 * Runs a test body in a forked child and brings its text back through a pipe, along with how the
 * child ended. The tmpfs variant wraps the body in a step that first moves the child into its own
 * mount namespace, so the small file system is mounted there and not in the parent's view. Setup
 * refusals travel the same way as test results, as text starting with "SKIP:".
 */
#include "quibrel-save/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

namespace quibrel::test {

namespace {

// A pipe may take only part of the text, so the loop goes on from the bytes already written.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Flushes before the state is tested: the kernel refuses a bad map at the write itself, which a
  // buffered stream would not show yet.
  out.flush();
  return static_cast<bool>(out);
}

// A mount namespace of this process's own, through a user namespace where plain root is refused.
std::string enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Read before unshare, because inside a new user namespace the ids show as unmapped until the
    // maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // The kernel wants setgroups denied before an unprivileged process may write gid_map.
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "user namespace maps refused";
    }
  }
  // Without private propagation, a later mount could spread back to the parent namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace

ChildOutcome run_in_child(const std::function<std::string()>& body) {
  ChildOutcome out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.message = "pipe failed";
    return out;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    out.message = "fork failed";
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    int code = 0;
    try {
      text = body();
      // The text is still sent; the exit code is what skipped() looks at.
      if (text.starts_with("SKIP:")) code = kChildSkipped;
    } catch (const std::exception& e) {
      // An exception leaves the exit code at 0, so callers see it only through the message.
      text = std::string("exception: ") + e.what();
    }
    write_all(fds[1], text);
    ::_exit(code);
  }
  ::close(fds[1]);
  out.pid = pid;
  char buf[4096];
  // Reads to end of file before waiting. A child with more text than the pipe holds would
  // otherwise block in write while the parent blocks in waitpid.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.message.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    out.exited = true;
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // exit_code stays at -1 in this case, and the message holds whatever was sent before the
    // signal.
    out.signal = WTERMSIG(status);
  }
  return out;
}

ChildOutcome run_on_small_tmpfs(const std::filesystem::path& dir, std::size_t size,
                                const std::function<std::string()>& body) {
  return run_in_child([&]() -> std::string {
    if (std::string refused = enter_private_mounts(); !refused.empty()) return "SKIP: " + refused;
    const std::string options = "size=" + std::to_string(size);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return std::string("SKIP: mount: ") + std::strerror(errno);
    }
    return body();
  });
}

}  // namespace quibrel::test
