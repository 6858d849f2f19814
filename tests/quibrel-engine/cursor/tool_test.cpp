// quibrel-tool decode-cursor and scan-cursors, run as separate processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cursor_fixtures.h"
#include "quibrel-archive/game_dir.h"
#include "quibrel-gfx/image.h"
#include "quibrel-test/tool_command.h"

namespace quibrel {
namespace {

using test::Bytes;
namespace tg = test::gfx;
namespace fs = std::filesystem;

// The code stays -1 when the process did not exit normally, for example after a signal, so a crash
// cannot pass for one of the expected codes 0, 1 and 2.
struct ToolRun {
  int code = -1;
  std::string out, err;
};

// Reads in binary mode because PNG data goes through here too. A file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command through the shell and collects its two output streams from files in dir. Each
// run overwrites the files of the one before, so the texts are read before returning. Callers
// quote the paths in args themselves.
ToolRun tool(const test::TempGameDir& dir, const std::string& args) {
  const std::string cmd = test::tool_command(QUIBREL_TOOL_PATH) + " " + args + " >'" +
                          (dir.path() / "out.txt").string() + "' 2>'" + (dir.path() / "err.txt").string() + "'";
  const int st = std::system(cmd.c_str());
  ToolRun r;
  if (WIFEXITED(st)) r.code = WEXITSTATUS(st);
  r.out = slurp(dir.path() / "out.txt");
  r.err = slurp(dir.path() / "err.txt");
  return r;
}

TEST(CursorTool, DecodeCursorPrintsFramesAndWritesPngs) {
  test::TempGameDir dir;
  // Rates count sixtieths of a second. Frame 0 has rate 0 and takes the header's 6, which is 6 *
  // 1000 / 60 = 100 ms; frame 1 has 30, which is 500 ms.
  const auto ani = dir.write("busy.ani", tg::ani_file({.icons = {test::pattern_cur(6, 4, 2, 1), test::flat_cur(3, 3, 9)},
                                                       .header_rate = 6,
                                                       .rates = {0, 30}}));
  const ToolRun r = tool(dir, "decode-cursor '" + ani.string() + "' --png-dir '" + (dir.path() / "png").string() + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "frames 2\nframe 0 6x4 hotspot 2,1 100 ms\nframe 1 3x3 hotspot 0,0 500 ms\n");
  // The same file decoded through the library is the reference for the written PNGs, so the tool
  // must neither change nor reorder the frames.
  const auto expected = load_cursor(tg::ani_file({.icons = {test::pattern_cur(6, 4, 2, 1), test::flat_cur(3, 3, 9)},
                                                  .header_rate = 6,
                                                  .rates = {0, 30}}),
                                    std::nullopt);
  ASSERT_TRUE(expected);
  for (std::size_t i = 0; i < 2; ++i) {
    // The number in the name has three digits; the fixed "00" prefix is enough for the two frames
    // here.
    const std::string png = slurp(dir.path() / "png" / ("cursor_00" + std::to_string(i) + ".png"));
    auto decoded = gfx::decode_image(Bytes(png.begin(), png.end()));
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(decoded->surface.pixels, (*expected)[i].rgba) << i;
  }
  // A single override applies to all frames but is clamped to each one: (5, -3) becomes (5, 0) in
  // the 6 x 4 frame and (2, 0) in the 3 x 3 frame.
  const ToolRun over = tool(dir, "decode-cursor '" + ani.string() + "' --hotspot 5,-3");
  ASSERT_EQ(over.code, 0) << over.err;
  EXPECT_EQ(over.out, "frames 2\nframe 0 6x4 hotspot 5,0 100 ms\nframe 1 3x3 hotspot 2,0 500 ms\n");

  const auto junk = dir.write("junk.cur", "not a cursor");
  const ToolRun none = tool(dir, "decode-cursor '" + junk.string() + "'");
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "no cursor\n");
  // No file, one file too many, a hotspot without y, an option without its value, and a scan
  // without a folder. These give code 2, which keeps wrong usage apart from a readable command
  // that finds no cursor (code 1).
  const std::vector<std::string> usage_errors = {"decode-cursor", "decode-cursor a b",
                                                 "decode-cursor '" + ani.string() + "' --hotspot 5",
                                                 "decode-cursor '" + ani.string() + "' --png-dir", "scan-cursors"};
  for (const std::string& args : usage_errors) {
    EXPECT_EQ(tool(dir, args).code, 2) << args;
  }
}

TEST(CursorTool, ScanCursorsNamesTheWinner) {
  struct Case {
    std::vector<std::pair<const char*, Bytes>> files;
    const char* out;
  };
  const Bytes ani = tg::ani_file({.icons = {test::flat_cur(2, 2, 1), test::flat_cur(2, 2, 2)}});
  // The 4-byte Arrow.cur ends inside its header, so the scan falls back to busy.ani. Finding
  // nothing prints "none" and still exits with 0, unlike decode-cursor.
  const Case cases[] = {
      {{{"busy.ani", ani}, {"Arrow.cur", test::flat_cur(4, 4, 1)}}, "source Arrow.cur frames 1\n"},
      {{{"busy.ani", ani}, {"Arrow.cur", Bytes{0, 0, 2, 0}}}, "source busy.ani frames 2\n"},
      {{{"readme.txt", Bytes{'h', 'i'}}}, "none\n"},
  };
  for (const Case& c : cases) {
    test::TempGameDir game;
    for (const auto& [name, bytes] : c.files) game.write(name, bytes);
    // The tool writes its output files here, so they do not land in the folder being scanned.
    test::TempGameDir work;
    const ToolRun r = tool(work, "scan-cursors '" + game.path().string() + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace quibrel
