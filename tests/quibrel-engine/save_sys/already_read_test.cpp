#include <gtest/gtest.h>

#include "quibrel-engine/engine_fixture.h"
#include "quibrel-engine/save_sys/save_state.h"

namespace quibrel {
namespace {

constexpr std::int32_t kReg = 0x10000000;

class AlreadyRead : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<test::LogCapture>();
    s_ = SaveState(std::filesystem::temp_directory_path(), log_);
    s_.system.seen_marks.clear();
    s_.system.read_bits.clear();
  }
  bool read(std::int32_t operand) const { return s_.is_text_read(files_, regs_, operand); }
  void mark(std::int32_t operand) { s_.mark_read(files_, regs_, operand); }

  FileTable files_ = FileTable::from_names({"BG01", "SCENE01", "EV02", "VOICE", "MOVIE", "BG02"});
  std::vector<std::string> regs_ = {"", "Scene01", "extra_scene", "HTTP://example", "hTtPs://x", "bg02"};
  std::shared_ptr<test::LogCapture> log_;
  SaveState s_;
};

TEST_F(AlreadyRead, IndexNineGrowsTheMarksToThreeBytes) {
  mark(9);
  EXPECT_EQ(s_.system.seen_marks, (std::vector<std::uint8_t>{0, 0, 0x0C}));
  EXPECT_TRUE(s_.system_dirty);
  EXPECT_FALSE(s_.access_dirty);
  EXPECT_TRUE(read(9));
  EXPECT_FALSE(read(8));
  EXPECT_FALSE(read(10));
}

TEST_F(AlreadyRead, MarkingAPairKeepsItsLowerBit) {
  // Pairs written upper bit first.
  struct Case {
    const char* before;
    std::uint8_t bits;
    std::uint8_t after;
  };
  const Case cases[] = {{"00", 0b00, 0b11}, {"10", 0b10, 0b11}, {"01", 0b01, 0b01}, {"11", 0b11, 0b11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    for (unsigned entry = 0; entry < 4; ++entry) {
      s_.system.seen_marks = {static_cast<std::uint8_t>(c.bits << (2 * entry)), 0xFF};
      s_.system_dirty = false;
      mark(static_cast<std::int32_t>(entry));
      EXPECT_EQ(s_.system.seen_marks, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.after << (2 * entry)),
                                                                 0xFF}));
      EXPECT_TRUE(s_.system_dirty);
      EXPECT_TRUE(read(static_cast<std::int32_t>(entry)));
    }
  }
}

TEST_F(AlreadyRead, IndicesBeyondTheTableAreMarkedUpToTheBound) {
  mark(1'000'000);
  EXPECT_EQ(s_.system.seen_marks.size(), 250'001u);
  EXPECT_TRUE(read(1'000'000));
  EXPECT_TRUE(log_->lines.empty());
  // At the bound and far beyond it nothing grows; one line is logged for both.
  mark(static_cast<std::int32_t>(kMarkIndexFloor));
  mark(0x6FFFFFFF);
  EXPECT_EQ(s_.system.seen_marks.size(), 250'001u);
  ASSERT_EQ(log_->lines.size(), 1u);
  EXPECT_EQ(log_->lines[0].level, 1);
  EXPECT_FALSE(read(0x6FFFFFFF));
  // The last index below it is still recorded: 1 MiB of marks.
  mark(static_cast<std::int32_t>(kMarkIndexFloor - 1));
  EXPECT_EQ(s_.system.seen_marks.size(), kMarkIndexFloor / 4);
}

TEST_F(AlreadyRead, NamesGoToTheFileTableOrTheAccessEntries) {
  // Scene01 is the file table's SCENE01 (index 1): its pair is marked, no access entry.
  mark(kReg | 1);
  EXPECT_EQ(s_.system.seen_marks, (std::vector<std::uint8_t>{0b1100}));
  EXPECT_TRUE(s_.access.empty());
  EXPECT_TRUE(read(1));
  EXPECT_TRUE(read(kReg | 1));
  // A name the table does not list: appended in upper case with flags 3.
  s_.system_dirty = false;
  mark(kReg | 2);
  EXPECT_EQ(s_.access, (std::vector<AccessEntry>{{"EXTRA_SCENE", 3}}));
  EXPECT_TRUE(s_.access_dirty);
  EXPECT_FALSE(s_.system_dirty);
  regs_.push_back("Extra_Scene");
  EXPECT_TRUE(read(kReg | 6));
  mark(kReg | 6);  // the same entry, in any case
  EXPECT_EQ(s_.access.size(), 1u);
  // Web addresses, in any case, are never recorded.
  s_.access_dirty = false;
  mark(kReg | 3);
  mark(kReg | 4);
  EXPECT_EQ(s_.access.size(), 1u);
  EXPECT_FALSE(s_.access_dirty);
  EXPECT_FALSE(read(kReg | 3));
}

TEST_F(AlreadyRead, AnIndexIsSeenThroughTheAccessEntriesToo) {
  // BG02 (index 5) has pair 00 but is named in access.dat in lower case.
  s_.access = {{"bg02", 3}};
  EXPECT_TRUE(read(5));
  EXPECT_TRUE(read(kReg | 5));  // "bg02" found in the table, pair 00, then the entries
  EXPECT_FALSE(read(4));
  EXPECT_FALSE(read(6));  // beyond the table: only the marks count
}

TEST_F(AlreadyRead, ReferencesToNothingAreNeitherSeenNorRecorded) {
  const std::int32_t nothing[] = {-1, INT32_MIN, kReg | 0 /* empty text */, kReg | 6 /* beyond the registers */,
                                  static_cast<std::int32_t>(0x90000001u) /* bit 31 stays in the number */};
  s_.system.seen_marks = {0xFF, 0xFF};
  for (const std::int32_t op : nothing) {
    SCOPED_TRACE(op);
    EXPECT_FALSE(read(op));
    mark(op);
    EXPECT_EQ(s_.system.seen_marks, (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(s_.access.empty());
    EXPECT_FALSE(s_.system_dirty);
    EXPECT_FALSE(s_.access_dirty);
  }
}

TEST_F(AlreadyRead, TextReadBitsAreBounded) {
  s_.mark_text_read(10);
  EXPECT_EQ(s_.system.read_bits, (std::vector<std::uint8_t>{0, 0x04}));
  EXPECT_TRUE(s_.text_read(10));
  EXPECT_FALSE(s_.text_read(11));
  EXPECT_FALSE(s_.text_read(1'000'000));
  EXPECT_TRUE(s_.system_dirty);
  s_.system_dirty = false;
  s_.mark_text_read(10);  // already set: nothing changes
  EXPECT_FALSE(s_.system_dirty);
  s_.mark_text_read(-1);
  s_.mark_text_read(static_cast<std::int64_t>(kMarkIndexFloor));
  EXPECT_EQ(s_.system.read_bits.size(), 2u);
  EXPECT_FALSE(s_.system_dirty);
  EXPECT_EQ(log_->lines.size(), 1u);
  EXPECT_FALSE(s_.text_read(-1));
}

}  // namespace
}  // namespace quibrel
