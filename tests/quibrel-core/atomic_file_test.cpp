/*
 * Checks that write_file_atomic either replaces a file completely or leaves the old one as it was.
 * Each test works in its own temporary folder and looks at both the target and whatever else is
 * left beside it. Where the order of system calls or a failure matters, a FileSeam object records
 * the calls or makes a chosen one fail.
 */
#include "quibrel-core/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quibrel-core/file_seam.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder, so a leftover found by others() can only come from that test.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qbr_atomic_XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so it needs the string's own buffer.
    // dir_ is set only after it succeeds, because TearDown deletes recursively whatever dir_
    // names.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  // Every entry of the folder but the target.
  std::vector<std::string> others(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != target) out.push_back(e.path().filename().string());
    }
    return out;
  }
  fs::path dir_;
};

TEST_F(AtomicFile, WritesExactlyTheBytesAndReplacesTheOldFile) {
  const fs::path p = dir_ / "a.bin";
  put(p, "old content that is longer");
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string at once.
  std::string bytes("\0\x01\xff tail", 7);
  ASSERT_TRUE(write_file_atomic(p, bytes));
  EXPECT_EQ(read(p), bytes);
  EXPECT_TRUE(others("a.bin").empty());
  ASSERT_TRUE(write_file_atomic(p, std::string_view{}));
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST_F(AtomicFile, SetsTheModificationTimeAndKeepsTheAccessTime) {
  const fs::path p = dir_ / "t.dat";
  // The quarter second in the nanosecond part shows that the time is not cut to whole seconds.
  ASSERT_TRUE(write_file_atomic(p, "x", FileTime{1'000'000'000, 250'000'000}));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250'000'000);
  EXPECT_NE(st.st_atim.tv_sec, 1'000'000'000);  // left as the creation set it
}

TEST_F(AtomicFile, CallsInOrderThroughATemporaryFileOfThePid) {
  const fs::path p = dir_ / "order.dat";
  // The seam is never passed on; it takes effect just by being alive, so it must be declared
  // before the write.
  test::FileSeam seam;
  ASSERT_TRUE(write_file_atomic(p, "abc", FileTime{5, 0}));
  // fsync has to come before rename, or a crash could leave the new name on incomplete data. The
  // folder is synced last to make the rename itself durable.
  EXPECT_EQ(seam.calls(),
            (std::vector<std::string>{"open", "write", "fsync", "futimens", "close", "rename", "sync_folder"}));
  const std::string tmp = (dir_ / (".order.dat.tmp." + std::to_string(::getpid()))).string();
  EXPECT_EQ(seam.paths(), (std::vector<std::string>{tmp, tmp}));
  EXPECT_EQ(read(p), "abc");
}

TEST_F(AtomicFile, InjectedFailuresKeepTheOldFileAndLeaveNoTemporaryFile) {
  struct Case {
    const char* op;
    int err;
    const char* text;  // in the error's display text
  };
  // A write failing with error number 0 has no system text, so the message has its own wording.
  const Case cases[] = {
      {"open", EACCES, "Permission denied"},   {"write", 0, "failed to write whole buffer"},
      {"write", ENOSPC, "No space left"},      {"fsync", EIO, "Input/output error"},
      {"close", EIO, "Input/output error"},    {"rename", EXDEV, "Invalid cross-device link"},
      {"rename", EACCES, "Permission denied"},
  };
  const fs::path p = dir_ / "keep.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.err));
    // The old content is restored before the seam exists, so neither the setup nor the previous
    // row's failure affects this case.
    put(p, "old bytes");
    test::FileSeam seam;
    seam.fail(c.op, c.err);
    const Status s = write_file_atomic(p, std::string(100'000, 'n'));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), CoreError::Kind::Io);
    EXPECT_NE(s.error().fmt().find(p.string()), std::string::npos) << s.error().fmt();
    EXPECT_NE(s.error().fmt().find(c.text), std::string::npos) << s.error().fmt();
    EXPECT_EQ(read(p), "old bytes");
    EXPECT_TRUE(others("keep.dat").empty());
  }
}

TEST_F(AtomicFile, FailuresAfterTheRenameOrOfTheTimeAreNotErrors) {
  const fs::path p = dir_ / "late.dat";
  test::FileSeam seam;
  // By the time the folder is synced the new content is already in place, so an error would
  // wrongly tell the caller that the old file remains.
  seam.fail("sync_folder", EIO);
  seam.fail("futimens", EPERM);
  ASSERT_TRUE(write_file_atomic(p, "new", FileTime{7, 0}));
  EXPECT_EQ(read(p), "new");
}

TEST_F(AtomicFile, AStaleTemporaryFileIsReplaced) {
  const fs::path p = dir_ / "s.dat";
  // The temporary name varies only by pid, so a dead process whose pid is reused can leave exactly
  // this file behind.
  put(dir_ / (".s.dat.tmp." + std::to_string(::getpid())), "stale");
  ASSERT_TRUE(write_file_atomic(p, "fresh"));
  EXPECT_EQ(read(p), "fresh");
  EXPECT_TRUE(others("s.dat").empty());
}

TEST_F(AtomicFile, ATemporaryNameThatIsALinkIsNotFollowed) {
  // A link planted under the temporary name is removed, not written through.
  const fs::path outside = dir_ / "outside";
  put(outside, "untouched");
  fs::create_symlink(outside, dir_ / (".l.dat.tmp." + std::to_string(::getpid())));
  ASSERT_TRUE(write_file_atomic(dir_ / "l.dat", "mine"));
  EXPECT_EQ(read(outside), "untouched");
  EXPECT_EQ(read(dir_ / "l.dat"), "mine");
}

TEST_F(AtomicFile, AMissingFolderOrNoFileNameIsAnError) {
  const Status missing = write_file_atomic(dir_ / "no" / "f.dat", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir_ / "no"));
  // Appending an empty name leaves a path that ends in a separator and has no file name.
  EXPECT_FALSE(write_file_atomic(dir_ / "", "x"));
}

}  // namespace
}  // namespace quibrel
