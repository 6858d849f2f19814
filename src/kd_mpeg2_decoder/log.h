// The decoder's logging facade: records with a level, a target and a message. The host routes
// them through set_log_sink (the engine installs its own sink); without a sink, warnings and
// errors go to stderr.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quibrel::mpeg2 {

enum class LogLevel { Error = 1, Warn, Info, Debug, Trace };

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
};

using LogSink = std::function<void(const LogRecord&)>;

// Replaces the process-wide sink (an empty function restores the default) and returns the old one.
LogSink set_log_sink(LogSink sink);

void log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace quibrel::mpeg2
