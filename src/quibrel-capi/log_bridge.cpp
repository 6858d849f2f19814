/*
 * Stores each log line in a bounded ring, then passes a NUL-free copy to the host's callback once
 * the ring's lock is released.
 */
#include "quibrel-capi/log_bridge.h"

#include <algorithm>

#include "quibrel-capi/last_error.h"

namespace quibrel::capi {

void host_log(const HostCallbacks* context, std::int32_t level, const char* message) {
  if (context == nullptr || message == nullptr || context->log == nullptr) return;
  // Levels 0, 1 and 2 become 1, 2 and 3; a level of 9 is clamped to 2 and sent as 3.
  const std::int32_t host_level = std::clamp<std::int32_t>(level, 0, 2) + 1;
  context->log(context->user_data, host_level, kLogTag, message);
}

void HostLogBridge::log(std::uint8_t level, std::string_view text) {
  {
    auto ring = ring_.lock();
    while (ring->size() >= kLogRingSize) ring->pop_front();
    ring->emplace_back(text);
  }
  // Outside the lock: a host callback may log again or read the ring.
  if (context_ != nullptr && context_->log != nullptr) {
    const std::string c_text = to_c_text(text);
    host_log(context_, level, c_text.c_str());
  }
}

std::vector<std::string> HostLogBridge::recent_lines() {
  // The lines are copied under the lock, oldest first.
  auto ring = ring_.lock();
  return {ring->begin(), ring->end()};
}

}  // namespace quibrel::capi
