/*
 * Checks how a movie's container is recognized from its first bytes and its extension, and which
 * error comes out when opening fails. The tables call the detection and the path rule directly,
 * while the OpenVideo tests go through the open functions, on real files or on bytes in memory.
 * Both build their input from the same GUID and start-code helpers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "quibrel-video/video_player.h"

namespace quibrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kAsfGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Returns size bytes of 0x55 with the start code 00 00 01 code at the given offset. The filler
// holds no 0 or 1, so it can't form a start code by itself. A code that would not fit whole is
// left out.
Bytes with_code_at(std::size_t size, std::size_t at, std::uint8_t code) {
  Bytes b(size, 0x55);
  if (at + 4 <= size) {
    b[at] = 0;
    b[at + 1] = 0;
    b[at + 2] = 1;
    b[at + 3] = code;
  }
  return b;
}

struct DetectCase {
  const char* what;
  Bytes head;
  std::optional<std::string> extension;
  std::optional<VideoContainer> expected;
};

TEST(DetectVideoFormat, Cases) {
  Bytes asf = kAsfGuid;
  asf.resize(64, 0);
  // The rows fix the order of the rules: leading bytes win over the extension, a known extension
  // wins over the content, and only then is a start code searched for. The code must lie whole
  // within the first 4096 bytes: at 4092 it fills bytes 4092 to 4095 and counts, at 4093 its last
  // byte is number 4096 and it doesn't.
  const DetectCase cases[] = {
      {"ASF GUID under a .mpg name", asf, "mpg", VideoContainer::Asf},
      {"00 00 01 with any extension", {0, 0, 1, 0xE0, 9, 9}, "wmv", VideoContainer::MpegStream},
      {"00 00 01 needs four bytes", {0, 0, 1}, std::nullopt, std::nullopt},
      {"the GUID needs 16 bytes", Bytes(kAsfGuid.begin(), kAsfGuid.begin() + 15), std::nullopt, std::nullopt},
      {"..MPG is mpg", Bytes(64, 0x55), "..MPG", VideoContainer::MpegStream},
      {"m1v", Bytes(8, 0x55), "m1v", VideoContainer::MpegStream},
      {"M2V", Bytes(8, 0x55), "M2V", VideoContainer::MpegStream},
      {"mpeg", Bytes(8, 0x55), "mpeg", VideoContainer::MpegStream},
      {"asf", Bytes(8, 0x55), "asf", VideoContainer::Asf},
      {"Wmv", Bytes(8, 0x55), "Wmv", VideoContainer::Asf},
      {"an unknown extension falls through", Bytes(8, 0x55), "avi", std::nullopt},
      {"pack header at 4000", with_code_at(6000, 4000, 0xBA), "dat", VideoContainer::MpegStream},
      {"sequence header at 4092", with_code_at(6000, 4092, 0xB3), std::nullopt, VideoContainer::MpegStream},
      {"a start code only after 4096", with_code_at(6000, 4093, 0xBA), std::nullopt, std::nullopt},
      {"another start code", with_code_at(6000, 100, 0xB7), std::nullopt, std::nullopt},
      {"empty", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> ext;
    if (c.extension) ext = *c.extension;
    EXPECT_EQ(detect_video_format(c.head, ext), c.expected) << c.what;
  }
}

TEST(MoviePathExtension, Cases) {
  // A dot that begins the file name starts no extension, so ".hidden" has none, while the second
  // dot of "..MPG" does start one.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"movie/op.mpg", "mpg"}, {"a.b/c", std::nullopt}, {".hidden", std::nullopt},
      {"..", std::nullopt},    {"..MPG", "MPG"},        {"x.tar.WMV", "WMV"},
      {"noext", std::nullopt}, {"dir.d/x.m2v", "m2v"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(movie_path_extension(path), expected) << path;
}

class OpenVideo : public ::testing::Test {
 protected:
  std::filesystem::path dir_ = std::filesystem::path(::testing::TempDir()) /
                               ("open_video_" + std::to_string(::getpid()) + "_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The name may contain directories, but they must exist already. The stream is a temporary,
  // closed at the end of its statement, so the bytes are in the file before the path is returned.
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
};

TEST_F(OpenVideo, Errors) {
  auto missing = open_video_file(dir_ / "none.mpg", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);

  // The extension rule reads the last component: "a.b/c" has none.
  std::filesystem::create_directories(dir_ / "a.b");
  // With no extension, no known leading bytes and no start code, every detection rule fails.
  auto plain = open_video_file(write("a.b/c", Bytes(5000, 0x55)), std::nullopt);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().fmt(),
            "invalid video format (detect_video_format): unrecognized video stream (expected MPEG-1 PS or ASF/WMV)");

  auto late = open_video_bytes(with_code_at(6000, 4093, 0xBA), "bin", std::nullopt);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().context(), "detect_video_format");

  // An ASF head without the rest of its header: the ASF player's open fails.
  Bytes asf = kAsfGuid;
  asf.resize(64, 0);
  auto wmv = open_video_bytes(asf, "wmv", std::nullopt);
  ASSERT_FALSE(wmv);
  EXPECT_EQ(wmv.error().context(), "asf/wmv open");
}

}  // namespace
}  // namespace quibrel
