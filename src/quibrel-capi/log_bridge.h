// HostLogBridge: the plug-in's LogSink. Keeps the newest 64 lines for fault and diagnostic
// documents and forwards every line to the host's log callback.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-capi/abi.h"
#include "quibrel-core/poisonable.h"
#include "quibrel-core/log_sink.h"

namespace quibrel::capi {

inline constexpr char kLogTag[] = "quibrel";  // also the descriptor's name
inline constexpr std::size_t kLogRingSize = 64;

// Calls the host's log function with level clamp(level, 0, 2) + 1 and the tag "quibrel".
// Nothing happens when the context, the message or the log function is NULL.
void host_log(const HostCallbacks* context, std::int32_t level, const char* message);

class HostLogBridge final : public LogSink {
 public:
  // `context` is the instance's copy of the host callbacks (may be NULL: nothing forwarded).
  explicit HostLogBridge(const HostCallbacks* context) : context_(context) {}

  void log(std::uint8_t level, std::string_view text) override;
  std::vector<std::string> recent_lines();

 private:
  const HostCallbacks* context_;
  Poisonable<std::deque<std::string>> ring_;  // poisoning is ignored: the ring stays usable
};

}  // namespace quibrel::capi
