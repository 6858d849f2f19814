// LogSink: where the engine's log lines go. Shared by reference count (std::shared_ptr); the
// host plug-in interface installs one that forwards to the host's log.
#pragma once

#include <cstdint>
#include <string_view>

namespace quibrel {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // level: 0 for ordinary lines, 2 for errors. The text is UTF-8 and may hold NUL bytes.
  virtual void log(std::uint8_t level, std::string_view text) = 0;
};

}  // namespace quibrel
