// An instance made by slot 2's body for the white-box tests of the instance slots: on a folder
// that is no game (800 x 600, no script), or on a game assembled from source and started.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "quibrel-archive/game_dir.h"
#include "quibrel-asm/assembler.h"
#include "quibrel-capi/runtime.h"

namespace quibrel::capi::test {

class TestInstance {
 public:
  // `source`: a game to assemble and start; NULL for no game.
  explicit TestInstance(const char* options = nullptr, const char* source = nullptr,
                        HostCallbacks* callbacks = nullptr) {
    save_ = (dir_.path() / "save").string();
    if (source != nullptr) {
      const auto g = qasm::assemble(source);
      EXPECT_TRUE(g) << g.error().fmt();
      if (g) {
        EXPECT_TRUE(qasm::write_game_files(*g, dir_.path() / "game"));
      }
      game_ = (dir_.path() / "game").string();
    } else {
      dir_.write("game.txt", "not a folder");
      game_ = (dir_.path() / "game.txt").string();
    }
    AndroidLaunchConfig c{};
    c.game_root = game_.c_str();
    c.save_root = save_.c_str();
    c.options_json = options;
    c.audio_sample_rate = 48000;
    h_ = create_instance(&c, callbacks);
    EXPECT_NE(h_, nullptr);
    if (h_ != nullptr && source != nullptr) {
      EXPECT_EQ(h_->runtime->start(), 0) << h_->runtime->last_error();
    }
  }
  ~TestInstance() { destroy_instance(h_); }
  TestInstance(const TestInstance&) = delete;
  TestInstance& operator=(const TestInstance&) = delete;

  PluginHandle* handle() const noexcept { return h_; }
  EngineRuntime& runtime() const noexcept { return *h_->runtime; }
  QuibrelEngine& engine() const noexcept { return h_->runtime->engine(); }
  const quibrel::test::TempGameDir& dir() const noexcept { return dir_; }

 private:
  quibrel::test::TempGameDir dir_;
  std::string game_, save_;
  PluginHandle* h_ = nullptr;
};

// Leaves a record's lock poisoned, as a failure while holding it would.
template <class T>
void poison(Poisonable<T>& record) {
  try {
    auto held = record.lock();
    throw std::runtime_error("failure while the lock is held");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace quibrel::capi::test
