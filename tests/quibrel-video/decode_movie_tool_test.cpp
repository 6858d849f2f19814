// quibrel-tool decode-movie --wav on MPEG movies, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quibrel-test/tool_command.h"
#include "quibrel-video/movie_fixtures.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;

// exit_code stays -1 unless the process exits normally, so death by a signal can't pass for one of
// the tool's own codes.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test a scratch directory named after the process id and the test, so runs in parallel
// don't overwrite each other's files.
class DecodeMovieTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg not found: the movie fixtures need it";
    dir_ = fs::temp_directory_path() / ("quibrel_decode_movie_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // dir_ is still empty when SetUp skipped the test, since TearDown runs after a skip too.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Runs the tool through the shell with both streams sent to files in dir_. Each argument is put
  // in single quotes, which keeps spaces intact but means that no argument may contain a single
  // quote. The next run overwrites both files, so they are read back before returning.
  ToolRun run(const std::vector<std::string>& args) {
    std::string cmd = test::tool_command(QUIBREL_TOOL_PATH) + " decode-movie";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
    const int status = std::system(cmd.c_str());
    ToolRun r;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = slurp(dir_ / "stdout");
    r.err = slurp(dir_ / "stderr");
    return r;
  }
  fs::path dir_;
};

struct WavHeader {
  std::uint16_t format = 0, channels = 0;
  std::uint32_t rate = 0, data_bytes = 0;
  std::size_t file_bytes = 0;
};

// Reads fields at fixed offsets, which fits a 44-byte header with the data chunk right after a
// 16-byte fmt chunk. The copies take the host's byte order, so a little-endian host is assumed. A
// shorter file leaves all fields but file_bytes at 0.
WavHeader read_header(const fs::path& p) {
  const std::string w = slurp(p);
  WavHeader h;
  h.file_bytes = w.size();
  if (w.size() < 44) return h;
  std::memcpy(&h.format, w.data() + 20, 2);
  std::memcpy(&h.channels, w.data() + 22, 2);
  std::memcpy(&h.rate, w.data() + 24, 4);
  std::memcpy(&h.data_bytes, w.data() + 40, 4);
  return h;
}

TEST_F(DecodeMovieTool, WavOfMpegSoundMatchesTheReference) {
  for (const test::MovieFixture* m : {&test::kMpeg1Mp2, &test::kMpeg1Mp3}) {
    SCOPED_TRACE(m->name);
    const fs::path movie = test::movie_fixture(*m);
    const fs::path wav = dir_ / "out.wav";
    const ToolRun r = run({movie.string(), "--wav", wav.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const WavHeader h = read_header(wav);
    // Format 3 is IEEE float, hence the 4 bytes per mono sample below.
    EXPECT_EQ(h.format, 3);
    EXPECT_EQ(h.rate, 44100u);
    EXPECT_EQ(h.channels, 1);
    EXPECT_EQ(h.file_bytes, 44u + h.data_bytes);
    const std::size_t frames = h.data_bytes / 4;
    const std::size_t reference = test::ffmpeg_sound_frames(movie, 1);
    // The counts are unsigned, so the smaller is taken from the larger. The tolerance of 1152
    // samples is one Layer II or MPEG-1 Layer III frame.
    EXPECT_LE(frames > reference ? frames - reference : reference - frames, 1152u) << frames << " vs " << reference;
    EXPECT_EQ(r.out, "44100 Hz, 1 channel(s), " + std::to_string(frames) + " samples per channel\n");
    // With --rgba-png-dir too, the pictures are decoded as well.
    const ToolRun both = run({movie.string(), "--wav", wav.string(), "--rgba-png-dir", (dir_ / "png").string()});
    ASSERT_EQ(both.exit_code, 0) << both.err;
    EXPECT_NE(both.out.find("176x144 25 frames"), std::string::npos) << both.out;
  }
}

TEST_F(DecodeMovieTool, WavFailures) {
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  noise[0] = 0;  // a start code first: taken as MPEG
  noise[1] = 0;
  noise[2] = 1;
  std::ofstream(dir_ / "noise.mpg", std::ios::binary) << noise;
  const ToolRun r = run({(dir_ / "noise.mpg").string(), "--wav", (dir_ / "noise.wav").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "quibrel-tool: decode-movie: no sound decoded\n");

  const ToolRun video_only = run({test::movie_fixture(test::kElementaryVideo).string(), "--wav", (dir_ / "v.wav").string()});
  EXPECT_EQ(video_only.exit_code, 1);
  EXPECT_EQ(video_only.err, "quibrel-tool: decode-movie: no sound decoded\n");

  const ToolRun missing = run({(dir_ / "none.mpg").string(), "--wav", (dir_ / "x.wav").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);

  // An option without its value is a usage error, with exit code 2 rather than the 1 of a failed
  // decode.
  const ToolRun usage = run({"--wav"});
  EXPECT_EQ(usage.exit_code, 2);
}

}  // namespace
}  // namespace quibrel
