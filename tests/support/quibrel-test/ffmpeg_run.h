// Running ffmpeg from tests: fixtures made at test time into the build folder, each written under
// a temporary name and linked into place only once, so that tests running in parallel never see a
// partial file and every test reads the same one.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quibrel::test {

inline bool have_ffmpeg() {
  static const bool ok = std::system("ffmpeg -version > /dev/null 2>&1") == 0 &&
                         std::system("ffprobe -version > /dev/null 2>&1") == 0;
  return ok;
}

// Runs `ffmpeg -nostdin -y -v error -threads 1 ARGS OUT` unless OUT exists; false when it failed.
inline bool run_ffmpeg(const std::string& args, const std::filesystem::path& out) {
  if (std::filesystem::exists(out)) return true;
  const std::filesystem::path tmp = out.string() + ".tmp" + std::to_string(::getpid()) + out.extension().string();
  const std::string cmd = "ffmpeg -nostdin -y -v error -threads 1 " + args + " \"" + tmp.string() + "\"";
  if (std::system(cmd.c_str()) != 0) return false;
  std::error_code ec;
  std::filesystem::create_hard_link(tmp, out, ec);
  std::filesystem::remove(tmp, ec);
  return std::filesystem::exists(out);
}

// The standard output of a shell command (empty when it fails).
inline std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) out.clear();
  }
  return out;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quibrel::test
