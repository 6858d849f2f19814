// A host unloads the library while threads that used it live on: the threads and the process
// end afterwards. Each case runs in a child process and checks that it exits cleanly, since a
// fault here shows only when the threads' or the process's thread-local state is torn down.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tn_plugin_host.h"

namespace {

namespace fs = std::filesystem;

// The demo game with a settings file that names it in Shift-JIS, so a probe converts text
// through the code-page converters.
class GameCopy {
 public:
  GameCopy() : root_(fs::temp_directory_path() / ("quibrel_unload_" + std::to_string(::getpid()))) {
    fs::create_directories(root_);
    for (const char* name : {"SCRIPT.SRC", "TEXT.DAT", "POINT.DAT"}) {
      fs::copy_file(fs::path(QUIBREL_SOURCE_DIR) / "demo" / name, root_ / name, fs::copy_options::overwrite_existing);
    }
    std::ofstream(root_ / "SYSTEM.INI", std::ios::binary) << "[initialize]\r\nPRODUCT_NAME=\x93\xfa\x96\x7b\r\n";
  }
  ~GameCopy() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string path() const { return root_.string(); }

 private:
  fs::path root_;
};

template <class Fn>
Fn slot(void* lib, int i) {
  void* sym = dlsym(lib, TN_PLUGIN_ENTRY);
  tn_plugin_entry_fn entry;
  std::memcpy(&entry, &sym, sizeof entry);
  Fn fn;
  void* p = entry()->slots[i];
  std::memcpy(&fn, &p, sizeof fn);
  return fn;
}

// Uses the library as a host thread does: a failed call leaves the thread's last error, and a
// probe decodes the Shift-JIS title. Returns what went wrong, or "" when all was as expected.
std::string use_library(void* lib, const std::string& game) {
  if (slot<tn_slot0_probe>(lib, 0)(nullptr, nullptr, nullptr, 0) != -1) return "probe of NULL did not fail";
  if (std::strcmp(slot<tn_slot27_error>(lib, 27)(nullptr), "game_root is NULL") != 0) return "no last error";
  std::vector<char> doc(1 << 16);
  if (slot<tn_slot0_probe>(lib, 0)(game.c_str(), nullptr, doc.data(), doc.size()) != 1) return "probe failed";
  if (std::string(doc.data()).find("\"title\":\"\xe6\x97\xa5\xe6\x9c\xac\"") == std::string::npos) {
    return "title not decoded: " + std::string(doc.data());
  }
  return "";
}

// Ends the child: 0 when `failure` is empty, else 1 with the failure on stderr.
[[noreturn]] void finish(const std::string& failure) {
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::exit(failure.empty() ? 0 : 1);
}

void* open_library() { return dlopen(QUIBREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL); }

bool still_mapped() {
  void* again = dlopen(QUIBREL_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (again) dlclose(again);
  return again != nullptr;
}

// Once loaded, the library stays mapped after the host's dlclose, so nothing of it that runs
// later (thread-local destructors at a thread's or the process's end) finds its code gone.
TEST(HostUnload, TheLibraryStaysMappedAfterItsLastClose) {
  EXPECT_EXIT(
      {
        void* lib = open_library();
        if (!lib) finish(dlerror());
        dlclose(lib);
        finish(still_mapped() ? "" : "unmapped by dlclose");
      },
      ::testing::ExitedWithCode(0), "");
}

// The calling thread used the last error and a conversion, the host unloads the library, and the
// process ends: the thread-local destructors run at exit, after the unload.
TEST(HostUnload, TheCallingThreadOutlivesTheLibrary) {
  GameCopy game;
  EXPECT_EXIT(
      {
        void* lib = open_library();
        if (!lib) finish(dlerror());
        const std::string failure = use_library(lib, game.path());
        dlclose(lib);
        finish(failure);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two host threads use the library, the host unloads it while they live, then they end.
TEST(HostUnloadThreads, ThreadsOutliveTheLibrary) {
  GameCopy game;
  EXPECT_EXIT(
      {
        void* lib = open_library();
        if (!lib) finish(dlerror());
        std::atomic<int> used{0};
        std::atomic<bool> unloaded{false};
        std::string failures[2];
        std::vector<std::thread> threads;
        for (std::string& failure : failures) {
          threads.emplace_back([&, lib] {
            failure = use_library(lib, game.path());
            ++used;
            while (!unloaded.load()) std::this_thread::yield();
          });
        }
        while (used.load() < 2) std::this_thread::yield();
        dlclose(lib);
        unloaded = true;
        for (std::thread& t : threads) t.join();
        finish(failures[0] + failures[1]);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
