// Test game folders written to disk load through the mounted game file system.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "quibrel-archive/vfs.h"
#include "quibrel-asm/assembler.h"
#include "quibrel-script/script_loader.h"

namespace quibrel {
namespace {

// Gives each test a folder of its own under the system's temporary directory. The test name is
// part of the path, so tests of this fixture do not overwrite each other's files.
class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quibrel-script-game-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left. The folder is not created here; writing the
    // game files does that.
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
      // Each game and form gets its own subfolder, so no file of an earlier pass can be picked up
      // by the mount.
      ASSERT_TRUE(qasm::write_game_files(*g, sub));
      auto vfs = Vfs::open_game(sub);
      ASSERT_TRUE(vfs) << vfs.error().fmt();
      // The files are asked for in lower case, although other lookups here use upper case: names
      // in a mounted game ignore case.
      EXPECT_TRUE((*vfs)->exists("script.src"));
      EXPECT_TRUE((*vfs)->exists("text.dat"));
      ScriptLoadOptions lo;
      lo.encoding = g->encoding;
      lo.scramble_key = kKey;
      auto s = load_script(**vfs, lo);
      ASSERT_TRUE(s) << name << ": " << s.error().fmt();
      EXPECT_GT(s->texts.size(), 0u);
      EXPECT_EQ(s->program.era(), name == std::string_view("hello") ? ScriptEra::Era3a : ScriptEra::Era2);
      if (s->program.uses_labels()) {
        // A script that uses labels must come with a POINT.DAT; at(0) throws if none is found,
        // which fails the test.
        auto pts = parse_point_dat((*vfs)->find_and_read("POINT.DAT").at(0), kKey);
        ASSERT_TRUE(pts);
        EXPECT_FALSE(pts->empty());
      }
    }
  }
}

// A zlib-wrapped TEXT.DAT of 8 entries sharing one 2 MiB text of 0xFF bytes (stored in a few KB):
// the table's budget follows the stored size, so it is refused before any text is decoded.
TEST_F(GameFolder, InflatedTextTableIsMeasuredByItsStoredSize) {
  auto g = qasm::assemble(*qasm::demo_source("hello"), {});
  ASSERT_TRUE(g) << g.error().fmt();
  ASSERT_TRUE(qasm::write_game_files(*g, dir_));
  std::vector<std::uint8_t> body(16 + 4 * 8 + (2u << 20), 0xFF);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 0x31545854), put32(4, 8), put32(8, 0), put32(12, 0);
  for (std::uint32_t i = 0; i < 8; ++i) put32(16 + 4 * i, 16 + 4 * 8);
  // compressBound gives the largest possible result for the buffer. compress2 then replaces len
  // with the real size, and the resize matters because that size is the stored size expected in
  // the message.
  uLongf len = compressBound(body.size());
  std::vector<std::uint8_t> packed(len);
  ASSERT_EQ(compress2(packed.data(), &len, body.data(), body.size(), 9), Z_OK);
  packed.resize(len);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the folder is mounted.
  std::ofstream(dir_ / "TEXT.DAT", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  auto vfs = Vfs::open_game(dir_);
  ASSERT_TRUE(vfs) << vfs.error().fmt();
  // Shows that the mount inflates the file, so the refusal below cannot come from reading packed
  // bytes as a table.
  ASSERT_EQ((*vfs)->read("TEXT.DAT")->size(), body.size());
  auto t = load_text_table(**vfs, TextEncoding::ShiftJis);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().context(), "TextTable::parse");
  // At 8 bytes per stored byte plus 1 MiB, a file would have to store about 131072 bytes before a
  // 2 MiB text fits.
  EXPECT_NE(t.error().message().find(fmt::format("for a file of {} bytes", packed.size())), std::string::npos)
      << t.error().message();
}

}  // namespace
}  // namespace quibrel
