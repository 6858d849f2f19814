// Saves and loads that go wrong: damaged slot files, a full disk, failing writes, a process killed
// in the middle of a flush, and damaged or unreadable system data at start. Each checks that
// nothing is lost: the files on disk are as they were, or the complete new ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "quibrel-core/file_seam.h"
#include "quibrel-engine/save_sys/engine_save.h"
#include "quibrel-engine/save_sys/save_fixture.h"
#include "quibrel-save/child_process.h"
#include "quibrel-save/save_files.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FolderBytes;
using test::folder_bytes;

void put(const fs::path& p, const Bytes& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// After a message, saves slot r8 whenever r9 is set (clearing it), the answer in r5.
constexpr std::string_view kSaver = R"(.era 2
.text t1 "line"
main:
    push none
    push 0
    push #t1
    push 0
    syscall text
loop:
    jz r9, idle
    push r8
    push 0
    syscall save
    mov r5, r0
    mov r9, 0
idle:
    jmp loop
)";

class SaveFaultsEngine : public test::SaveGameTest {
 protected:
  void boot_saver() {
    boot(kSaver);
    // The message goes on by itself.
    e_->skip_mode = true;
    e_->skip_unread = true;
    for (int i = 0; i < 3; ++i) step();
  }
  // Saves slot n through the script; the save's answer.
  std::int32_t script_save(std::int32_t n) {
    e_->vm->state().regs[8] = n;
    e_->vm->state().regs[9] = 1;
    e_->vm->state().regs[5] = -1;
    step();
    return reg(5);
  }
  // The running engine state as the compact JSON of its snapshot, with the music.
  std::string digest() const {
    FullEngineSnapshot s{VmSnapshot::capture(e_->vm->state()), e_->gfx.snapshot(), std::nullopt};
    return s.to_json().value() + e_->audio.current_bgm().value_or("-");
  }
};

TEST_F(SaveFaultsEngine, ADamagedSlotIsRefusedOrFallsBack) {
  boot_saver();
  ASSERT_EQ(script_save(1), 1);
  const Bytes good = test::read_file_bytes(save_dir() / "save001.dat").value();
  const SlotSave parsed = *slot(1);
  const std::size_t trailer_at = kSlotHeaderSize + parsed.thumbnail.size() + 4 * kSlotValueCount;
  const std::size_t blob_at = good.size() - parsed.snapshot.size();

  std::vector<std::pair<std::string, Bytes>> damaged;
  {
    Bytes b = good;
    b[trailer_at + 12] = '#';  // the trailer's JSON
    damaged.emplace_back("bad trailer JSON", b);
    b = good;
    b[blob_at + 8] = '#';  // the blob's JSON
    damaged.emplace_back("bad blob", b);
  }
  for (std::size_t n = 0; n < good.size(); n += good.size() / 37 + 1) {
    damaged.emplace_back(fmt::format("truncated to {}", n), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  std::mt19937 rng(43);
  for (int i = 0; i < 48; ++i) {
    Bytes b = good;
    const std::size_t at = rng() % b.size();
    b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    damaged.emplace_back(fmt::format("bit flip at {}", at), b);
  }

  int refused = 0, fell_back = 0;
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    put(save_dir() / "save002.dat", bytes);
    const std::string before = digest();
    auto loaded = e_->save.load_slot(2, &e_->vm->program());
    if (!loaded || !*loaded) {
      ++refused;
      EXPECT_FALSE(e_->save.pending_load);
      EXPECT_EQ(digest(), before);
      // Through the script: 0, and the game goes on in the same frame.
      e_->vm->state().regs[9] = 0;
      continue;
    }
    ASSERT_TRUE(e_->save.pending_load);
    if (!e_->save.pending_load->snapshot) ++fell_back;
    step();  // applied; the machine resumes at an instruction
    EXPECT_FALSE(e_->save.pending_load);
    EXPECT_TRUE(e_->started);
    EXPECT_TRUE(step());
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(fell_back, 0);
  // The good slot still loads in full.
  put(save_dir() / "save002.dat", good);
  ASSERT_TRUE(*e_->save.load_slot(2, &e_->vm->program()));
  EXPECT_TRUE(e_->save.pending_load->snapshot);
}

// A save on a full disk: 0 to the script, the old slot and system.dat as they were, the save point
// unchanged; once there is room again the next save works. `fill` makes the disk full, `free`
// makes room; both run in the child.
std::string full_disk_body(std::unique_ptr<QuibrelEngine>& e, const fs::path& save,
                           const std::function<std::string()>& fill, const std::function<void()>& free) {
  auto reg = [&](int n) { return e->vm->state().regs[static_cast<std::size_t>(n)]; };
  auto save_slot = [&](std::int32_t n) {
    e->vm->state().regs[8] = n;
    e->vm->state().regs[9] = 1;
    e->vm->state().regs[5] = -1;
    if (!e->step(0.016)) return -2;
    return reg(5);
  };
  if (!e->start_game()) return "start failed";
  e->skip_mode = true;
  e->skip_unread = true;
  for (int i = 0; i < 3; ++i) {
    if (!e->step(0.016)) return "the game ended";
  }
  if (save_slot(1) != 1) return "the first save failed";
  const FolderBytes before = folder_bytes(save);
  const auto point = e->save.save_point;
  e->vm->state().globals[0] = 5;
  if (std::string why = fill(); !why.empty()) return why;
  if (const int r = save_slot(1); r != 0) return fmt::format("the save on a full disk answered {}", r);
  FolderBytes after = folder_bytes(save);
  after.erase("filler");
  if (after != before) return "files changed";
  if (e->save.save_point != point) return "the save point changed";
  if (!e->save.system_dirty) return "the system data counts as written";
  free();
  if (save_slot(1) != 1) return "no save once there is room";
  auto system = load_system_dat(e->save.folder);
  if (!system || !*system || (*system)->globals[0] != 5) return "system.dat was not written";
  return {};
}

TEST_F(SaveFaultsEngine, AFullDiskFailsTheSaveAndKeepsTheFiles) {
  const fs::path game = write_game(kSaver);
  fs::create_directories(save_dir());
  const test::ChildOutcome out = test::run_on_small_tmpfs(save_dir(), 1 << 20, [&]() -> std::string {
    auto e = make_engine(game);
    return full_disk_body(
        e, save_dir(),
        [&]() -> std::string {
          std::ofstream filler(save_dir() / "filler", std::ios::binary);
          const std::string block(4096, 'f');
          while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
          }
          return {};
        },
        [&] { fs::remove(save_dir() / "filler"); });
  });
  if (out.skipped()) GTEST_SKIP() << out.message;
  EXPECT_TRUE(out.exited) << "signal " << out.signal;
  EXPECT_EQ(out.message, "");
}

TEST_F(SaveFaultsEngine, AFileSizeLimitFailsTheSaveAndKeepsTheFiles) {
  const fs::path game = write_game(kSaver);
  const test::ChildOutcome out = test::run_in_child([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);
    auto e = make_engine(game);
    return full_disk_body(
        e, save_dir(),
        []() -> std::string {
          const struct rlimit limit = {1024, RLIM_INFINITY};
          return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "SKIP: setrlimit refused";
        },
        [] {
          const struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
          ::setrlimit(RLIMIT_FSIZE, &limit);
        });
  });
  if (out.skipped()) GTEST_SKIP() << out.message;
  EXPECT_TRUE(out.exited) << "signal " << out.signal;
  EXPECT_EQ(out.message, "");
}

TEST_F(SaveFaultsEngine, FailedWritesKeepTheChangedFlagsForTheNextFlush) {
  for (const char* op : {"write", "fsync", "rename"}) {
    for (const char* path : {"save", "commit_globals", "sync_global_flags"}) {
      SCOPED_TRACE(fmt::format("{} failing in {}", op, path));
      boot_saver();
      ASSERT_EQ(script_save(1), 1);
      const FolderBytes before = folder_bytes(save_dir());
      e_->vm->state().globals[4] = 44;
      e_->save.copy_globals(e_->vm->state().globals);
      mark_access_name(e_->save.access, "EXTRA", 3);
      e_->save.access_dirty = true;
      {
        test::FileSeam seam;
        seam.fail(op, EIO);
        if (std::string_view(path) == "save") {
          EXPECT_EQ(script_save(1), 0);
        } else if (std::string_view(path) == "commit_globals") {
          EXPECT_FALSE(e_->host_command({HostCommandKind::QuickSave, 0, 1}));
        } else {
          EXPECT_FALSE(sync_global_flags(*e_));
        }
      }
      EXPECT_EQ(folder_bytes(save_dir()), before);
      EXPECT_TRUE(e_->save.system_dirty);
      EXPECT_TRUE(e_->save.access_dirty);
      ASSERT_TRUE(sync_global_flags(*e_));
      EXPECT_FALSE(e_->save.system_dirty);
      EXPECT_FALSE(e_->save.access_dirty);
      EXPECT_EQ((**load_system_dat(e_->save.folder)).globals[4], 44);
      EXPECT_EQ(load_access_dat(e_->save.folder)->size(), 1u);
      fs::remove_all(save_dir());
    }
  }
}

TEST_F(SaveFaultsEngine, AKillDuringTheFlushLeavesFilesThatParse) {
  for (const int nth : {1, 2}) {  // the rename of system.dat, then of access.dat
    SCOPED_TRACE(nth);
    boot_saver();
    e_->save.system_dirty = true;
    mark_access_name(e_->save.access, "FIRST", 3);
    e_->save.access_dirty = true;
    ASSERT_TRUE(sync_global_flags(*e_));
    e_->vm->state().globals[9] = 99;
    mark_access_name(e_->save.access, "SECOND", 3);
    e_->save.access_dirty = true;
    const test::ChildOutcome out = test::run_in_child([&]() -> std::string {
      test::FileSeam seam;
      auto count = std::make_shared<int>(0);
      seam.before("rename", [count, nth] {
        if (++*count == nth) ::raise(SIGKILL);
      });
      const Status flushed = sync_global_flags(*e_);
      return "survived: " + (flushed ? std::string("written") : flushed.error().fmt());
    });
    EXPECT_EQ(out.signal, SIGKILL) << out.message;
    const auto system = load_system_dat(e_->save.folder);
    ASSERT_TRUE(system && *system);
    EXPECT_EQ((*system)->globals[9], nth == 1 ? 0 : 99);
    const auto access = load_access_dat(e_->save.folder);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->size(), 1u);  // the old list in both cases
    // No temporary file of the killed writer stays after the next start.
    restart();
    for (const auto& [name, bytes] : folder_bytes(save_dir())) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    fs::remove_all(save_dir());
  }
}

TEST_F(SaveFaultsEngine, ADamagedSystemDatIsKeptBeforeItIsWrittenAgain) {
  const Bytes garbage(900, 0x5A);
  const Bytes damaged_access = {1, 2, 3, 4, 5};
  fs::create_directories(save_dir());
  put(save_dir() / "system.dat", garbage);
  put(save_dir() / "access.dat", damaged_access);
  boot(".era 2\nmain:\n    mov g0, 3\n    end\n");
  // One line for each kept file.
  int kept = 0;
  for (const auto& line : log_->lines) kept += line.level == 1 && line.text.find(".bad") != std::string::npos;
  EXPECT_EQ(kept, 2);
  finish();
  EXPECT_FALSE(fs::exists(save_dir() / "system.dat.bad"));  // nothing written yet
  mark_access_name(e_->save.access, "NEW", 3);
  e_->save.access_dirty = true;
  // The copy cannot be written: nor is the file.
  {
    test::FileSeam seam;
    seam.fail_nth("open", 1, EIO);
    EXPECT_FALSE(sync_global_flags(*e_));
  }
  EXPECT_EQ(test::read_file_bytes(save_dir() / "system.dat"), garbage);
  EXPECT_TRUE(e_->save.system_dirty);
  // Then it can: the old bytes first, then the new file.
  ASSERT_TRUE(sync_global_flags(*e_));
  EXPECT_EQ(test::read_file_bytes(save_dir() / "system.dat.bad"), garbage);
  EXPECT_EQ(test::read_file_bytes(save_dir() / "access.dat.bad"), damaged_access);
  EXPECT_EQ((**load_system_dat(e_->save.folder)).globals[0], 3);
  EXPECT_EQ(*load_access_dat(e_->save.folder), (std::vector<AccessEntry>{{"NEW", 3}}));
  // Later writes replace the file alone.
  e_->save.system_dirty = true;
  ASSERT_TRUE(sync_global_flags(*e_));
  EXPECT_EQ(test::read_file_bytes(save_dir() / "system.dat.bad"), garbage);
}

TEST_F(SaveFaultsEngine, AnUnreadableSystemDatIsNotWrittenWhileTheGameRuns) {
  fs::create_directories(save_dir());
  test::RawSystemDat raw;
  const Bytes system = raw.build();
  put(save_dir() / "system.dat", system);
  auto log = std::make_shared<test::LogCapture>();
  SaveState s(save_dir(), log);
  std::vector<std::int32_t> globals(1024, 0);
  {
    test::FileSeam seam;
    seam.fail("read", EIO);
    s.init(ScriptEra::Era2, 0, 4, 4, globals);
  }
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_EQ(globals[0], 0);  // the fresh record's values
  s.system_dirty = true;
  s.access = {{"SEEN", 3}};
  s.access_dirty = true;
  const auto r = s.flush();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(test::read_file_bytes(save_dir() / "system.dat"), system);
  EXPECT_TRUE(s.system_dirty);
  EXPECT_FALSE(s.access_dirty);  // the other file is still written
  EXPECT_FALSE(s.commit_globals(globals));
  EXPECT_EQ(test::read_file_bytes(save_dir() / "system.dat"), system);
  EXPECT_FALSE(fs::exists(save_dir() / "system.dat.bad"));
}

TEST_F(SaveFaultsEngine, RefusedMarksLeaveSystemDatSmall) {
  boot(".era 2\nmain:\n    push 0x6FFFFFFF\n    syscall 12:0d, 1\n    push 0x7FFFFFFF\n    syscall 12:0d, 1\n    end\n");
  const std::size_t lines = log_->lines.size();
  finish();
  e_->save.mark_text_read(0x6FFFFFFF);
  e_->save.system_dirty = true;
  ASSERT_TRUE(sync_global_flags(*e_));
  EXPECT_LT(fs::file_size(save_dir() / "system.dat"), 8192u);
  EXPECT_EQ(log_->lines.size(), lines + 2);  // one line for the file marks, one for the text marks
}

}  // namespace
}  // namespace quibrel
