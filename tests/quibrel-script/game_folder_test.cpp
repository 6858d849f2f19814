// Test game folders written to disk load through the mounted game file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "quibrel-archive/vfs.h"
#include "quibrel-asm/assembler.h"
#include "quibrel-script/script_loader.h"

namespace quibrel {
namespace {

class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quibrel-script-game-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(GameFolder, DemoGamesLoadWhenMounted) {
  constexpr std::uint32_t kKey = 0x7E57C0DEu;
  for (const char* name : {"hello", "choice", "bgthread"}) {
    for (bool scramble : {false, true}) {
      const auto sub = dir_ / (std::string(name) + (scramble ? "-s" : "-p"));
      qasm::AssembleOptions o;
      o.scramble = scramble;
      o.key = kKey;
      auto g = qasm::assemble(*qasm::demo_source(name), o);
      ASSERT_TRUE(g) << g.error().fmt();
      ASSERT_TRUE(qasm::write_game_files(*g, sub));
      auto vfs = Vfs::open_game(sub);
      ASSERT_TRUE(vfs) << vfs.error().fmt();
      EXPECT_TRUE((*vfs)->exists("script.src"));
      EXPECT_TRUE((*vfs)->exists("text.dat"));
      ScriptLoadOptions lo;
      lo.encoding = g->encoding;
      lo.scramble_key = kKey;
      auto s = load_script(**vfs, lo);
      ASSERT_TRUE(s) << name << ": " << s.error().fmt();
      EXPECT_GT(s->texts.size(), 0u);
      EXPECT_EQ(s->program.era(), ScriptEra::Era2);
      if (s->program.uses_labels()) {
        auto pts = parse_point_dat((*vfs)->find_and_read("POINT.DAT").at(0), kKey);
        ASSERT_TRUE(pts);
        EXPECT_FALSE(pts->empty());
      }
    }
  }
}

}  // namespace
}  // namespace quibrel
