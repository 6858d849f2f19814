/*
 * Exercises the operations on numbered slot files in a real temporary folder: load, save, delete,
 * lock, copy, move, existence and date. Each operation turns a slot number into a file name, finds
 * the file in the game folder or a save folder inside it, and adds one to SaveFolder::change_count
 * when it has altered something. Results have two levels: an error for an invalid number or a bad
 * file, and a successful but empty or false answer when there is no such slot. The tests therefore
 * check the outer and inner result separately, and the count and folder listing to show that
 * nothing else happened.
 */
#include "quibrel-save/slot_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "quibrel-core/file_seam.h"
#include "quibrel-save/save_files.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::SampleSlot;
using test::TempGameDir;

// A missing file reads as empty, so comparing it with real slot bytes fails the check instead of
// ending the test with a bad access.
Bytes file_bytes(const fs::path& p) { return test::read_file_bytes(p).value_or(Bytes{}); }

// utimensat takes the access time first and the modification time second; the nanoseconds stay
// zero. The ASSERT leaves only this helper, so the calling test continues after a failure.
void set_times(const fs::path& p, std::int64_t atime, std::int64_t mtime) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(atime);
  times[1].tv_sec = static_cast<time_t>(mtime);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// The word struct is required in the return type because a function named stat hides the type of
// that name.
struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Slot -1 is the continue file and 0 to 999 are padded to three digits. The rejected numbers lie
// just outside both ends and at the limits of the type.
TEST(SlotOps, SlotNumbersNameTheirFiles) {
  TempGameDir dir;
  const SaveFolder folder{dir.path()};
  const std::pair<std::int32_t, const char*> names[] = {
      {-1, "continue.dat"}, {0, "save000.dat"}, {7, "save007.dat"}, {42, "save042.dat"}, {999, "save999.dat"}};
  for (const auto& [slot, name] : names) {
    const auto p = slot_file_name(folder, slot);
    ASSERT_TRUE(p) << slot;
    EXPECT_EQ(*p, dir.path() / name);
  }
  for (std::int32_t bad : {1000, -2, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    const auto p = slot_file_name(folder, bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error().kind(), CoreError::Kind::InvalidSave);
    EXPECT_EQ(p.error().message(), "invalid save slot index " + std::to_string(bad) + " (expected -1 or 0..=999)");
  }
}

// Numbers are checked before any file is touched, and the source before the target: copying 1000
// to -2 reports 1000. A valid source does not hide a bad target, as slot 3 exists here. The two
// queries have no error to give and simply answer no.
TEST(SlotOps, InvalidNumbersFailEveryOperationTheSourceFirst) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  dir.write("save003.dat", SampleSlot{}.bytes());
  // Generic because the operations return different result types; it reduces each to its message,
  // or "ok".
  auto message = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  const std::string m1000 = "invalid save slot index 1000 (expected -1 or 0..=999)";
  const std::string m2 = "invalid save slot index -2 (expected -1 or 0..=999)";
  EXPECT_EQ(message(load_slot_file(folder, 1000)), m1000);
  EXPECT_EQ(message(save_slot_file(folder, -2, SampleSlot{}.record())), m2);
  EXPECT_EQ(message(delete_slot_file(folder, 1000)), m1000);
  EXPECT_EQ(message(set_slot_lock(folder, -2, true)), m2);
  EXPECT_EQ(message(copy_slot_file(folder, 1000, -2)), m1000);
  EXPECT_EQ(message(copy_slot_file(folder, 3, -2)), m2);
  EXPECT_EQ(message(move_slot_file(folder, -2, 1000)), m2);
  EXPECT_EQ(message(move_slot_file(folder, 3, 1000)), m1000);
  EXPECT_FALSE(slot_file_exists(folder, 1000));
  EXPECT_FALSE(slot_file_time(folder, -2));
  EXPECT_EQ(folder.change_count, 0u);
  EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"save003.dat"});
}

TEST(SlotOps, SavesLoadAndTheSaveTimeIsStampedOnACopy) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  SampleSlot sample;
  sample.saved_at_unix.reset();
  const SlotSave record = sample.record();
  // Both clock readings are rounded down to whole seconds like the stamp itself, so the range
  // check holds even when the save falls into the same second as the first reading.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  ASSERT_TRUE(save_slot_file(folder, 4, record));
  const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_FALSE(record.engine_state->saved_at_unix);  // the caller's record is not changed
  EXPECT_EQ(folder.change_count, 1u);

  const auto loaded = load_slot_file(folder, 4);
  ASSERT_TRUE(loaded && *loaded);
  ASSERT_TRUE((*loaded)->engine_state && (*loaded)->engine_state->saved_at_unix);
  const auto stamped = static_cast<std::int64_t>(*(*loaded)->engine_state->saved_at_unix);
  EXPECT_GE(stamped, before.count());
  EXPECT_LE(stamped, after.count());
  SlotSave expected = record;
  // The stamp is the one permitted difference, so it is copied over before the whole records are
  // compared.
  expected.engine_state->saved_at_unix = (*loaded)->engine_state->saved_at_unix;
  EXPECT_EQ(**loaded, expected);

  // A time given is kept; a record without a trailer gets none.
  ASSERT_TRUE(save_slot_file(folder, -1, SampleSlot{}.record()));
  EXPECT_EQ((*load_slot_file(folder, -1))->engine_state->saved_at_unix, 946684800u);
  SampleSlot bare;
  bare.trailer = false;
  ASSERT_TRUE(save_slot_file(folder, 5, bare.record()));
  EXPECT_FALSE((*load_slot_file(folder, 5))->engine_state);
  EXPECT_EQ(file_bytes(dir.path() / "save005.dat"), bare.bytes());

  const auto none = load_slot_file(folder, 6);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A folder with a slot's name counts as no slot, the same answer as for an absent file. A file
  // that exists but is too short is an error instead, so a damaged save is not mistaken for an
  // empty slot.
  dir.mkdir("save008.dat");
  const auto folder_slot = load_slot_file(folder, 8);
  ASSERT_TRUE(folder_slot);
  EXPECT_FALSE(*folder_slot);
  dir.write("save009.dat", Bytes(547, 0));
  const auto bad = load_slot_file(folder, 9);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "slot save too small (547 < 548)");
}

// Takes the time as an argument, so the edges can be tested without waiting for the clock.
// Fractions are dropped, and a time before 1970 gives no stamp: half a second before it must not
// be rounded towards zero into a valid 0. A time already present is left alone.
TEST(SlotOps, TheSaveTimeIsWholeSecondsFrom1970) {
  using namespace std::chrono;
  struct Case {
    system_clock::duration since_1970;
    std::optional<std::uint64_t> stamped;
  };
  const Case cases[] = {
      {seconds(1'700'000'000) + milliseconds(999), 1'700'000'000u},
      {seconds(0), 0u},
      {-milliseconds(500), std::nullopt},
      {-seconds(86400), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(duration_cast<milliseconds>(c.since_1970).count());
    SlotSave s = SampleSlot{}.record();
    s.engine_state->saved_at_unix.reset();
    stamp_save_time(s, system_clock::time_point(c.since_1970));
    EXPECT_EQ(s.engine_state->saved_at_unix, c.stamped);
  }
  SlotSave kept = SampleSlot{}.record();
  stamp_save_time(kept, system_clock::time_point(seconds(5)));
  EXPECT_EQ(kept.engine_state->saved_at_unix, 946684800u);
}

// An existing slot is changed where it was found, here inside Save. A slot that exists nowhere is
// created in the game folder itself, even though Save is there, so slot 7 lands beside it.
TEST(SlotOps, ASaveSubFolderIsUsedInPlace) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  dir.write("Save/save003.dat", SampleSlot{}.bytes());
  const auto loaded = load_slot_file(folder, 3);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->title, "Chapter 1");

  const auto locked = set_slot_lock(folder, 3, true);
  ASSERT_TRUE(locked && *locked);
  EXPECT_TRUE((*load_slot_file(folder, 3))->locked);
  ASSERT_TRUE(save_slot_file(folder, 7, SampleSlot{}.record()));
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"Save", "save007.dat"}));
  EXPECT_EQ(test::folder_names(dir.path() / "Save"), std::vector<std::string>{"save003.dat"});

  const auto deleted = delete_slot_file(folder, 3);
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_TRUE(test::folder_names(dir.path() / "Save").empty());
  // Lock, save and delete count once each. The second delete finds nothing, answers false and
  // leaves the count alone.
  EXPECT_EQ(folder.change_count, 3u);
  const auto again = delete_slot_file(folder, 3);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(folder.change_count, 3u);
}

// A move onto an existing slot exchanges the two files, so neither save is lost, and counts as one
// change. A move onto itself succeeds without a change, and an absent source answers false and
// leaves the target as it was.
TEST(SlotOps, MovesRenameOrSwap) {
  const Bytes three = SampleSlot{.title = "three"}.bytes();
  const Bytes five = SampleSlot{.title = "five"}.bytes();
  struct Case {
    const char* what;
    bool with_five;
    std::int32_t from, to;
    bool result;
    std::uint64_t changes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"3 to 3", true, 3, 3, true, 0, {"save003.dat", "save005.dat"}},
      {"3 with 5", true, 3, 5, true, 1, {"save003.dat", "save005.dat"}},
      {"3 to an absent 5", false, 3, 5, true, 1, {"save005.dat"}},
      {"an absent 4", true, 4, 3, false, 0, {"save003.dat", "save005.dat"}},
      {"3 to the continue slot", false, 3, -1, true, 1, {"continue.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempGameDir dir;
    SaveFolder folder{dir.path()};
    dir.write("save003.dat", three);
    if (c.with_five) dir.write("save005.dat", five);
    const auto r = move_slot_file(folder, c.from, c.to);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(*r, c.result);
    EXPECT_EQ(folder.change_count, c.changes);
    EXPECT_EQ(test::folder_names(dir.path()), c.names);
    // Leaves out the rows where nothing moves. In the others the target must hold the old slot 3,
    // and where slot 5 existed, its bytes must now be under the old name.
    if (c.from == 3 && c.to != 3) {
      EXPECT_EQ(file_bytes(*slot_file_name(folder, c.to)), three);
      if (c.with_five) {
        EXPECT_EQ(file_bytes(dir.path() / "save003.dat"), five);
      }
    }
  }
}

// Covers the fallback when the kernel or file system offers no atomic exchange. The two slots lie
// in different folders on purpose: each must take over the other's exact path, not merely its
// number, so slot 3 stays in Save and slot 5 in the game folder.
TEST(SlotOps, ASwapWithoutTheExchangeGoesThroughTheScratchName) {
  const Bytes three = SampleSlot{.title = "three"}.bytes();
  const Bytes five = SampleSlot{.title = "five"}.bytes();
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  dir.write("Save/save003.dat", three);
  dir.write("save005.dat", five);
  {
    test::FileSeam seam;
    seam.fail("renameat2", EINVAL);  // neither exchange nor no-replace renames
    const auto r = move_slot_file(folder, 3, 5);
    ASSERT_TRUE(r && *r);
    // A swap by plain renames takes three: one file to the scratch name, the other to the freed
    // name, and the first from the scratch name to its new place. The listing below shows that no
    // scratch file is left in the game folder.
    EXPECT_EQ(std::count(seam.calls().begin(), seam.calls().end(), "rename"), 3);
  }
  EXPECT_EQ(file_bytes(dir.path() / "Save" / "save003.dat"), five);
  EXPECT_EQ(file_bytes(dir.path() / "save005.dat"), three);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"Save", "save005.dat"}));
  EXPECT_EQ(folder.change_count, 1u);
}

// A slot's date is its file's modification time, so locking must not make an old save look new.
// Only the first 4 bytes, the little-endian lock field, may change.
TEST(SlotOps, LocksKeepTheModificationTime) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  const Bytes original = SampleSlot{}.bytes();
  const fs::path p = dir.write("save002.dat", original);
  // The two times differ so that restoring the access time in place of the modification time would
  // be noticed.
  set_times(p, 1'000'000'000, 946684800);
  for (bool lock : {true, false}) {
    const auto r = set_slot_lock(folder, 2, lock);
    ASSERT_TRUE(r && *r);
    const Bytes b = file_bytes(p);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{static_cast<std::uint8_t>(lock), 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 4, b.end()), Bytes(original.begin() + 4, original.end()));
    EXPECT_EQ(status_of(p).st_mtim.tv_sec, 946684800);
  }
  EXPECT_EQ(folder.change_count, 2u);

  const fs::path small = dir.write("save001.dat", Bytes{1, 2, 3});
  const auto r = set_slot_lock(folder, 1, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
  EXPECT_EQ(r.error().message(), "slot file shorter than 4 bytes");
  // The refused file keeps its three bytes: its length is checked before anything is written.
  EXPECT_EQ(file_bytes(small), (Bytes{1, 2, 3}));
  const auto missing = set_slot_lock(folder, 9, true);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(folder.change_count, 2u);
}

TEST(SlotOps, CopiesAndDeletes) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  const Bytes bytes = SampleSlot{}.bytes();
  const fs::path src = dir.write("save010.dat", bytes);
  set_times(src, 946684800, 946684800);
  const auto copied = copy_slot_file(folder, 10, 11);
  ASSERT_TRUE(copied && *copied);
  EXPECT_EQ(file_bytes(dir.path() / "save011.dat"), bytes);
  // Unlike a lock, a copy is a new save and gets a current date; the source was set back to the
  // year 2000 to make the difference visible.
  EXPECT_GT(status_of(dir.path() / "save011.dat").st_mtim.tv_sec, 946684800);
  // Slot 11 exists by now, so this also shows that copying from an absent slot neither removes the
  // target nor counts as a change.
  const auto absent = copy_slot_file(folder, 12, 11);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(folder.change_count, 1u);

  dir.mkdir("save013.dat");
  const auto not_a_file = delete_slot_file(folder, 13);
  ASSERT_TRUE(not_a_file);
  EXPECT_FALSE(*not_a_file);
  const auto deleted = delete_slot_file(folder, 10);
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"save011.dat", "save013.dat"}));
  EXPECT_EQ(folder.change_count, 2u);
}

// For slot -1 the existence query asks whether there is any save to continue from, not whether
// continue.dat exists. Names alone decide, without regard to case, and contents are not read, so a
// one-letter file will do. The number must have exactly three digits, the entry must be a file,
// and the search covers the game folder and its save folders but goes no deeper.
TEST(SlotOps, TheContinueSlotAsksForAnySave) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    std::vector<const char*> folders;
    bool any;
  };
  const Case cases[] = {
      {"empty", {}, {}, false},
      {"save012.dat", {"save012.dat"}, {}, true},
      {"continue.dat", {"continue.dat"}, {}, true},
      {"capitals", {"SAVE012.DAT"}, {}, true},
      {"save1000.dat", {"save1000.dat"}, {}, false},
      {"save01.dat", {"save01.dat"}, {}, false},
      {"history saves", {"hist00000001.dat"}, {}, false},
      {"the scratch name", {"save_tmp.dat"}, {}, false},
      {"a folder of that name", {}, {"save012.dat"}, false},
      {"in Save", {"Save/save001.dat"}, {}, true},
      {"in the second save folder", {"SAVE/save001.dat"}, {"save"}, true},
      {"deeper", {"data/save001.dat"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempGameDir dir;
    // Folders are made first, so that "save" already stands empty beside "SAVE"; the search must
    // not stop at the first folder that matches. This row needs a file system that tells the two
    // names apart.
    for (const char* f : c.folders) dir.mkdir(f);
    for (const char* f : c.files) dir.write(f, "x");
    const SaveFolder folder{dir.path()};
    EXPECT_EQ(slot_file_exists(folder, -1), c.any);
  }
  TempGameDir dir;
  dir.write("Save/save012.dat", "x");
  const SaveFolder folder{dir.path()};
  EXPECT_TRUE(slot_file_exists(folder, 12));
  EXPECT_FALSE(slot_file_exists(folder, 13));
  EXPECT_TRUE(folder_has_saves(dir.path() / "Save"));
  // folder_has_saves looks only into the folder it is given, so the game folder has none although
  // its Save does. A missing folder also answers no.
  EXPECT_FALSE(folder_has_saves(dir.path()));
  EXPECT_FALSE(folder_has_saves(dir.path() / "missing"));
}

// The fields are year, month, day, weekday, hour, minute and second, with Sunday as 0: 1 January
// 1970 was a Thursday, hence 4. The rows cross a leap day in 2000, the end of signed 32-bit
// seconds in 2038, and the last second of year 2147483647, the largest that a 32-bit signed year
// holds; one second later there is no date.
TEST(SlotOps, DatesOfTheCivilCalendar) {
  struct Case {
    std::uint64_t seconds;
    std::optional<SlotDateTime> date;
  };
  const Case cases[] = {
      {0, SlotDateTime{1970, 1, 1, 4, 0, 0, 0}},
      {946684800, SlotDateTime{2000, 1, 1, 6, 0, 0, 0}},
      {951782400, SlotDateTime{2000, 2, 29, 2, 0, 0, 0}},
      {1709164800, SlotDateTime{2024, 2, 29, 4, 0, 0, 0}},
      {4102444800, SlotDateTime{2100, 1, 1, 5, 0, 0, 0}},
      {4107542400, SlotDateTime{2100, 3, 1, 1, 0, 0, 0}},  // 2100 has no 29 February
      {2147483647, SlotDateTime{2038, 1, 19, 2, 3, 14, 7}},
      {2147483648, SlotDateTime{2038, 1, 19, 2, 3, 14, 8}},
      {253402300799, SlotDateTime{9999, 12, 31, 5, 23, 59, 59}},
      {67767976233532799, SlotDateTime{2147483647, 12, 31, 2, 23, 59, 59}},
      {67767976233532800, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(slot_date_time(c.seconds), c.date);
  }
}

TEST(SlotOps, ASlotsDateIsItsModificationTime) {
  TempGameDir dir;
  const SaveFolder folder{dir.path()};
  set_times(dir.write("save001.dat", "x"), 0, 946684800);
  // A day before 1970 is shown as the very start of 1970 and not as a missing date, because
  // slot_date_time takes unsigned seconds and the slot does exist.
  set_times(dir.write("continue.dat", "x"), 0, -86400);
  dir.mkdir("save002.dat");
  EXPECT_EQ(slot_file_time(folder, 1), (SlotDateTime{2000, 1, 1, 6, 0, 0, 0}));
  EXPECT_EQ(slot_file_time(folder, -1), (SlotDateTime{1970, 1, 1, 4, 0, 0, 0}));
  EXPECT_FALSE(slot_file_time(folder, 2));
  EXPECT_FALSE(slot_file_time(folder, 3));
}

// The number in a history name is padded to eight digits but not limited to them: the largest
// 32-bit number takes ten. Names match without regard to case, as the capitals show, and an absent
// number loads as an empty success like a slot.
TEST(SlotOps, HistorySavesAreReadByTheirNumber) {
  TempGameDir dir;
  const SaveFolder folder{dir.path()};
  dir.write("HIST00000042.DAT", SampleSlot{.title = "back"}.bytes());
  dir.write("hist4294967295.dat", SampleSlot{}.bytes());
  EXPECT_TRUE(history_file_exists(folder, 42));
  EXPECT_TRUE(history_file_exists(folder, 4294967295u));
  EXPECT_FALSE(history_file_exists(folder, 43));
  const auto h = load_history_slot(folder, 42);
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->title, "back");
  const auto none = load_history_slot(folder, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Two history saves are present, yet they do not give the continue slot anything to continue
  // from.
  EXPECT_FALSE(slot_file_exists(folder, -1));
}

}  // namespace
}  // namespace quibrel
