// quibrel-tool decode-sound, run as a separate process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quibrel-audio/audio_files.h"
#include "quibrel-test/tool_command.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool left behind. `exit_code` stays -1 when the command did not exit
// normally.
struct ToolRun {
  int exit_code = -1;
  bool signalled = false;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DecodeSoundTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // processes out of each other's directories.
    dir_ = fs::temp_directory_path() / ("quibrel_decode_sound_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool through the shell and waits for it. Arguments are put in single quotes so that
  // spaces in paths survive, and both output streams go to files in `dir_`. The redirections
  // truncate those files, so a second run in the same test sees only its own output.
  ToolRun run(const std::vector<std::string>& args) {
    std::string cmd = quibrel::test::tool_command(QUIBREL_TOOL_PATH) + " decode-sound";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
    const int status = std::system(cmd.c_str());
    ToolRun r;
    // The shell reports a signal death of its child as 128 + signal.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    // Covers the shell itself being killed as well as its child: a tool ended by signal 11 shows
    // up as exit code 139.
    r.signalled = WIFSIGNALED(status) || r.exit_code >= 128;
    r.out = slurp(dir_ / "stdout");
    r.err = slurp(dir_ / "stderr");
    return r;
  }

  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool is given the path.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  fs::path dir_;
};

// Reads a little-endian 32-bit value; the caller makes sure that at + 3 is inside the string. Each
// char goes through uint8_t first, as a signed char of 0x80 or more would otherwise spread its
// sign into the higher bytes.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8) |
         (static_cast<std::uint8_t>(s[at + 2]) << 16) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}

TEST_F(DecodeSoundTool, WavWithBgmHeader) {
  const std::vector<std::int16_t> mono{100, -200, 300, -400, 500};
  auto wav = quibrel::test::make_wav_s16(1, 8000, mono);
  // The header is the four-letter mark, then loop start 4 and loop end 8 as little-endian 32-bit
  // byte offsets. Mono 16-bit audio has 2 bytes per frame, hence the "frames 2..4" expected below.
  std::vector<std::uint8_t> in{'B', 'G', 'M', ' ', 4, 0, 0, 0, 8, 0, 0, 0};
  in.insert(in.end(), wav.begin(), wav.end());
  const auto src = write("loop.WAV", in);
  const auto out = dir_ / "out.wav";
  const ToolRun r = run({src.string(), out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "5 frames at 8000 Hz, 1 source channel(s)\n"
            "loop: start=0 loop_start=4 loop_end=8 in_frames=false (frames 2..4)\n");
  const std::string w = slurp(out);
  // Five frames of 16-bit stereo take 20 bytes after the 44-byte header. The assertion also keeps
  // the fixed offsets read below within the string.
  ASSERT_EQ(w.size(), 44u + 20u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(w, 4), 36u + 20u);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(w, 16), 16u);
  EXPECT_EQ(u32_at(w, 20), 1u | (2u << 16));  // PCM, 2 channels
  EXPECT_EQ(u32_at(w, 24), 8000u);
  EXPECT_EQ(u32_at(w, 28), 32000u);
  EXPECT_EQ(u32_at(w, 32), 4u | (16u << 16));  // block align 4, 16 bits
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(u32_at(w, 40), 20u);
  for (std::size_t k = 0; k < mono.size(); ++k) {
    // One output frame is read as a single 32-bit value: the low half is the left sample, the high
    // half the right.
    const auto l = static_cast<std::int16_t>(u32_at(w, 44 + 4 * k) & 0xFFFF);
    const auto rr = static_cast<std::int16_t>(u32_at(w, 44 + 4 * k) >> 16);
    EXPECT_EQ(l, mono[k]);
    EXPECT_EQ(rr, mono[k]);
  }
}

TEST_F(DecodeSoundTool, LoopEndZeroAndOgg) {
  auto wav = quibrel::test::audio_fixture("pcm_s24_stereo.wav");
  std::vector<std::uint8_t> in{'B', 'G', 'M', ' ', 0x40, 0, 0, 0, 0, 0, 0, 0};
  in.insert(in.end(), wav.begin(), wav.end());
  ToolRun r = run({write("a", in).string(), (dir_ / "a.wav").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Offset 64 becomes frame 16, so a frame counts as 4 bytes: two channels of decoded 16-bit
  // samples, not the 6 bytes a 24-bit stereo frame takes in the file. A loop end of 0 is shown as
  // the end of the sound.
  EXPECT_EQ(r.out, "800 frames at 8000 Hz, 2 source channel(s)\n"
                   "loop: start=0 loop_start=64 loop_end=0 in_frames=false (frames 16..end)\n");
  r = run({quibrel::test::audio_fixture_path("vorbis.ogg"), (dir_ / "v.wav").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "5512 frames at 11025 Hz, 1 source channel(s)\nloop: none\n");
  EXPECT_EQ(fs::file_size(dir_ / "v.wav"), 44u + 5512u * 4);
}

TEST_F(DecodeSoundTool, BadInputsFailCleanly) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> junk(3000);
  for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
  const auto out = dir_ / "never.wav";
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Exit code 1 stands for an input or output that could not be processed, 2 for a wrong number of
  // arguments. The `write` calls run while this list is built, so the files exist before the first
  // run.
  const std::vector<Case> cases{
      {{write("noise.ogg", junk).string(), out.string()}, 1},
      {{write("noise", junk).string(), out.string()}, 1},
      {{(dir_ / "missing.wav").string(), out.string()}, 1},
      {{dir_.string(), out.string()}, 1},
      {{quibrel::test::audio_fixture_path("theora_only.ogg"), out.string()}, 1},
      {{quibrel::test::audio_fixture_path("vorbis.ogg"), (dir_ / "no" / "such" / "dir.wav").string()}, 1},
      {{"one"}, 2},
      {{}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const ToolRun r = run(c.args);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(out));
    // Together with the trailing newline checked above, one newline means exactly one line of
    // error text. Usage errors may print more.
    if (c.code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
  }
  // Finding the text at position 0 with rfind is a starts-with test, and it does not search the
  // rest of the string.
  const ToolRun r = run({write("noise.ogg", junk).string(), out.string()});
  EXPECT_EQ(r.err.rfind("invalid audio format (", 0), 0u) << r.err;
}

}  // namespace
