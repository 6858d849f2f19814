// Fixtures made by the ffmpeg binary at test time: WMV1/WMV2 files in ASF and the reference
// decode as planar YUV 4:2:0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quibrel::wmv::test {

inline bool have_ffmpeg() {
  static const bool found = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  return found;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::filesystem::path fixture_dir() {
#ifdef KD_WMV12_FIXTURE_DIR
  std::filesystem::path d = KD_WMV12_FIXTURE_DIR;
#else
  std::filesystem::path d = std::filesystem::temp_directory_path() / "quibrel_wmv12_fixtures";
#endif
  std::filesystem::create_directories(d);
  return d;
}

struct Fixture {
  std::vector<uint8_t> file;
  std::vector<uint8_t> reference;  // planar Y, U, V frames back to back
};

// Encodes testsrc with `args` (codec options) into name.wmv and decodes the reference; nothing
// when ffmpeg fails. The reference is decoded with the plain C code paths (-cpuflags 0): the
// SIMD forms of the downward-rounding half-sample averages round up where the first sample is 0.
inline std::optional<Fixture> make_fixture(const std::string& name, const std::string& size, double seconds,
                                           const std::string& args, bool reference = true) {
  const auto dir = fixture_dir();
  const auto wmv = dir / (name + ".wmv");
  const auto yuv = dir / (name + ".yuv");
  if (!std::filesystem::exists(wmv)) {
    const std::string tmp = (dir / (name + ".tmp.wmv")).string();
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=10 -t " +
                            std::to_string(seconds) + " " + args + " -f asf '" + tmp + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::filesystem::rename(tmp, wmv);
  }
  if (reference && !std::filesystem::exists(yuv)) {
    const std::string tmp = (dir / (name + ".tmp.yuv")).string();
    const std::string cmd = "ffmpeg -nostdin -v error -y -cpuflags 0 -threads 1 -i '" + wmv.string() +
                            "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + tmp + "'";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    std::filesystem::rename(tmp, yuv);
  }
  Fixture f;
  f.file = read_file(wmv);
  if (reference) f.reference = read_file(yuv);
  return f;
}

}  // namespace quibrel::wmv::test
