/*
 * Builds a small JSON state document and replaces the engine's root folders in messages with
 * placeholders. The document builder sends each recent log line and the last error through the
 * scrubbing function, while the status and safepoint go in as given. Neither function keeps state:
 * the roots are read from the engine at each call.
 */
#include "quibrel-capi/state_standin.h"

#include <algorithm>
#include <chrono>

#include "quibrel-engine/engine.h"

namespace quibrel::capi {

nlohmann::json state_document_standin(const QuibrelEngine& engine, const std::vector<std::string>& recent_lines,
                                      std::string_view status, std::string_view safepoint,
                                      std::string_view last_error) {
  nlohmann::json logs = nlohmann::json::array();
  for (const auto& l : recent_lines) logs.push_back(scrub_roots_standin(engine, l));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The two fields of faultContext stay null even when there is an error; its text appears under
  // last_error alone.
  return nlohmann::json{
      {"schema", "quibrel.state.v1"},
      {"capture", {{"safepoint", safepoint}, {"status", status}, {"timestampMs", now}, {"truncated", false}}},
      {"faultContext", {{"lastErrorCode", nullptr}, {"lastErrorMessage", nullptr}, {"recentLogs", std::move(logs)}}},
      {"last_error", scrub_roots_standin(engine, last_error)},
  };
}

std::string scrub_roots_standin(const QuibrelEngine& engine, std::string_view message) {
  std::string s(message);
  auto replace = [&s](const std::string& root, std::string_view with) {
    // Only absolute roots: a short relative name would also match ordinary words.
    if (root.size() < 2 || root[0] != '/') return;
    // The search goes on behind the inserted placeholder, so replaced text is not scanned again.
    for (std::size_t at = s.find(root); at != std::string::npos; at = s.find(root, at + with.size())) {
      s.replace(at, root.size(), with);
    }
  };
  // Longer roots first, so a save folder inside the game folder keeps its own name.
  std::vector<std::pair<std::string, std::string_view>> roots = {{engine.roots.game.string(), "<game>"},
                                                                 {engine.roots.save.string(), "<save>"}};
  if (engine.roots.cache) roots.emplace_back(engine.roots.cache->string(), "<cache>");
  // With the roots "/d/g" and "/d/g/save", "/d/g/save/1.dat" becomes "<save>/1.dat"; the shorter
  // root first would give "<game>/save/1.dat".
  std::sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [root, with] : roots) replace(root, with);
  return s;
}

}  // namespace quibrel::capi
