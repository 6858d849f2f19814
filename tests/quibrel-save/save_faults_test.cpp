// What a failing disk, a damaged file or a crash does to the save folder: whatever fails, the files
// that were there stay byte for byte, nothing is counted, no temporary file stays behind (except
// that of a killed writer, until the next start removes it), and a later load still works.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quibrel-core/file_seam.h"
#include "quibrel-save/access_dat.h"
#include "quibrel-save/child_process.h"
#include "quibrel-save/save_files.h"
#include "quibrel-save/slot_files.h"
#include "quibrel-save/system_dat.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::SampleSlot;
using test::TempGameDir;

using test::FolderBytes;
using test::folder_bytes;

// A save folder as a game leaves it: system.dat, access.dat, config.dat and two slots.
struct SavedGame {
  // Members are built in declaration order, so dir must stay above folder, which takes its path
  // from it.
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  SystemData system = SystemData::create(15, 0x44, 100, 20);
  std::vector<AccessEntry> access = {{"BG01.PNG", 3}, {"MOVIE.MPG", 1}};

  // The files are put there through dir and not through folder, so folder.change_count still
  // stands at 0 when a test starts. expect_nothing_lost relies on that when it compares the count
  // with 0.
  SavedGame() {
    system.globals[1] = 11;
    dir.write("system.dat", write_system_dat(system));
    dir.write("access.dat", write_access_dat(access, TextEncoding::ShiftJis));
    dir.write("config.dat", test::config_dat_bytes({0, 0, 1280, 720, 17435, 0, 1, 2, 1}));
    dir.write("save001.dat", SampleSlot{.title = "one"}.bytes());
    dir.write("save002.dat", SampleSlot{.title = "two", .thumb_w = 0}.bytes());
  }

  // What each write operation tries to store.
  SystemData changed_system() const {
    // Works on a copy, so g.system stays the record that the old file must still load as. The new
    // value goes into globals[2] while globals[1] keeps its 11, so old and new records never
    // compare equal.
    SystemData d = system;
    d.globals[2] = 22;
    return d;
  }
};

// Every file as it was, nothing else in the folder, nothing counted, and everything still loads.
void expect_nothing_lost(const SavedGame& g, const FolderBytes& before) {
  // The bytes are compared before anything is loaded, so a load cannot hide or cause a difference.
  // The map holds names as well as contents, so a leftover temporary file fails here too.
  EXPECT_EQ(folder_bytes(g.dir.path()), before);
  EXPECT_EQ(g.folder.change_count, 0u);
  const auto system = load_system_dat(g.folder);
  // The result has two layers: the outer one is empty on an error, the inner one when there is no
  // file. Both must be tested before the double dereference below.
  ASSERT_TRUE(system && *system);
  EXPECT_EQ(**system, g.system);
  const auto access = load_access_dat(g.folder);
  ASSERT_TRUE(access);
  EXPECT_EQ(*access, g.access);
  for (std::int32_t slot : {1, 2}) {
    const auto s = load_slot_file(g.folder, slot);
    ASSERT_TRUE(s && *s) << slot;
  }
}

// Builds two sorts of damage for each kind of file: cuts around the boundaries of its layout, and
// single flipped bits. A damaged file may still load, since a flip can land in plain data, so
// check decides per kind what counts as whole.
TEST(SaveFaults, DamagedFilesLoadWholeOrFailAndStayAsTheyAre) {
  struct Kind {
    const char* name;
    Bytes whole;
    std::vector<std::size_t> boundaries;  // each is cut at, before and after
    // Checks a load of the damaged file: an error of the right kind, or a record that is whole.
    std::function<std::string(const SaveFolder&, const Bytes&)> check;
  };
  // Gives "" for the expected kind of error, the same sign of success that check uses, so the
  // checks can return its result directly.
  auto invalid_save = [](const CoreError& e) {
    return e.kind() == CoreError::Kind::InvalidSave ? std::string() : "not InvalidSave: " + e.fmt();
  };
  const SampleSlot slot_sample;
  const Bytes slot_bytes = slot_sample.bytes();
  // The slot header takes 548 bytes and the 4 by 3 thumbnail 4 * 3 * 4 = 48, so thumb_end is 596.
  // The 1024 values of 4 bytes each follow, which puts values_end at 4692.
  const std::size_t thumb_end = 548 + 4 * 3 * 4, values_end = thumb_end + 4096;
  const Kind kinds[] = {
      {"system.dat", write_system_dat(SystemData::create(15, 1, 40, 12)),
       {0, 2, 818, 1826, 3874, 3878, 3884, 3888, 3892},
       [&](const SaveFolder& f, const Bytes& b) -> std::string {
         const auto r = load_system_dat(f);
         if (!r) return invalid_save(r.error());
         if (!*r) return "absent";
         // A record that loads must write back to exactly the damaged bytes. That catches a reader
         // that fills in, drops or corrects something without reporting it.
         return write_system_dat(**r) == b ? "" : "a record that does not write back to its file";
       }},
      {"access.dat", write_access_dat({{"A.PNG", 3}, {"B.OGG", 1}, {"C", 2}}, TextEncoding::ShiftJis),
       {0, 4, 32, 33, 66, 99},
       [&](const SaveFolder& f, const Bytes& b) -> std::string {
         const auto r = load_access_dat(f);
         // Records are 33 bytes long, and a refusal is accepted only when the length is no
         // multiple of that. A cut at 32 may be refused, a cut at 33 must load as one record, and
         // an empty file must load as an empty list.
         if (!r) return b.size() % 33 != 0 ? invalid_save(r.error()) : "refused whole records";
         return r->size() == b.size() / 33 ? "" : "a part of the records";
       }},
      {"config.dat", test::config_dat_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}),
       {0, 4, 32, 36},
       [&](const SaveFolder& f, const Bytes& b) -> std::string {
         const auto r = load_config_dat(f);
         if (!r) return b.size() != 36 ? invalid_save(r.error()) : "refused 36 bytes";
         // Length alone decides here: nine values of 4 bytes make 36. A flipped bit keeps the
         // length and must load, while 35 bytes or an empty file must be an error and not an
         // absent record.
         return *r && b.size() == 36 ? "" : "accepted a wrong length";
       }},
      {"save001.dat", slot_bytes,
       {0, 4, 8, 520, 528, 532, 540, 544, 548, thumb_end, values_end, values_end + 12, slot_bytes.size() - 8,
        slot_bytes.size()},
       [&](const SaveFolder& f, const Bytes&) -> std::string {
         const auto r = load_slot_file(f, 1);
         if (!r) return invalid_save(r.error());
         if (!*r) return "absent";
         const SlotSave& s = **r;
         // The product is taken in 64 bits, because a flipped bit in the header can make width and
         // height so large that a 32-bit product would wrap and match a short thumbnail by chance.
         if (s.local_vars.size() != 1024 || s.thumbnail.size() != std::uint64_t{s.thumb_width} * s.thumb_height * 4) {
           return "a partial record";
         }
         return write_slot_file(s, f.encoding) ? "" : "a record that cannot be written";
       }},
  };
  // The seed is fixed and the generator's sequence is set by the standard, so a failing variant
  // number names the same damage on the next run. The kinds share one generator: changing the
  // flips of one kind changes those of the kinds after it.
  std::mt19937 random(20240611);
  for (const Kind& k : kinds) {
    std::vector<Bytes> damaged;
    for (std::size_t b : k.boundaries) {
      for (std::size_t cut : {b - 1, b, b + 1}) {
        // For boundary 0 the unsigned b - 1 wraps to the largest size_t and is dropped. Cuts past
        // the end are dropped as well: boundary 36 of config.dat gives 35 and 36 but not 37, and
        // the cut at 36 is the undamaged file.
        if (cut <= k.whole.size() && cut != static_cast<std::size_t>(-1)) damaged.emplace_back(k.whole.begin(), k.whole.begin() + static_cast<std::ptrdiff_t>(cut));
      }
    }
    for (int flip = 0; flip < 48; ++flip) {
      Bytes b = k.whole;
      // Picks a bit of the whole file, then splits it into byte and mask. In the 36 bytes of
      // config.dat there are 288 bits, and bit 13 is byte 1 with mask 0x20.
      const std::size_t bit = random() % (b.size() * 8);
      b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      damaged.push_back(std::move(b));
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
      SCOPED_TRACE(std::string(k.name) + " variant " + std::to_string(i) + " of " + std::to_string(damaged[i].size()) + " B");
      // A new folder for each variant, so the name check at the end of the loop can demand exactly
      // one file. A load that left a backup or a repaired copy would show there.
      TempGameDir dir;
      const SaveFolder folder{dir.path()};
      dir.write(k.name, damaged[i]);
      EXPECT_EQ(k.check(folder, damaged[i]), "");
      EXPECT_EQ(test::read_file_bytes(dir.path() / k.name), damaged[i]);
      EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{k.name});
    }
  }
}

// The write operations of the save folder, each on one of its files.
struct WriteOp {
  const char* name;
  std::function<std::string(SavedGame&)> run;  // the error's display text, or "" when it succeeded
};

// Turns results of different types into one text, so operations with different return types fit
// the single signature of WriteOp::run.
template <class R>
std::string error_text(const R& r) {
  return r ? std::string() : r.error().fmt();
}

// Each operation would change the folder if it went through, so a failure that still took effect
// cannot go unnoticed. Slot 3 does not exist in SavedGame, which covers a write with no old file
// to keep.
std::vector<WriteOp> write_ops() {
  return {
      {"system.dat save", [](SavedGame& g) { return error_text(save_system_dat(g.folder, g.changed_system())); }},
      {"access.dat save",
       [](SavedGame& g) {
         // A copy again: g.access must stay the list that the untouched access.dat is compared
         // with.
         auto list = g.access;
         mark_access_name(list, "new.png", 3);
         return error_text(save_access_dat(g.folder, list));
       }},
      {"slot save", [](SavedGame& g) { return error_text(save_slot_file(g.folder, 1, SampleSlot{.title = "new"}.record())); }},
      {"new slot save", [](SavedGame& g) { return error_text(save_slot_file(g.folder, 3, SampleSlot{}.record())); }},
      {"slot lock", [](SavedGame& g) { return error_text(set_slot_lock(g.folder, 2, true)); }},
      {"slot copy", [](SavedGame& g) { return error_text(copy_slot_file(g.folder, 2, 1)); }},
  };
}

// Runs each of the six operations against each of the eight failures, 48 runs in all, with a new
// SavedGame for every run so that one failure cannot affect the next.
TEST(SaveFaults, InjectedWriteFailuresLoseNothing) {
  struct Failure {
    const char* op;
    // An err of 0 on write is the case without a system error: the expected text is then that of
    // an incomplete write, not one taken from errno.
    int err;
    const char* text;
  };
  const Failure failures[] = {
      {"open", EACCES, "Permission denied"},     {"write", 0, "failed to write whole buffer"},
      {"write", EIO, "Input/output error"},      {"write", ENOSPC, "No space left on device"},
      {"fsync", EIO, "Input/output error"},      {"close", EIO, "Input/output error"},
      {"rename", EXDEV, "Invalid cross-device link"}, {"rename", EACCES, "Permission denied"},
  };
  for (const WriteOp& op : write_ops()) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(op.name) + ": " + f.op + " " + std::to_string(f.err));
      SavedGame g;
      const FolderBytes before = folder_bytes(g.dir.path());
      std::string error;
      {
        // The seam lives only for the operation. The checks after the block read and load files
        // themselves and must not meet the injected failure.
        test::FileSeam seam;
        seam.fail(f.op, f.err);
        error = op.run(g);
      }
      // The prefix shows that the failure was reported as an I/O error, and the text from the
      // table shows that its cause was kept on the way up.
      EXPECT_TRUE(error.starts_with("I/O error: ")) << error;
      EXPECT_NE(error.find(f.text), std::string::npos) << error;
      expect_nothing_lost(g, before);
    }
  }
}

TEST(SaveFaults, InjectedFailuresOfDeletesMovesAndSwapsLoseNothing) {
  struct Case {
    const char* what;
    const char* op;
    int nth;  // 0: every call
    int err;
    bool no_exchange;  // renameat2 refused with EINVAL, so swaps take the scratch name
    std::function<std::string(SavedGame&)> run;
  };
  auto remove = [](SavedGame& g) { return error_text(delete_slot_file(g.folder, 1)); };
  // Slot 7 is free, so this move is a plain rename. Slot 2 in the next line is taken, which turns
  // the same call into a swap.
  auto move = [](SavedGame& g) { return error_text(move_slot_file(g.folder, 1, 7)); };
  auto swap = [](SavedGame& g) { return error_text(move_slot_file(g.folder, 1, 2)); };
  const Case cases[] = {
      {"delete", "unlink", 0, EIO, false, remove},
      {"move", "rename", 0, EACCES, false, move},
      {"exchange", "renameat2", 0, EIO, false, swap},
      {"first rename of a swap", "rename", 1, EIO, true, swap},
      {"second rename of a swap", "rename", 2, EACCES, true, swap},
      {"third rename of a swap", "rename", 3, EXDEV, true, swap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedGame g;
    const FolderBytes before = folder_bytes(g.dir.path());
    std::string error;
    {
      test::FileSeam seam;
      // EINVAL makes the swap fall back to three renames through save_tmp.dat. Another error does
      // not: the "exchange" case gives EIO and expects the move to fail with it.
      if (c.no_exchange) seam.fail("renameat2", EINVAL);
      if (c.nth == 0) {
        seam.fail(c.op, c.err);
      } else {
        // Fails one chosen call, so that renames made to undo the swap can still work. If the
        // third one fails, save_tmp.dat holds slot 1 and save001.dat holds slot 2, and both must
        // be put back before the error is returned.
        seam.fail_nth(c.op, c.nth, c.err);
      }
      error = c.run(g);
    }
    EXPECT_TRUE(error.starts_with("I/O error: ")) << error;
    expect_nothing_lost(g, before);
  }
}

TEST(SaveFaults, ASwapNeverOverwritesASaveLeftUnderTheScratchName) {
  SavedGame g;
  // The content need not be a readable slot. That the name is taken must be enough to refuse the
  // swap, and it must be refused before either slot is moved.
  g.dir.write("save_tmp.dat", "stranded");
  const FolderBytes before = folder_bytes(g.dir.path());
  test::FileSeam seam;
  seam.fail("renameat2", EINVAL);
  const auto r = move_slot_file(g.folder, 1, 2);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().fmt().find("save_tmp.dat: File exists"), std::string::npos) << r.error().fmt();
  EXPECT_EQ(folder_bytes(g.dir.path()), before);
  EXPECT_EQ(g.folder.change_count, 0u);
}

TEST(SaveFaults, AFullDiskFailsTheSaveAndKeepsTheFiles) {
  TempGameDir dir;
  const fs::path mount = dir.mkdir("small");
  // The body reports through its returned text, "" meaning success, because a failed EXPECT inside
  // a child process would not reach the test result of the parent.
  const test::ChildOutcome out = test::run_on_small_tmpfs(mount, 64 * 1024, [&]() -> std::string {
    SaveFolder folder{mount};
    const SystemData system = SystemData::make_default();
    if (!save_system_dat(folder, system) || !save_slot_file(folder, 1, SampleSlot{}.record())) return "setup writes failed";
    const FolderBytes before = folder_bytes(mount);
    {
      // Each block is flushed at once, so the stream's buffer cannot hide that the disk is full.
      // At most 16 blocks of 4096 bytes fit in 64 KiB, and the loop ends at the first write or
      // flush that fails.
      std::ofstream filler(mount / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
      }
    }
    SystemData changed = system;
    changed.globals[0] = 5;
    // The setup saves went through folder and may have been counted, so the count is compared with
    // its value at this point and not with 0.
    const std::uint64_t counted = folder.change_count;
    // Both saves run before the loop body looks at the first text, so the slot save is tried
    // whatever the first save returned.
    for (const std::string& error : {error_text(save_system_dat(folder, changed)),
                                     error_text(save_slot_file(folder, 1, SampleSlot{.title = "full"}.record()))}) {
      if (error.find("No space left on device") == std::string::npos) return "expected ENOSPC, got: " + error;
    }
    FolderBytes after = folder_bytes(mount);
    // The filler came after the snapshot and is taken out of the comparison. A leftover temporary
    // file would still make the maps differ.
    after.erase("filler");
    if (after != before) return "the files changed";
    if (folder.change_count != counted) return "a failed write was counted";
    const auto loaded = load_system_dat(folder);
    if (!loaded || !*loaded || **loaded != system) return "system.dat does not load";
    fs::remove(mount / "filler");
    // The same change must succeed once there is room, so a failed save may leave nothing behind
    // that blocks the next one.
    if (!save_system_dat(folder, changed)) return "no save once space is free";
    return {};
  });
  if (out.skipped()) GTEST_SKIP() << out.message;
  EXPECT_TRUE(out.exited) << "signal " << out.signal;
  EXPECT_EQ(out.message, "");
}

TEST(SaveFaults, AFileSizeLimitFailsTheSaveAndKeepsTheFiles) {
  SavedGame g;
  const FolderBytes before = folder_bytes(g.dir.path());
  const test::ChildOutcome out = test::run_in_child([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);
    // Past the limit, SIGXFSZ would end the process by default; with the signal ignored, the write
    // returns EFBIG instead. The limit is set in the child because a lowered hard limit cannot be
    // raised again without privileges. Both files are larger than 1024 bytes.
    const struct rlimit limit = {1024, 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "SKIP: setrlimit refused";
    for (const std::string& error : {error_text(save_system_dat(g.folder, g.changed_system())),
                                     error_text(save_slot_file(g.folder, 1, SampleSlot{}.record()))}) {
      if (error.find("File too large") == std::string::npos) return "expected EFBIG, got: " + error;
    }
    // The child has its own copy of g in memory, so its count must be checked here. The parent can
    // judge the files, but its own count would stay 0 either way.
    return g.folder.change_count == 0 ? "" : "a failed write was counted";
  });
  if (out.skipped()) GTEST_SKIP() << out.message;
  EXPECT_TRUE(out.exited) << "signal " << out.signal;
  EXPECT_EQ(out.message, "");
  expect_nothing_lost(g, before);
}

// Kills the process at the nth call of op.
void kill_at(test::FileSeam& seam, const char* op, int nth) {
  // The hook runs after this function has returned, so the counter lives on the heap, and copies
  // of the hook share it.
  auto count = std::make_shared<int>(0);
  seam.before(op, [count, nth] {
    // SIGKILL cannot be caught, so no destructor or cleanup runs, as in a crash. The hook comes
    // before the call: with nth 2 on "rename", the first rename is done and the second never
    // happens.
    if (++*count == nth) ::raise(SIGKILL);
  });
}

TEST(SaveFaults, AWriterKilledBeforeItsRenameLeavesTheOldFile) {
  for (const WriteOp& op : write_ops()) {
    SCOPED_TRACE(op.name);
    SavedGame g;
    const FolderBytes before = folder_bytes(g.dir.path());
    const test::ChildOutcome out = test::run_in_child([&]() -> std::string {
      test::FileSeam seam;
      kill_at(seam, "rename", 1);
      // Reached only when the operation made no rename. The child then ends without SIGKILL, and
      // the assertion below prints this text.
      return "survived: " + op.run(g);
    });
    ASSERT_EQ(out.signal, SIGKILL) << out.message;
    // Only the killed writer's temporary file is new, and the next start removes it.
    FolderBytes after = folder_bytes(g.dir.path());
    ASSERT_EQ(after.size(), before.size() + 1);
    // Removes the old names whatever their contents, which leaves the one new file. The contents
    // are compared by expect_nothing_lost at the end.
    for (const auto& [name, bytes] : before) after.erase(name);
    ASSERT_EQ(after.size(), 1u);
    // The temporary name ends in the pid of its writer, here the child, which is dead by now. So
    // the removal below is asked to clear up after a process that has ended.
    EXPECT_TRUE(after.begin()->first.ends_with(".tmp." + std::to_string(out.pid))) << after.begin()->first;
    EXPECT_EQ(remove_stale_temp_files(g.folder), 1u);
    expect_nothing_lost(g, before);
  }
}

// The kill points follow the two ways to swap, the exchange and the three renames. In each row
// both titles are present under some name: a crash may leave a swap half done, but it may not lose
// a save.
TEST(SaveFaults, ASwapKilledAtAnyStepKeepsBothSaves) {
  struct Case {
    const char* what;
    bool no_exchange;
    const char* op;
    int nth;
    std::map<std::string, std::string> slots;  // file -> the save it holds
  };
  const Case cases[] = {
      {"before the exchange", false, "renameat2", 1, {{"save001.dat", "one"}, {"save002.dat", "two"}}},
      {"after the exchange", false, "sync_folder", 1, {{"save001.dat", "two"}, {"save002.dat", "one"}}},
      {"before the first rename", true, "rename", 1, {{"save001.dat", "one"}, {"save002.dat", "two"}}},
      {"after the first rename", true, "rename", 2, {{"save_tmp.dat", "one"}, {"save002.dat", "two"}}},
      {"after the second rename", true, "rename", 3, {{"save_tmp.dat", "one"}, {"save001.dat", "two"}}},
      {"after the third rename", true, "sync_folder", 1, {{"save001.dat", "two"}, {"save002.dat", "one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedGame g;
    const test::ChildOutcome out = test::run_in_child([&]() -> std::string {
      test::FileSeam seam;
      if (c.no_exchange) seam.fail("renameat2", EINVAL);
      kill_at(seam, c.op, c.nth);
      return "survived: " + error_text(move_slot_file(g.folder, 1, 2));
    });
    ASSERT_EQ(out.signal, SIGKILL) << out.message;
    std::map<std::string, std::string> slots;
    for (const std::string& name : test::folder_names(g.dir.path())) {
      // Keeps the slot files and save_tmp.dat, and skips system.dat, access.dat and config.dat,
      // which hold no slot.
      if (!name.starts_with("save")) continue;
      const auto parsed = parse_slot_file(*test::read_file_bytes(g.dir.path() / name), TextEncoding::ShiftJis);
      ASSERT_TRUE(parsed) << name;
      slots[name] = parsed->title;
    }
    EXPECT_EQ(slots, c.slots);
    if (slots.contains("save_tmp.dat")) {
      // The save under the scratch name is never overwritten by the next swap.
      g.dir.write("save003.dat", SampleSlot{.title = "three"}.bytes());
      test::FileSeam seam;
      seam.fail("renameat2", EINVAL);
      const Bytes stranded = *test::read_file_bytes(g.dir.path() / "save_tmp.dat");
      // The partner must be a slot that still exists, or the call would be a plain move without
      // the scratch name. After the first rename that is slot 2, after the second it is slot 1.
      EXPECT_FALSE(move_slot_file(g.folder, 3, slots.contains("save001.dat") ? 1 : 2));
      EXPECT_EQ(test::read_file_bytes(g.dir.path() / "save_tmp.dat"), stranded);
    }
  }
}

TEST(SaveFaults, PlantedLinksAreNeverWrittenThrough) {
  SavedGame g;
  const fs::path outside = g.dir.write("outside/victim", "untouched");
  const std::string pid = std::to_string(::getpid());
  // The link sits on the very name this process will use for its temporary file. The save has to
  // replace the link with a file of its own, since opening the name as it is would write into the
  // victim.
  fs::create_symlink(outside, g.dir.path() / (".system.dat.tmp." + pid));
  ASSERT_TRUE(save_system_dat(g.folder, g.changed_system()));
  EXPECT_EQ(test::read_file_bytes(outside), Bytes({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
  EXPECT_EQ(**load_system_dat(g.folder), g.changed_system());

  // When the link cannot be removed the write fails instead of following it.
  fs::create_symlink(outside, g.dir.path() / (".access.dat.tmp." + pid));
  {
    test::FileSeam seam;
    seam.fail("unlink", EACCES);
    // An empty list is enough: if the link were followed, opening the victim for writing could
    // already cut it short. The old access.dat must survive as well, which is checked after the
    // seam has ended.
    const Status s = save_access_dat(g.folder, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), CoreError::Kind::Io);
  }
  EXPECT_EQ(test::read_file_bytes(outside), Bytes({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
  EXPECT_EQ(*load_access_dat(g.folder), g.access);

  // A slot file that is a link loads through it; a save replaces the link, not its target.
  const Bytes target_bytes = SampleSlot{.title = "linked"}.bytes();
  const fs::path target = g.dir.write("outside/slot.dat", target_bytes);
  fs::create_symlink(target, g.dir.path() / "save005.dat");
  EXPECT_EQ((*load_slot_file(g.folder, 5))->title, "linked");
  ASSERT_TRUE(save_slot_file(g.folder, 5, SampleSlot{.title = "mine"}.record()));
  // symlink_status looks at the name itself. A status that follows links would report a regular
  // file even if the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(g.dir.path() / "save005.dat")));
  EXPECT_EQ(test::read_file_bytes(target), target_bytes);
  EXPECT_EQ((*load_slot_file(g.folder, 5))->title, "mine");
}

}  // namespace
}  // namespace quibrel
