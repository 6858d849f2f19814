/*
 * Keeps one process-wide sink behind a mutex, with a flag that tells whether it is callable.
 */
#include "kd_wmv_player/log.h"

#include <mutex>
#include <utility>

namespace quibrel::wmv {

namespace {
std::mutex g_mutex;
DebugSink g_sink;
bool g_enabled = false;
}  // namespace

DebugSink set_debug_sink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_enabled = static_cast<bool>(sink);
  return std::exchange(g_sink, std::move(sink));
}

bool debug_enabled() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_enabled;
}

void debug_record(std::string_view target, std::string_view message) {
  DebugSink sink;
  {
    // Copied under the lock but called after it is released, so a sink may itself use these
    // functions without deadlock.
    std::lock_guard<std::mutex> lock(g_mutex);
    sink = g_sink;
  }
  if (sink) sink(target, message);
}

}  // namespace quibrel::wmv
