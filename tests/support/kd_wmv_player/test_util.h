// Shared helpers of the kd_wmv_player tests: running ffmpeg, files in the build folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quibrel::wmv::test {

inline bool have_tool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline bool have_ffmpeg() { return have_tool("ffmpeg") && have_tool("ffprobe"); }

inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A folder for files made at test time (inside the build folder: the working directory).
inline std::filesystem::path work_dir(const std::string& name) {
  auto d = std::filesystem::current_path() / "kd_wmv_test_files" / name;
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace quibrel::wmv::test

#include <ostream>

#include "kd_wmv_player/wmv_error.h"

namespace quibrel::wmv {
// Shows errors by their display text in test failures.
inline void PrintTo(const WmvError& e, std::ostream* os) { *os << e.display(); }
}  // namespace quibrel::wmv
