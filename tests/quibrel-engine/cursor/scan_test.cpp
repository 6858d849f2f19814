// scan_cursor_sources over temporary game folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cursor_fixtures.h"
#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/pe_writer.h"

namespace quibrel {
namespace {

using test::Bytes;
namespace fs = std::filesystem;
namespace tg = test::gfx;

// A program with one 4 x 4 cursor and the group that names it. The four leading zeros are the
// hotspot (0, 0) that RT_CURSOR data puts before the image.
Bytes pe_with_cursor(std::uint8_t shade) {
  Bytes res{0, 0, 0, 0};
  const Bytes dib = tg::cursor_dib({.width = 4, .rows = 4, .bits = 32, .pixels = test::flat(4, 4, shade, shade, shade)});
  res.insert(res.end(), dib.begin(), dib.end());
  // Low byte first: 0, type 2, one entry; then width 4, height 8 (4 colour and 4 mask rows), 1
  // plane, 32 bits, a size of 0 and the id 1 of the cursor above.
  const Bytes group = {0, 0, 2, 0, 1, 0, 4, 0, 8, 0, 1, 0, 32, 0, 0, 0, 0, 0, 1, 0};
  return test::write_pe({.resources = {{.type = 1, .name = 1, .data = res}, {.type = 12, .name = 1, .data = group}}});
}

// Keeps the order of the paths and drops the folder, which is a temporary one, so the result can
// be compared with fixed names.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}
using Names = std::vector<std::string>;

TEST(CursorScan, Winners) {
  const Bytes arrow = test::flat_cur(4, 4, 10);
  const Bytes busy = tg::ani_file({.icons = {test::flat_cur(4, 4, 20)}});
  // A cursor header that announces 0 entries: the name makes it a candidate but it decodes to
  // nothing, so the scan has to move on.
  const Bytes broken = {0, 0, 2, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Bytes>> files;
    std::optional<const char*> winner;
    std::uint8_t shade;
  };
  // Byte order puts capitals before small letters, so "Arrow.cur" comes before "busy.ani". In the
  // case with z.cur the cursor file sorts after Game.exe by name and still wins, so the kind of
  // file counts before the name.
  const Case cases[] = {
      {"Arrow.cur before busy.ani (byte order)", {{"busy.ani", busy}, {"Arrow.cur", arrow}}, "Arrow.cur", 10},
      {"busy.ani when Arrow.cur fails", {{"busy.ani", busy}, {"Arrow.cur", broken}}, "busy.ani", 20},
      {"cursor files before programs", {{"Game.exe", pe_with_cursor(30)}, {"z.cur", arrow}}, "z.cur", 10},
      {"Game.exe before qbr.dll", {{"qbr.dll", pe_with_cursor(40)}, {"Game.exe", pe_with_cursor(30)}}, "Game.exe", 30},
      {"qbr.dll when Game.exe has none", {{"qbr.dll", pe_with_cursor(40)}, {"Game.exe", test::write_pe({})}},
       "qbr.dll", 40},
      {"qbrx.dll is a candidate", {{"qbrx.dll", pe_with_cursor(40)}}, "qbrx.dll", 40},
      {"other libraries are not", {{"other.dll", pe_with_cursor(40)}}, std::nullopt, 0},
      {"subfolders are not looked at", {{"sub/arrow.cur", arrow}}, std::nullopt, 0},
      {"other extensions are not", {{"arrow.png", tg::png_rgba(2, 2, test::flat(2, 2, 1, 1, 1))}}, std::nullopt, 0},
      {"a name of 4 bytes counts", {{".cur", arrow}}, ".cur", 10},
      {"upper-case extensions count", {{"HAND.CUR", arrow}}, "HAND.CUR", 10},
  };
  for (const Case& c : cases) {
    // Each case gets a folder of its own, so files of an earlier case cannot win.
    test::TempGameDir dir;
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    CursorScanTrace trace;
    const auto got = scan_cursor_sources(dir.path(), &trace);
    ASSERT_EQ(got.has_value(), c.winner.has_value()) << c.what;
    if (!got) continue;
    ASSERT_TRUE(trace.source) << c.what;
    EXPECT_EQ(trace.source->filename().string(), *c.winner) << c.what;
    EXPECT_EQ(got->front().rgba[0], c.shade) << c.what;
  }
  // No folder and a folder that does not exist both end as no cursor, not as an exception.
  EXPECT_FALSE(scan_cursor_sources(std::nullopt));
  EXPECT_FALSE(scan_cursor_sources(fs::path("/nonexistent/quibrel-cursor-scan")));
}

TEST(CursorScan, ProgramsOpenedInOrder) {
  test::TempGameDir dir;
  // None of these programs holds a cursor, so the scan cannot stop early and the trace shows the
  // full candidate list. Installers, uninstallers, redistributables and the configuration program
  // must not appear in it.
  for (const char* name : {"Setup.exe", "unins000.exe", "Game.exe", "qbr.dll", "Tool_uninstaller.exe", "config.exe",
                           "vcredist_x86.exe", "DXSETUP.exe", "Launcher.EXE", "qbrx.dll", "data.pac"}) {
    dir.write(name, test::write_pe({}));
  }
  CursorScanTrace trace;
  EXPECT_FALSE(scan_cursor_sources(dir.path(), &trace));
  EXPECT_EQ(names(trace.opened), (Names{"Game.exe", "Launcher.EXE", "qbr.dll", "qbrx.dll"}));
  EXPECT_FALSE(trace.source);
  // Programs come before libraries whatever their names. Within a kind, names compare without
  // regard to case, and names that differ only in case are equal, so neither comes first; sorting
  // needs this strict order.
  EXPECT_TRUE(cursor_source_cmp("b.exe", "a.dll"));
  EXPECT_TRUE(cursor_source_cmp("A.exe", "b.exe"));
  EXPECT_FALSE(cursor_source_cmp("b.EXE", "B.exe"));
  // The key holds the library flag and then the lower-case file name without its folder. false
  // sorts before true, which puts .exe ahead of .dll.
  EXPECT_EQ(cursor_sort_key("/x/QBR.DLL"), (std::pair<bool, std::string>{true, "qbr.dll"}));
}

TEST(CursorScan, FilesThatCannotBeReadSafely) {
  test::TempGameDir dir;
  const Bytes arrow = test::flat_cur(4, 4, 10);
  // Above 64 MiB: skipped (a sparse file, so it costs no disk).
  const fs::path big = dir.write("a_big.cur", arrow);
  fs::resize_file(big, kMaxCursorSourceBytes + 1);
  // A FIFO and a link to a device, named like cursors, neither block nor are read.
  ASSERT_EQ(::mkfifo((dir.path() / "b_fifo.cur").c_str(), 0600), 0);
  // /dev/zero never ends, so a scan that read it through the link would not finish.
  fs::create_symlink("/dev/zero", dir.path() / "c_zero.cur");
  // A link out of the game folder is not followed; one inside it is.
  test::TempGameDir outside;
  fs::create_symlink(outside.write("elsewhere.cur", arrow), dir.path() / "d_out.cur");
  // The target lies in a subfolder and has no cursor extension, so it can be reached only through
  // the link. Its shade 50 tells it apart from the other files, which have 10.
  const fs::path inner = dir.write("sub/inner.bin", test::flat_cur(4, 4, 50));
  fs::create_symlink(inner, dir.path() / "e_in.cur");
  CursorScanTrace trace;
  const auto got = scan_cursor_sources(dir.path(), &trace);
  ASSERT_TRUE(got);
  // a_big.cur is in the list although it is skipped: its size rules it out only after it has been
  // opened. The FIFO, the device link and the link that leaves the folder must not get that far.
  EXPECT_EQ(names(trace.opened), (Names{"a_big.cur", "e_in.cur"}));
  EXPECT_EQ(got->front().rgba[0], 50);
  // Exactly 64 MiB is read.
  fs::remove(dir.path() / "e_in.cur");
  // The arrow padded with zeros up to the limit. The bytes after the image must not keep it from
  // decoding. With e_in.cur removed, no other file could supply a cursor if this one were refused.
  Bytes exact = arrow;
  exact.resize(kMaxCursorSourceBytes);
  dir.write("a_big.cur", exact);
  // Cleared so that the source checked below comes from the second scan.
  trace = {};
  const auto at_limit = scan_cursor_sources(dir.path(), &trace);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(trace.source->filename(), "a_big.cur");
}

}  // namespace
}  // namespace quibrel
