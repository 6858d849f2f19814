// Game folders on disk for the engine tests, written with the test-game assembler, and a temp
// save folder.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quibrel-asm/assembler.h"
#include "quibrel-engine/engine.h"

namespace quibrel::test {

// Keeps a copy of each line's text, because the string_view need not outlive the call.
class LogCapture final : public LogSink {
 public:
  struct Line {
    std::uint8_t level;
    std::string text;
  };
  void log(std::uint8_t level, std::string_view text) override { lines.push_back({level, std::string(text)}); }
  std::vector<Line> lines;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id, suite and test name together keep test processes that run at the same time
    // out of each other's folders.
    base_ = std::filesystem::temp_directory_path() /
            fmt::format("quibrel-engine-{}-{}-{}", ::getpid(), info->test_suite_name(), info->name());
    // Clears what an earlier run with the same process id may have left behind, so a test starts
    // with no game and no save folder.
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  // Writes the game and returns its folder.
  std::filesystem::path write_game(std::string_view qasm, const std::string& name = "game") {
    auto g = qasm::assemble(qasm);
    EXPECT_TRUE(g) << g.error().fmt();
    const auto dir = base_ / name;
    EXPECT_TRUE(qasm::write_game_files(*g, dir));
    return dir;
  }

  // Each call puts a new capture in log_, so after a second engine is made log_ shows only that
  // engine's lines. The engines of one test share the save folder under base_. A failed creation
  // is recorded as a test failure and returned as null.
  std::unique_ptr<QuibrelEngine> make_engine(const std::filesystem::path& game,
                                             EngineSettings settings = {}) {
    log_ = std::make_shared<LogCapture>();
    EngineRoots roots{game, base_ / "save", std::nullopt};
    GameConfig cfg;
    cfg.name = "Fixture";
    cfg.width = 64;
    cfg.height = 48;
    auto e = QuibrelEngine::create(roots, cfg, settings, log_);
    EXPECT_TRUE(e) << e.error().fmt();
    return e ? std::move(e).value() : nullptr;
  }

  std::filesystem::path base_;
  std::shared_ptr<LogCapture> log_;
};

}  // namespace quibrel::test
