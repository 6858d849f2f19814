// The decoder's debug records. The host installs a sink; without one, no record is built.
#pragma once

#include <functional>
#include <string_view>

namespace quibrel::wmv {

// Receives (target, message) of each debug record.
using DebugSink = std::function<void(std::string_view target, std::string_view message)>;

// Replaces the process-wide sink (an empty function turns debug records off); returns the old one.
DebugSink set_debug_sink(DebugSink sink);
bool debug_enabled();
void debug_record(std::string_view target, std::string_view message);

}  // namespace quibrel::wmv
