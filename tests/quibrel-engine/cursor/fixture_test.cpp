// Cursor files made by icoutils' icotool (tools/cursor-fixtures), read back by load_cursor, and
// the PE writer's cursor resources as icoutils' wrestool lists them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cursor_fixtures.h"
#include "quibrel-archive/game_dir.h"
#include "quibrel-archive/pe_writer.h"

namespace quibrel {
namespace {

using test::Bytes;

// Compares the cursor code with icoutils from both sides: files made by icotool must load to the
// pixels they were made from, and cursor resources written by write_pe must be listed by wrestool.
// The first test reads its files from the source tree through a helper that returns no bytes when
// a file cannot be opened, so emptiness is checked before use. The second runs an outside program
// and is skipped where that is not installed.
Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(QUIBREL_SOURCE_DIR) + "/tests/quibrel-engine/cursor/fixtures/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CursorFixtures, IcotoolFilesReadBack) {
  struct Case {
    const char* file;
    const char* source;
    std::uint32_t side;
    std::int32_t hx, hy;
    bool exact;  // else: the same alpha, and the same colour wherever a pixel shows
  };
  const Case cases[] = {
      {"arrow.cur", "arrow.png.rgba", 32, 1, 1, false},
      {"arrow1.cur", "arrow.png.rgba", 32, 1, 1, false},
      {"ring_png.cur", "ring48.png.rgba", 48, 24, 24, true},
      {"rings.ico", "ring16.png.rgba", 16, 0, 0, false},
  };
  for (const Case& c : cases) {
    const Bytes file = fixture(c.file);
    const Bytes want = fixture(c.source);
    ASSERT_FALSE(file.empty()) << c.file;
    // The source is raw RGBA at four bytes a pixel, so side 32 means 4096 bytes. The loops below
    // index both pictures by this size.
    ASSERT_EQ(want.size(), std::size_t{c.side} * c.side * 4) << c.source;
    const auto got = load_cursor(file, std::nullopt);
    ASSERT_TRUE(got) << c.file;
    ASSERT_EQ(got->size(), 1u);
    const CursorFrame& f = got->front();
    EXPECT_EQ(f.width, c.side) << c.file;
    EXPECT_EQ(f.height, c.side) << c.file;
    EXPECT_EQ(f.hotspot_x, c.hx) << c.file;
    EXPECT_EQ(f.hotspot_y, c.hy) << c.file;
    ASSERT_EQ(f.rgba.size(), want.size());
    if (c.exact) {
      EXPECT_EQ(f.rgba, want) << c.file;
      continue;
    }
    // Colour under a fully transparent pixel may differ, because it is never seen; alpha must
    // match everywhere. Counting the differences gives one failure per file instead of one per
    // pixel.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < want.size(); i += 4) {
      const bool shows = want[i + 3] != 0;
      if (f.rgba[i + 3] != want[i + 3] || (shows && (f.rgba[i] != want[i] || f.rgba[i + 1] != want[i + 1] ||
                                                     f.rgba[i + 2] != want[i + 2]))) {
        ++differing;
      }
    }
    EXPECT_EQ(differing, 0u) << c.file;
  }
}

TEST(CursorFixtures, WrestoolListsThePeWritersCursors) {
  if (std::system("command -v wrestool >/dev/null 2>&1") != 0) GTEST_SKIP() << "icoutils' wrestool is not installed";
  test::TempGameDir dir;
  // A cursor resource starts with its hotspot, two 16-bit values, ahead of the bitmap; here it is
  // (0, 0).
  Bytes res{0, 0, 0, 0};
  const Bytes dib = test::pattern_dib(8, 8);
  res.insert(res.end(), dib.begin(), dib.end());
  const Bytes group = {0, 0, 2, 0, 1, 0, 8, 0, 16, 0, 1, 0, 32, 0, 0, 0, 0, 0, 5, 0};
  // Both PE layouts must give the same listing.
  for (bool plus : {false, true}) {
    const auto pe = dir.write(plus ? "plus.exe" : "pe32.exe",
                              test::write_pe({.pe32_plus = plus,
                                              .resources = {{.type = 1, .name = 5, .data = res},
                                                            {.type = 1, .name = 5, .language = 0x411, .data = res},
                                                            {.type = 12, .name = 100, .data = group},
                                                            {.type = 21, .name = 7, .data = Bytes(16, 1)}}}));
    const std::string list = (dir.path() / "list.txt").string();
    // Error output goes into the same file, so it appears in the failure message below.
    ASSERT_EQ(std::system(("wrestool -l '" + pe.string() + "' >'" + list + "' 2>&1").c_str()), 0);
    std::ifstream in(list);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 0x411 is listed as 1041, and the entry written without a language comes out as 1033. Type 16
    // is not among the resources passed in: write_pe adds it itself.
    for (const char* want : {"--type=1 --name=5 --language=1033", "--type=1 --name=5 --language=1041",
                             "--type=12 --name=100", "--type=21 --name=7", "--type=16 --name=1"}) {
      EXPECT_NE(text.find(want), std::string::npos) << want << " in:\n" << text;
    }
  }
}

}  // namespace
}  // namespace quibrel
