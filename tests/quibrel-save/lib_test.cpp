/*
 * Checks how save files are found, read, written and tidied up in a save folder, and how
 * config.dat and system.dat load through it. Each folder test builds a real temporary tree and
 * points a SaveFolder at its root; names are resolved to a path first, then read or replaced
 * there. A FileSeam records the file system calls and makes chosen ones fail while it is in scope.
 * The folder's change_count ties the writing tests together: it rises for a successful write and
 * stays put for a failed one.
 */
#include "quibrel-save/lib.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "quibrel-core/file_seam.h"
#include "quibrel-save/save_files.h"
#include "quibrel-save/system_dat.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempGameDir;

// A process id that no longer runs: a child that has ended and been reaped.
pid_t finished_pid() {
  // The child leaves through _exit so that it does not run the test program's exit handlers or
  // flush its copied output buffers.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie and its process id still counts as
  // existing.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The entries of a folder in the order the system lists them.
std::vector<std::string> listing(const fs::path& folder) {
  // The order is kept unsorted on purpose: a test below depends on which of two folders comes
  // first.
  std::vector<std::string> names;
  FileSystemCalls().list_folder(folder.c_str(), names);
  return names;
}

TEST(SaveFolder, NamesResolveWhateverTheirCaseAndInTheSaveSubFolder) {
  struct Case {
    const char* what;
    std::vector<const char*> files;    // created with a byte each
    std::vector<const char*> folders;  // created empty
    const char* name;
    const char* expected;  // relative to the root
  };
  // Lookup prefers the exact spelling, then another ASCII case, first at the root and then in a
  // sub-folder named save in whatever case. When nothing matches, the result is the root joined
  // with the name as requested, which is where a new file would go. Folders never count as a match
  // for a file name.
  const Case cases[] = {
      {"capitalised", {"SYSTEM.DAT"}, {}, "system.dat", "SYSTEM.DAT"},
      {"exact name first", {"System.dat", "system.dat"}, {}, "system.dat", "system.dat"},
      {"in Save", {"Save/access.dat"}, {}, "access.dat", "Save/access.dat"},
      {"in save, capitalised", {"save/SAVE003.DAT"}, {}, "save003.dat", "save/SAVE003.DAT"},
      {"exists nowhere", {"Save/access.dat"}, {}, "config.dat", "config.dat"},
      {"a folder is no match", {}, {"system.dat"}, "system.dat", "system.dat"},
      {"a folder at the root, the file in Save", {"Save/system.dat"}, {"SYSTEM.DAT"}, "system.dat", "Save/system.dat"},
      {"root before Save", {"Save/system.dat", "SYSTEM.DAT"}, {}, "system.dat", "SYSTEM.DAT"},
      {"no Unicode case folding", {"\xC3\x84.dat"}, {}, "\xC3\xA4.dat", "\xC3\xA4.dat"},
      {"a file named save is no sub-folder", {"save"}, {}, "x.dat", "x.dat"},
      {"no deeper search", {"Save/save/x.dat"}, {}, "x.dat", "x.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempGameDir dir;
    for (const char* f : c.folders) dir.mkdir(f);
    for (const char* f : c.files) dir.write(f, "x");
    // Resolution needs only the root, so the remaining members keep their defaults.
    const SaveFolder folder{dir.path()};
    EXPECT_EQ(resolve_save_path(folder, c.name), dir.path() / c.expected);
  }
}

TEST(SaveFolder, LinksAreFollowedByTheStatusQueries) {
  TempGameDir dir;
  dir.write("real.bin", "r");
  fs::create_symlink(dir.path() / "real.bin", dir.path() / "SYSTEM.DAT");
  fs::create_symlink(dir.path() / "missing.bin", dir.path() / "ACCESS.DAT");
  fs::create_directory_symlink(dir.mkdir("elsewhere"), dir.path() / "Save");
  dir.write("elsewhere/save001.dat", "s");
  const SaveFolder folder{dir.path()};
  EXPECT_EQ(resolve_save_path(folder, "system.dat"), dir.path() / "SYSTEM.DAT");
  // The link's target is missing, so its entry ACCESS.DAT is not taken as a file and the requested
  // lower-case name comes back.
  EXPECT_EQ(resolve_save_path(folder, "access.dat"), dir.path() / "access.dat");  // a dangling link
  EXPECT_EQ(resolve_save_path(folder, "save001.dat"), dir.path() / "Save" / "save001.dat");
}

TEST(SaveFolder, OnlyTheFirstSaveSubFolderInListingOrderIsSearched) {
  TempGameDir dir;
  dir.mkdir("save");
  dir.mkdir("SAVE");
  // Listing order is up to the file system, so it is read here instead of assumed. The two folders
  // differ only in case, which requires a case-sensitive file system.
  const std::vector<std::string> order = listing(dir.path());
  const auto first = std::find_if(order.begin(), order.end(), [](const std::string& n) { return n == "save" || n == "SAVE"; });
  ASSERT_NE(first, order.end());
  const std::string second = *first == "save" ? "SAVE" : "save";
  dir.write(*first + "/one.dat", "1");
  dir.write(second + "/two.dat", "2");
  const SaveFolder folder{dir.path()};
  EXPECT_EQ(resolve_save_path(folder, "one.dat"), dir.path() / *first / "one.dat");
  // The file exists in the second folder, yet the answer is the fallback path at the root, where
  // there is no such file.
  EXPECT_EQ(resolve_save_path(folder, "two.dat"), dir.path() / "two.dat");
}

TEST(SaveFolder, ResolutionSwallowsFileSystemErrors) {
  TempGameDir dir;
  dir.write("SYSTEM.DAT", "x");
  const SaveFolder folder{dir.path()};
  test::FileSeam seam;
  seam.fail("list_folder", EACCES);
  // SYSTEM.DAT is there, but without a listing its spelling cannot be discovered, so the requested
  // name is returned as if nothing matched.
  EXPECT_EQ(resolve_save_path(folder, "system.dat"), dir.path() / "system.dat");
  EXPECT_EQ(resolve_save_path(SaveFolder{dir.path() / "no such root"}, "a.dat"), dir.path() / "no such root" / "a.dat");
}

TEST(SaveFolder, TheSharedLoadTellsAbsentFromUnreadable) {
  TempGameDir dir;
  dir.mkdir("folder.dat");
  const fs::path file = dir.write("file.dat", "bytes");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling.dat");
  fs::create_symlink(file, dir.path() / "link.dat");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.dat").c_str(), 0600), 0);

  // The result has two layers: an error for a failed read, and inside a success an empty optional
  // for an absent file. Anything that is not a regular file once links are followed counts as
  // absent. The fifo matters because an ordinary blocking open for reading would wait for a
  // writer.
  for (const char* absent : {"missing.dat", "folder.dat", "dangling.dat", "fifo.dat"}) {
    const auto r = read_save_file(dir.path() / absent);
    ASSERT_TRUE(r) << absent;
    EXPECT_FALSE(*r) << absent;
  }
  for (const char* present : {"file.dat", "link.dat"}) {
    const auto r = read_save_file(dir.path() / present);
    ASSERT_TRUE(r && *r) << present;
    EXPECT_EQ(**r, Bytes({'b', 'y', 't', 'e', 's'}));
  }
  // A large file comes back whole.
  const Bytes big(3'000'000, 0x3C);
  dir.write("big.dat", big);
  const auto whole = read_save_file(dir.path() / "big.dat");
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, big);

  for (const char* op : {"open", "read"}) {
    // A fresh seam for each round keeps the failures apart, so the "read" round gets past a
    // working open.
    test::FileSeam seam;
    seam.fail(op, EIO);
    const auto r = read_save_file(file);
    ASSERT_FALSE(r) << op;
    // An existing file that cannot be read must give an Io error, not look absent, and the message
    // has to name the path.
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
    EXPECT_NE(r.error().message().find(file.string()), std::string::npos) << r.error().message();
  }
}

TEST(AtomicWrite, ASaveFileWriteCreatesTheMissingRootAndCountsTheChange) {
  TempGameDir dir;
  // Three levels are missing, so the write has to create the whole chain, not just the last
  // folder.
  SaveFolder folder{dir.path() / "deep" / "er" / "saves"};
  // The mask can be read only by setting it, so a temporary value goes in and the second call
  // restores the old one. With a mask of 022 the folder should get 0755 and the file 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const fs::path target = resolve_save_path(folder, "system.dat");
  ASSERT_TRUE(write_save_file(folder, target, Bytes{1, 2, 3}));
  EXPECT_EQ(folder.change_count, 1u);
  EXPECT_EQ(test::read_file_bytes(target), Bytes({1, 2, 3}));
  struct stat st {};
  ASSERT_EQ(::stat(folder.root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // Finding just the target also shows that no temporary file is left behind after a successful
  // write.
  EXPECT_EQ(test::folder_names(folder.root), std::vector<std::string>{"system.dat"});

  // A parent that is a file cannot be created: an error, and nothing counted.
  dir.write("plain", "p");
  SaveFolder blocked{dir.path() / "plain" / "saves"};
  const Status s = write_save_file(blocked, blocked.root / "system.dat", Bytes{1});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(blocked.change_count, 0u);
}

TEST(AtomicWrite, TheModificationTimeIsSetAndTheAccessTimeLeft) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  const fs::path target = dir.path() / "save001.dat";
  // The time is given as seconds and nanoseconds, and both parts are compared, so the file system
  // must store times to the nanosecond.
  ASSERT_TRUE(write_save_file(folder, target, Bytes(10, 1), FileTime{946684800, 123456789}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  // The access time still comes from the file's creation during this test, so it must not equal
  // the old date passed in.
  EXPECT_NE(st.st_atim.tv_sec, 946684800);
}

TEST(AtomicWrite, TheCallsComeInOrderAndOnlySuccessIsCounted) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  const fs::path target = dir.path() / "access.dat";
  {
    test::FileSeam seam;
    ASSERT_TRUE(write_save_file(folder, target, Bytes{9}));
    std::vector<std::string> writes = seam.calls();
    // Lookups and opens are dropped to leave the steps whose order matters. The data is flushed
    // before the rename, so the final name does not point at unwritten contents after a crash, and
    // the folder is synced last to make the rename itself durable.
    std::erase_if(writes, [](const std::string& c) { return c == "stat" || c == "list_folder" || c == "open"; });
    EXPECT_EQ(writes, (std::vector<std::string>{"write", "fsync", "close", "rename", "sync_folder"}));
  }
  EXPECT_EQ(folder.change_count, 1u);
  {
    test::FileSeam seam;
    // Failing at the rename is the latest point at which the target is still untouched: the
    // earlier byte 9 must remain and the count must stay at 1.
    seam.fail("rename", EACCES);
    EXPECT_FALSE(write_save_file(folder, target, Bytes{8}));
  }
  EXPECT_EQ(folder.change_count, 1u);
  EXPECT_EQ(test::read_file_bytes(target), Bytes{9});

  // The counter stops at its maximum; a plain increment would wrap to 0.
  folder.change_count = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(write_save_file(folder, target, Bytes{7}));
  EXPECT_EQ(folder.change_count, std::numeric_limits<std::uint64_t>::max());
}

TEST(AtomicWrite, TheFolderSyncIgnoresItsErrors) {
  TempGameDir dir;
  const SaveFolder folder{dir.path()};
  test::FileSeam seam;
  sync_save_folder(folder);
  seam.fail("sync_folder", EIO);
  sync_save_folder(folder);
  sync_save_folder(SaveFolder{dir.path() / "missing"});
  // The seam records a call even when it fails, so the count covers the plain sync, the one with
  // the injected error and the one on a missing folder.
  EXPECT_EQ(std::count(seam.calls().begin(), seam.calls().end(), "sync_folder"), 3);
}

TEST(SaveFolder, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
  TempGameDir dir;
  // Three kinds of owner are needed: an ended process, this one, and the parent, which is another
  // process that is still running.
  const std::string dead = std::to_string(finished_pid());
  const std::string mine = std::to_string(::getpid());
  const std::string running = std::to_string(::getppid());
  // A removable name is a dot, a known save file name in whatever case, ".tmp." and the id of an
  // ended process. Slot names have exactly three digits here, and the Save sub-folder is cleaned
  // as well as the root.
  const std::vector<std::string> removed = {
      ".system.dat.tmp." + dead,   ".SYSTEM.DAT.tmp." + dead,    ".access.dat.tmp." + dead,
      ".continue.dat.tmp." + dead, ".save003.dat.tmp." + dead,   ".Save999.DAT.tmp." + dead,
      ".favorites.json.tmp." + dead, ".quibrel.ini.tmp." + dead, "Save/.save007.dat.tmp." + dead,
  };
  // Each name breaks one part of the pattern: a live owner, an unlisted file name, four digits or
  // letters in the slot number, no leading dot, or an id that is empty, zero, negative or followed
  // by a letter.
  const std::vector<std::string> kept = {
      ".system.dat.tmp." + mine,     ".system.dat.tmp." + running, ".config.dat.tmp." + dead,
      ".save1000.dat.tmp." + dead,   ".saveabc.dat.tmp." + dead,  "system.dat.tmp." + dead,
      ".system.dat.tmp.",            ".system.dat.tmp.12x",       ".system.dat.tmp.0",
      ".system.dat.tmp.-" + dead,    ".hist00000001.dat.tmp." + dead, ".save_tmp.dat.tmp." + dead,
      "save_tmp.dat",                "system.dat",                 ".other.tmp." + dead,
      "Save/.save007.dat.tmp." + mine,
  };
  for (const std::string& n : removed) dir.write(n, "t");
  for (const std::string& n : kept) dir.write(n, "k");
  // The extra 9 keeps this name distinct from the file .access.dat.tmp. plus the same id, which is
  // in the removed list.
  dir.mkdir(".access.dat.tmp.9" + dead);  // a folder under such a name stays

  // The return value counts the deleted files, including the one in the sub-folder.
  EXPECT_EQ(remove_stale_temp_files(SaveFolder{dir.path()}), removed.size());
  for (const std::string& n : kept) EXPECT_TRUE(fs::exists(dir.path() / n)) << n;
  for (const std::string& n : removed) EXPECT_FALSE(fs::exists(dir.path() / n)) << n;
  EXPECT_TRUE(fs::exists(dir.path() / (".access.dat.tmp.9" + dead)));
  EXPECT_EQ(remove_stale_temp_files(SaveFolder{dir.path() / "missing"}), 0u);
}

TEST(ConfigDat, OnlyThirtySixBytesAreAWindowConfiguration) {
  struct Case {
    std::size_t size;
    const char* error;
  };
  // The file is nine 32-bit values, 9 * 4 = 36 bytes, and both neighbouring lengths are refused
  // along with an empty file.
  const Case cases[] = {
      {0, "config.dat must be exactly 36 bytes, got 0"},
      {35, "config.dat must be exactly 36 bytes, got 35"},
      {37, "config.dat must be exactly 36 bytes, got 37"},
      {36, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto r = parse_config_dat(Bytes(c.size, 0));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidSave);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->values, (std::array<std::int32_t, 9>{}));
    }
  }
  // The negative entries show that the values are read as signed, and the distinct numbers at the
  // front would expose a swapped order.
  const std::array<std::int32_t, 9> values = {-40, 12, 1920, 1080, 17435, 0, 1, 2, -1};
  const auto r = parse_config_dat(test::config_dat_bytes(values));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values, values);
  // Pins the defaults, so changing one of them has to be done here too.
  EXPECT_EQ(kDefaultConfigData.values, (std::array<std::int32_t, 9>{0, 0, 1280, 720, 17435, 0, 1, 2, 1}));
}

TEST(ConfigDat, LoadsThroughTheSaveFolder) {
  TempGameDir dir;
  const SaveFolder folder{dir.path()};
  const auto none = load_config_dat(folder);
  // A missing file is a success holding an empty optional, which leaves the choice of defaults to
  // the caller.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Both the sub-folder and the file name differ in case from the lookup, so loading must go
  // through path resolution.
  dir.write("save/CONFIG.DAT", test::config_dat_bytes({1, 2, 800, 600, 5, 6, 7, 8, 9}));
  const auto found = load_config_dat(folder);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->values[2], 800);

  dir.write("save/CONFIG.DAT", Bytes(40, 0));
  // A file that is present but malformed is an error and is not treated like a missing one.
  const auto bad = load_config_dat(folder);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "config.dat must be exactly 36 bytes, got 40");
}

TEST(SystemDat, LoadsAndSavesThroughTheSaveFolder) {
  TempGameDir dir;
  SaveFolder folder{dir.path()};
  const auto none = load_system_dat(folder);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  dir.mkdir("system.dat");  // not a file: absent
  const auto still_none = load_system_dat(folder);
  ASSERT_TRUE(still_none);
  EXPECT_FALSE(*still_none);
  dir.remove("system.dat");

  SystemData d = SystemData::make_default();
  d.globals[3] = 33;
  // The old file holds defaults, so reading back 33 in globals[3] later proves that its contents
  // were replaced, and the listing proves that its capitals were kept.
  dir.write("SYSTEM.DAT", write_system_dat(SystemData::make_default()));
  ASSERT_TRUE(save_system_dat(folder, d));
  EXPECT_EQ(folder.change_count, 1u);
  EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"SYSTEM.DAT"});
  const auto back = load_system_dat(folder);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, d);

  // Replaces the good file with one that is too short, to show that the parser's error reaches the
  // caller unchanged through the load.
  dir.write("SYSTEM.DAT", Bytes(100, 0));
  const auto bad = load_system_dat(folder);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "system.dat too small (100 B)");
}

}  // namespace
}  // namespace quibrel
