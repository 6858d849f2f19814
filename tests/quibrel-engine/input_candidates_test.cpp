/*
 * Checks how raw input events become per-frame edges, and how asset names are confined to root
 * folders and read from them. The input tests feed an InputState and then call update_edges, which
 * reports the frame's pushes, releases, wheel and pointer movement and uses them up, so that a
 * second call shows what outlives a frame. The path tests first confine single names to one root,
 * then run real files and symbolic links through read_candidate_paths, where the order of sources
 * and names decides which content comes back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>

#include "quibrel-core/input_state.h"
#include "quibrel-engine/candidate_paths.h"
#include "quibrel-test/memory_file_source.h"

namespace quibrel {
namespace {

namespace kf = key_flag;

TEST(InputState, PointerEventsAndEdges) {
  // The four numbers are what the first update_edges must report on a fresh state. The second call
  // needs no fields of its own: held must repeat, the other three must be 0.
  struct Case {
    const char* what;
    std::function<void(InputState&)> input;
    std::uint32_t pushed, held, released;
    std::int32_t wheel;
  };
  const Case cases[] = {
      {"press and release between ticks",
       [](InputState& s) {
         // Both events arrive before one update, so the click shows as pushed and released while
         // held is already 0; a click shorter than a frame is not lost.
         s.pointer_event(PointerEventKind::Press, 1, 1, kPointerLeft);
         s.pointer_event(PointerEventKind::Release, 1, 1, kPointerLeft);
       },
       kf::kLeftButton, 0, kf::kLeftButton, 0},
      {"press held",
       [](InputState& s) { s.pointer_event(PointerEventKind::Press, 0, 0, kPointerRight | kPointerMiddle); },
       kf::kRightButton | kf::kMiddleButton, kf::kRightButton | kf::kMiddleButton, 0, 0},
      {"repeated press is one press",
       [](InputState& s) {
         s.pointer_event(PointerEventKind::Press, 0, 0, kPointerLeft);
         s.pointer_event(PointerEventKind::Press, 0, 0, kPointerLeft);
       },
       kf::kLeftButton, kf::kLeftButton, 0, 0},
      {"cancel with mask 0 releases everything",
       [](InputState& s) {
         s.pointer_event(PointerEventKind::Press, 0, 0, kPointerLeft | kPointerRight);
         s.pointer_event(PointerEventKind::Cancel, 0, 0, 0);
       },
       kf::kLeftButton | kf::kRightButton, 0, kf::kLeftButton | kf::kRightButton, 0},
      {"keys by virtual-key code",
       [](InputState& s) {
         // The three arrays feed separate results: pressed gives held, just_pressed gives pushed,
         // just_released gives released. Enter is therefore pushed without being held. F12 is code
         // 123, 11 above F1's 112, hence kF1 << 11.
         s.pressed[17] = 1;         // Ctrl held
         s.just_pressed[13] = 1;    // Enter
         s.just_released[123] = 1;  // F12
         s.just_pressed[67] = 1;    // C
       },
       kf::kEnter | kf::kC, kf::kCtrl, kf::kF1 << 11, 0},
      {"wheel accumulates, saturating",
       [](InputState& s) {
         s.add_wheel(-3);
         s.add_wheel(-2);
       },
       0, 0, 0, -5},
  };
  for (const Case& c : cases) {
    InputState s;
    c.input(s);
    std::int32_t lx = 0, ly = 0;
    // lx and ly are in-out: the call measures the movement from them and then stores the current
    // position there.
    const InputEdges e = s.update_edges(lx, ly);
    EXPECT_EQ(e.pushed, c.pushed) << c.what;
    EXPECT_EQ(e.held, c.held) << c.what;
    EXPECT_EQ(e.released, c.released) << c.what;
    EXPECT_EQ(e.wheel, c.wheel) << c.what;
    // The next frame sees no new edges and a reset wheel.
    const InputEdges next = s.update_edges(lx, ly);
    EXPECT_EQ(next.pushed, 0u) << c.what;
    EXPECT_EQ(next.released, 0u) << c.what;
    EXPECT_EQ(next.held, c.held) << c.what;
    EXPECT_EQ(next.wheel, 0) << c.what;
  }
  InputState w;
  // A plain int32 sum would overflow here, so the total must stop at the limit.
  w.add_wheel(INT32_MAX);
  w.add_wheel(5);
  EXPECT_EQ(w.wheel, INT32_MAX);
}

TEST(InputState, PointerDeltaAndCtrlAcrossFrames) {
  InputState s;
  std::int32_t lx = 10, ly = 10;
  s.pointer_event(PointerEventKind::Move, 15, 7, 0);
  s.pressed[17] = 1;
  InputEdges e = s.update_edges(lx, ly);
  EXPECT_EQ(e.dx, 5);
  EXPECT_EQ(e.dy, -3);
  EXPECT_EQ(lx, 15);
  EXPECT_TRUE(e.held & kf::kCtrl);
  e = s.update_edges(lx, ly);
  EXPECT_EQ(e.dx, 0);
  EXPECT_TRUE(e.held & kf::kCtrl);
  // Ctrl being held does not count as an advance, but the wheel step of -1 added below does.
  EXPECT_FALSE(e.advance_pressed());
  s.add_wheel(-1);
  EXPECT_TRUE(s.update_edges(lx, ly).advance_pressed());
}

TEST(InputState, ResetAndClear) {
  InputState s;
  s.pointer_event(PointerEventKind::Press, 4, 5, kPointerLeft);
  s.add_wheel(3);
  s.committed_texts.push_back("x");
  // Copied before the reset, so that reset and clear start from the same press, wheel and text.
  InputState c = s;
  s.reset();
  EXPECT_EQ(s.x, 4);
  EXPECT_EQ(s.wheel, 0);
  EXPECT_EQ(s.buttons_held, 0);
  EXPECT_EQ(s.pressed[1], 0);
  EXPECT_TRUE(s.committed_texts.empty());
  c.clear();
  EXPECT_EQ(c.pressed[1], 0);
  EXPECT_EQ(c.wheel, 3);  // clear keeps the wheel
  EXPECT_TRUE(c.committed_texts.empty());
}

TEST(CandidatePaths, ConfinedToTheRoot) {
  const std::filesystem::path root = "/r";
  struct Case {
    const char* name;
    const char* expected;  // nullptr: refused
  };
  // A backslash separates folders just as a slash does. Every name with a ".." part is refused,
  // even a\..\b, which would end inside the root.
  const Case cases[] = {
      {"cursor/a.ani", "/r/cursor/a.ani"}, {"cursor\\a.ani", "/r/cursor/a.ani"}, {"./a", "/r/a"},
      {"../a", nullptr},                   {"a/../../b", nullptr},                 {"/etc/passwd", nullptr},
      {"\\x", nullptr},                    {"C:\\x", nullptr},                     {"", nullptr},
      {".", nullptr},                      {"a\\..\\b", nullptr},
  };
  for (const Case& c : cases) {
    const auto p = confined_path(root, c.name);
    if (c.expected) {
      ASSERT_TRUE(p) << c.name;
      EXPECT_EQ(p->generic_string(), c.expected);
    } else {
      EXPECT_FALSE(p) << c.name;
    }
  }
  // The explicit length keeps the zero byte in the name; built from the bare literal, the view
  // would end after "a".
  EXPECT_FALSE(confined_path(root, std::string_view("a\0b", 3)));
}

TEST(CandidatePaths, GameFilesFirstThenTheRoots) {
  const auto dir = std::filesystem::temp_directory_path() / ("quibrel-candidates-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "game");
  std::filesystem::create_directories(dir / "save");
  std::ofstream(dir / "game" / "b.cur") << "game-b";
  std::ofstream(dir / "save" / "c.cur") << "save-c";
  std::ofstream(dir / "secret") << "no";
  test::MemoryFileSource fs;
  fs.add("a.cur", std::string_view("vfs-a"));
  const std::vector<std::filesystem::path> roots = {dir / "game", dir / "save"};
  auto text = [](const std::optional<std::vector<std::uint8_t>>& b) {
    return b ? std::string(b->begin(), b->end()) : std::string("<none>");
  };
  // b.cur comes first in the list and exists in a root, yet a.cur wins: the game files are tried
  // with all names before the roots are tried at all.
  EXPECT_EQ(text(read_candidate_paths(std::vector<std::string>{"b.cur", "a.cur"}, &fs, roots)), "vfs-a");
  EXPECT_EQ(text(read_candidate_paths(std::vector<std::string>{"x", "b.cur"}, &fs, roots)), "game-b");
  EXPECT_EQ(text(read_candidate_paths(std::vector<std::string>{"c.cur"}, nullptr, roots)), "save-c");
  EXPECT_EQ(text(read_candidate_paths(std::vector<std::string>{"../secret", "../../secret"}, &fs, roots)), "<none>");
  // Links on disk are followed only inside their own root: a folder link "cur" to the folder above
  // reaches nothing outside (a detour that ends inside the root is no escape), neither does a file
  // link to a file outside nor a save-folder link into the game folder; links within a root work.
  namespace sfs = std::filesystem;
  // "cur" leads one level above the root, so cur/secret ends outside, while cur/game/b.cur comes
  // back into it.
  sfs::create_directory_symlink(dir, dir / "game" / "cur");
  sfs::create_symlink(dir / "secret", dir / "game" / "leak.cur");
  sfs::create_symlink(dir / "game" / "b.cur", dir / "save" / "from_game.cur");
  sfs::create_symlink(dir / "game" / "b.cur", dir / "game" / "alias.cur");
  sfs::create_directory_symlink(dir / "save", dir / "save" / "self");
  sfs::create_directory(dir / "game" / "dir.cur");
  const std::vector<std::pair<std::string, std::string>> linked = {
      {"cur/secret", "<none>"},     {"cur/game/b.cur", "game-b"}, {"leak.cur", "<none>"},
      {"from_game.cur", "<none>"},  {"alias.cur", "game-b"},      {"self/c.cur", "save-c"},
      {"dir.cur", "<none>"},
  };
  for (const auto& [name, want] : linked) {
    EXPECT_EQ(text(read_candidate_paths(std::vector<std::string>{name}, nullptr, roots)), want) << name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quibrel
