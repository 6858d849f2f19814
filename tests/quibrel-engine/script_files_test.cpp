/*
 * Checks the file functions offered to scripts against a real folder tree: which names they
 * accept, how letter case is matched and how large a file may be. The fixture puts a folder named
 * outside next to the save folder, and tree() takes a picture of both, so a write that leaves the
 * save folder shows up as a difference. The functions take the save folder and a name on each
 * call, so the folder tree is the only state that passes between them.
 */
#include "quibrel-engine/script_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "engine_fixture.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;

class ScriptFilesTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    save_ = base_ / "save";
    fs::create_directories(save_ / "sub");
    fs::create_directories(base_ / "outside");
  }
  // The temporary stream closes at the end of the statement, so the content is on disk for the
  // next check.
  static void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
  // Every entry under base_, with the content of the regular files.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      std::string line = fs::relative(e.path(), base_).string();
      // A regular file is listed with its content, as in "save/a.txt=new", so a changed file is
      // noticed as well as a new one. Links appear by path only, and the iterator does not enter
      // linked folders.
      if (e.is_regular_file() && !e.is_symlink()) line += "=" + read(e.path());
      out.insert(line);
    }
    return out;
  }
  fs::path save_;
};

TEST_F(ScriptFilesTest, NamesAreConfinedToTheSaveFolder) {
  fs::create_symlink(base_ / "outside", save_ / "out");           // a folder link pointing out
  // The target is written only on the next line; a link can be made before its target exists.
  fs::create_symlink(base_ / "outside" / "t.txt", save_ / "flink.txt");  // a file link pointing out
  put(base_ / "outside" / "t.txt", "outside");
  struct Case {
    // A std::string, because one case holds a zero byte that a C string would end at.
    std::string name;
    const char* written;  // path under base_ that holds "new" afterwards; nullptr: refused
  };
  // A backslash separates folders just as a slash does, so "sub\\c.txt" lands in sub and
  // "a\\..\\..\\b" is refused for climbing out. The name with the zero byte is given with its
  // length of 6, or it would shrink to "e".
  const Case cases[] = {
      {"a.txt", "save/a.txt"},
      {"sub/b.txt", "save/sub/b.txt"},
      {"sub\\c.txt", "save/sub/c.txt"},
      {"./d.txt", "save/d.txt"},
      {"nosub/a.txt", nullptr},  // its folder is missing: nothing is created
      {"../x", nullptr},
      {(base_ / "abs.txt").string(), nullptr},
      {"C:\\x", nullptr},
      {"a\\..\\..\\b", nullptr},
      {"", nullptr},
      {std::string("e\0.txt", 6), nullptr},
      {"sub/", nullptr},
      {"out/t.txt", nullptr},
      {"out/new.txt", nullptr},
      {"flink.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    // Taken anew for each case, since the accepted names before it have added files.
    const auto before = tree();
    const Status s = write_script_file(save_, c.name, bytes("new"));
    EXPECT_EQ(static_cast<bool>(s), c.written != nullptr);
    if (c.written) {
      EXPECT_EQ(read(base_ / c.written), "new");
      EXPECT_TRUE(read_script_file(save_, c.name));
      EXPECT_TRUE(script_file_exists(save_, c.name));
    } else {
      // Compared after the refused write and again after the refused delete, so neither may leave
      // a trace, not even a new folder.
      EXPECT_EQ(tree(), before);
      EXPECT_FALSE(read_script_file(save_, c.name));
      EXPECT_FALSE(script_file_exists(save_, c.name));
      EXPECT_FALSE(delete_script_file(save_, c.name));
      EXPECT_EQ(tree(), before);
    }
  }
  EXPECT_EQ(read(base_ / "outside" / "t.txt"), "outside");
}

TEST_F(ScriptFilesTest, ExistsAndDeleteServeRegularFilesOnly) {
  put(save_ / "f.txt", "x");
  EXPECT_TRUE(script_file_exists(save_, "f.txt"));
  EXPECT_FALSE(script_file_exists(save_, "sub"));
  EXPECT_FALSE(script_file_exists(save_, "missing.txt"));
  EXPECT_FALSE(delete_script_file(save_, "sub"));
  EXPECT_TRUE(fs::is_directory(save_ / "sub"));
  EXPECT_FALSE(delete_script_file(save_, "missing.txt"));
  // The name differs in letter case from f.txt, and delete still finds the file.
  EXPECT_TRUE(delete_script_file(save_, "F.TXT"));
  EXPECT_FALSE(fs::exists(save_ / "f.txt"));
  EXPECT_FALSE(write_script_file(save_, "sub", bytes("x")));  // a folder is not replaced
  EXPECT_TRUE(fs::is_directory(save_ / "sub"));
}

TEST_F(ScriptFilesTest, LetterCaseFindsTheExistingFile) {
  put(save_ / "a.txt", "lower");
  EXPECT_EQ(read_script_file(save_, "A.TXT"), bytes("lower"));
  ASSERT_TRUE(write_script_file(save_, "A.Txt", bytes("replaced")));
  EXPECT_EQ(read(save_ / "a.txt"), "replaced");
  // The write went into a.txt and made no second file. This needs a file system that tells letter
  // case apart.
  EXPECT_FALSE(fs::exists(save_ / "A.Txt"));
  // Of two matches the first in byte order is taken; a new name is kept as given.
  put(save_ / "sub" / "b.TXT", "second");
  // Neither name equals "b.txt" exactly. "B" (0x42) sorts before "b" (0x62), so B.txt wins
  // although it was written later.
  put(save_ / "sub" / "B.txt", "first");
  EXPECT_EQ(read_script_file(save_, "sub/b.txt"), bytes("first"));
  ASSERT_TRUE(write_script_file(save_, "New.Dat", bytes("n")));
  EXPECT_EQ(read(save_ / "New.Dat"), "n");
}

TEST_F(ScriptFilesTest, ReadsAreCapped) {
  put(save_ / "big.bin", "");
  // resize_file sets the length without the test having to write the content. One byte over the
  // cap is refused, while exactly the cap is read whole.
  fs::resize_file(save_ / "big.bin", kMaxScriptFileBytes + 1);
  EXPECT_FALSE(read_script_file(save_, "big.bin"));
  fs::resize_file(save_ / "big.bin", kMaxScriptFileBytes);
  const auto whole = read_script_file(save_, "big.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), kMaxScriptFileBytes);
  // This function takes its limit as an argument, so the same file fails when the limit is one
  // byte below its size.
  EXPECT_FALSE(read_regular_file(save_ / "big.bin", kMaxScriptFileBytes - 1));
}

}  // namespace
}  // namespace quibrel
