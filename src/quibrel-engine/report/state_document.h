// The engine-state document ("tornavell.engine_state.v1"): built by QuibrelEngine::state_document
// from the engine record; these are its pieces that stand on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quibrel {

struct WaitTimers;
class GfxState;

inline constexpr std::string_view kStateDocumentSchema = "tornavell.engine_state.v1";
inline constexpr std::string_view kEngineId = "quibrel";
inline constexpr std::string_view kEngineVersion = "0.1.0";
// Above this many bytes of compact text the long arrays are cut to their last 16 elements...
inline constexpr std::size_t kStateDocumentTrimBytes = 65536;
// ... and above this many the samples and the layer list go.
inline constexpr std::size_t kStateDocumentMaxBytes = 262144;
inline constexpr std::size_t kPrunedArrayLength = 16;
inline constexpr std::size_t kReportTextBytes = 512;
inline constexpr std::size_t kReportLogLines = 64;
inline constexpr std::size_t kReportWarnings = 32;
inline constexpr std::size_t kReportLayers = 64;
inline constexpr std::size_t kReportVoices = 32;

// The wait object from the engine's wait timers and the engine clock.
nlohmann::json timer_report(const WaitTimers& timers, std::uint64_t now_ms);

// A screen transition, shake or flush the script waits for is still running.
bool blocking_transition(const GfxState& gfx) noexcept;

// The byte length of the compact text the callers write (invalid UTF-8 replaced, never thrown).
std::size_t compact_size(const nlohmann::json& document);

// The size limits: over kStateDocumentTrimBytes, capture.truncated is set and six arrays keep their
// last 16 elements; still over kStateDocumentMaxBytes, the samples and the layer list are emptied.
// Paths that lead nowhere, or to a value of another kind, are skipped.
void prune_state_document(nlohmann::json& document);

}  // namespace quibrel
