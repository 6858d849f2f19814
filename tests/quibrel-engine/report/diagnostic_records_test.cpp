/*
 * Checks how failed game-file reads become diagnostic records, and how unimplemented syscalls are
 * packed into keys and printed. A test reads a name that does not exist, then steps a frame, and
 * that step moves the miss into the ring, the set, the warning count and the log. Until the step,
 * the miss is known to the game files alone, and missing_resource_list joins both sources. A new
 * game start empties the names, but leaves the warning count and the syscall set as they were.
 */
#include "quibrel-engine/diagnostics.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "quibrel-engine/engine_fixture.h"

namespace quibrel {
namespace {

constexpr std::string_view kLoop = ".era 2\nloop:\n    add r1, r1, 1\n    jmp loop\n";

class DiagnosticRecords : public test::EngineTest {
 protected:
  void start() {
    engine_ = make_engine(write_game(kLoop));
    ASSERT_TRUE(engine_->start_game());
    // Taken after start_game, so that new_warnings() counts what the test itself causes and not
    // what start-up reported.
    base_warnings_ = engine_->diagnostics.warning_count;
  }
  void miss(std::string_view name) { ASSERT_FALSE(engine_->game_files->read(name)); }
  void frame() { ASSERT_TRUE(engine_->step(0.016)); }
  std::vector<std::string> ring() const {
    return {engine_->diagnostics.missing_resource_ring.begin(), engine_->diagnostics.missing_resource_ring.end()};
  }
  // Picks the lines by their prefix and keeps order and repeats, so a miss logged twice shows up
  // as two entries. The level is checked on the way.
  std::vector<std::string> asset_lines() const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines) {
      if (l.text.starts_with("QuibREL missing asset: ")) {
        EXPECT_EQ(l.level, 1) << l.text;
        out.push_back(l.text);
      }
    }
    return out;
  }
  std::uint64_t new_warnings() const { return engine_->diagnostics.warning_count - base_warnings_; }

  std::unique_ptr<QuibrelEngine> engine_;
  std::uint64_t base_warnings_ = 0;
};

TEST_F(DiagnosticRecords, AMissingFileIsRecordedOnceAndLoggedOnce) {
  start();
  miss("BG\\bg01.pgd");
  frame();
  // The recorded name is the normalized one: lower case, with '/' for '\\'.
  EXPECT_EQ(ring(), std::vector<std::string>{"bg/bg01.pgd"});
  EXPECT_EQ(engine_->diagnostics.missing_resource_set, std::set<std::string>{"bg/bg01.pgd"});
  EXPECT_EQ(new_warnings(), 1u);
  EXPECT_EQ(engine_->status().warning_count, engine_->diagnostics.warning_count);
  EXPECT_EQ(asset_lines(), std::vector<std::string>{"QuibREL missing asset: bg/bg01.pgd"});
  // Asked for again, and more frames: nothing changes and nothing is logged.
  miss("BG\\bg01.pgd");
  frame();
  frame();
  EXPECT_EQ(ring(), std::vector<std::string>{"bg/bg01.pgd"});
  EXPECT_EQ(new_warnings(), 1u);
  EXPECT_EQ(asset_lines().size(), 1u);
}

TEST_F(DiagnosticRecords, TheRingKeepsTheNewest32AndTheSetEveryName) {
  start();
  for (int n = 0; n < 33; ++n) {
    miss(fmt::format("movie/m{:02}.mpg", n));
    // Steps after n = 9, 19 and 29, so the 33 misses are recorded in groups of 10, 10, 10 and 3.
    if (n % 10 == 9) frame();  // over several frames
  }
  frame();
  EXPECT_EQ(engine_->diagnostics.missing_resource_set.size(), 33u);
  const auto r = ring();
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(r.front(), "movie/m01.mpg");  // the first one dropped
  EXPECT_EQ(r.back(), "movie/m32.mpg");
  // Dropping a name from the ring takes nothing off the count.
  EXPECT_EQ(new_warnings(), 33u);
  EXPECT_EQ(asset_lines().size(), 33u);
}

TEST_F(DiagnosticRecords, AGameStartEmptiesTheNamesButNotTheCount) {
  start();
  miss("bg01");
  miss("se/click.wav");
  frame();
  ASSERT_EQ(new_warnings(), 2u);
  ASSERT_TRUE(engine_->start_game());
  EXPECT_TRUE(engine_->diagnostics.missing_resource_set.empty());
  EXPECT_TRUE(engine_->diagnostics.missing_resource_ring.empty());
  EXPECT_TRUE(engine_->game_files->missing_assets().empty());
  // The start emptied the set that holds back repeats, so the same name counts as new.
  miss("bg01");
  frame();
  // Recorded and logged again, counted on from the old value.
  EXPECT_EQ(ring(), std::vector<std::string>{"bg01"});
  EXPECT_EQ(new_warnings(), 3u);
  EXPECT_EQ(asset_lines(), (std::vector<std::string>{"QuibREL missing asset: bg01", "QuibREL missing asset: se/click.wav",
                                                     "QuibREL missing asset: bg01"}));
}

TEST_F(DiagnosticRecords, AScriptFaultRecordsTheFrameMisses) {
  // Popping an empty stack faults in the first step. The step still returns success, and the miss
  // made before it must not be lost.
  engine_ = make_engine(write_game(".era 2\n    pop r1\n"));
  ASSERT_TRUE(engine_->start_game());
  miss("bg/late.pgd");
  ASSERT_TRUE(engine_->step(0.016));
  ASSERT_FALSE(engine_->vm_fault_text.empty());
  EXPECT_EQ(ring(), std::vector<std::string>{"bg/late.pgd"});
}

TEST_F(DiagnosticRecords, TheListAddsTheMissesNotRecordedYet) {
  start();
  for (int n = 0; n < 5; ++n) miss(fmt::format("a{}", n));
  frame();
  ASSERT_EQ(ring().size(), 5u);
  miss("a2");  // already in the ring
  miss("fresh");
  const auto list = missing_resource_list(*engine_);
  EXPECT_EQ(list, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "fresh"}));
  EXPECT_EQ(ring().size(), 5u);  // only reads

  // With 32 in the ring, exactly those.
  for (int n = 0; n < 40; ++n) miss(fmt::format("b{:02}", n));
  // The ring has now been given 5 + 1 + 40 = 46 names and keeps the last 32, b08 to b39.
  frame();
  ASSERT_EQ(ring().size(), 32u);
  miss("c");
  // "c" is still unrecorded, but a full ring leaves no place for it in the list.
  EXPECT_EQ(missing_resource_list(*engine_), ring());
}

TEST_F(DiagnosticRecords, NoGameFilesNoRecords) {
  auto e = make_engine(base_ / "nowhere");
  record_missing_resource(*e);
  EXPECT_TRUE(e->diagnostics.missing_resource_ring.empty());
  EXPECT_TRUE(missing_resource_list(*e).empty());
}

TEST(DiagnosticRecordsIds, UnimplementedSyscalls) {
  std::set<std::uint32_t> set;
  EXPECT_EQ(missing_syscalls_text(set), "");
  record_unimplemented_syscall(set, 3, 0x63);
  record_unimplemented_syscall(set, 3, 0x63);
  // The key is the group shifted left by 16 bits with the number below it: 3 and 0x63 give
  // 0x30063. Repeats collapse in the set.
  EXPECT_EQ(set, std::set<std::uint32_t>{0x30063});
  EXPECT_EQ(missing_syscalls_text(set), "03:63");

  set.clear();
  record_unimplemented_syscall(set, 0x15, 2);
  record_unimplemented_syscall(set, 3, 0x3b);
  // The text follows the ascending keys, not the order of recording: 0x3003b comes before
  // 0x150002.
  EXPECT_EQ(missing_syscalls_text(set), "03:3b,15:02");

  set.clear();
  record_unimplemented_syscall(set, 2, 0x12345);  // the number keeps its low 16 bits
  EXPECT_EQ(set, std::set<std::uint32_t>{0x22345});
  EXPECT_EQ(missing_syscalls_text(set), "02:2345");
  set.clear();
  record_unimplemented_syscall(set, 0x123, 1);  // a wide group is written with all its digits
  EXPECT_EQ(missing_syscalls_text(set), "123:01");
  set.clear();
  record_unimplemented_syscall(set, 0x12345, 1);  // the group's upper bits fall off
  // 0x12345 shifted by 16 bits would need more than 32, so the leading 1 is lost and 0x23450001
  // remains.
  EXPECT_EQ(set, std::set<std::uint32_t>{0x23450001});
}

TEST_F(DiagnosticRecords, TheUnimplementedSetSurvivesAGameStart) {
  start();
  record_unimplemented_syscall(engine_->diagnostics.unimplemented_syscalls, 0x15, 2);
  ASSERT_TRUE(engine_->start_game());
  EXPECT_EQ(missing_syscalls_text(engine_->diagnostics.unimplemented_syscalls), "15:02");
}

}  // namespace
}  // namespace quibrel
