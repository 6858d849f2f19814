/*
 * Keeps one process-wide sink behind a mutex and passes each record to it, or prints errors and
 * warnings to stderr when none is set. Function-local statics make both usable from the first
 * call.
 */
#include "kd_mpeg2_decoder/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace quibrel::mpeg2 {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& sink_slot() {
  static LogSink s;
  return s;
}

const char* level_name(LogLevel l) {
  switch (l) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "?";
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  return std::exchange(sink_slot(), std::move(sink));
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  const LogRecord rec{level, target, message};
  if (sink_slot()) {
    // The sink runs with the mutex held, so it must not call log_record or set_log_sink itself.
    sink_slot()(rec);
    return;
  }
  if (level <= LogLevel::Warn) {
    std::fprintf(stderr, "[%s %.*s] %.*s\n", level_name(level), static_cast<int>(target.size()),
                 target.data(), static_cast<int>(message.size()), message.data());
  }
}

}  // namespace quibrel::mpeg2
