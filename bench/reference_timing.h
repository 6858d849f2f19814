// Timing against a reference run of ffmpeg, for the benchmarks' --ratio modes. Both sides are
// measured in CPU time, which a busy machine disturbs less than wall time.
#pragma once

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quibrel::bench {

// The CPU time of this process so far.
inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The user CPU time ("utime") of `ffmpeg -nostdin -threads 1 -benchmark ARGS`, or a negative value.
inline double ffmpeg_user_seconds(const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -threads 1 -benchmark " + args + " 2>&1";
  std::FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return -1;
  char line[512];
  double utime = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (const char* r = std::strstr(line, "utime=")) utime = std::atof(r + 6);
  }
  ::pclose(f);
  return utime;
}

}  // namespace quibrel::bench
