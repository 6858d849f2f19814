// Stand-ins for the engine-state report until it lands in the engine: the smallest document
// the fault and diagnostics paths need, and the root scrubbing of messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quibrel {
class QuibrelEngine;
}

namespace quibrel::capi {

// {"schema", "capture": {safepoint, status, timestampMs, truncated},
//  "faultContext": {lastErrorCode, lastErrorMessage, recentLogs}, "last_error"}
nlohmann::json state_document_standin(const QuibrelEngine& engine, const std::vector<std::string>& recent_lines,
                                      std::string_view status, std::string_view safepoint,
                                      std::string_view last_error);

// The game, save and cache roots of the engine become "<game>", "<save>", "<cache>".
std::string scrub_roots_standin(const QuibrelEngine& engine, std::string_view message);

}  // namespace quibrel::capi
