// The text-layout export's JSON, its writer over the engine's snapshot and the export's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quibrel-core/poisonable.h"
#include "quibrel-text/layout_export.h"

struct PluginHandle;

namespace quibrel::capi {

// The largest document the export writes; blocks that would go beyond it are left out.
inline constexpr std::size_t kMaxTextLayoutJsonBytes = 262144;

// Appends `text` as a JSON string literal. Bytes that are not UTF-8 are written as U+FFFD.
void json_escape(std::string& out, std::string_view text);

// Moves the generation, writes it to `generation` (unless NULL), and copies the document out:
// its length (the needed length for a NULL buffer), 0 for no text ("" written when there is
// room), -2 when the capacity does not exceed the length, -1 for a poisoned snapshot.
std::int32_t write_text_layout_json(Poisonable<text::TextLayoutSnapshot>& snapshot, std::uint64_t* generation,
                                    char* out, std::size_t capacity);

// The second export's body: the blocks on screen collected, stored and written.
std::int32_t copy_text_layout(PluginHandle* h, std::uint64_t* generation, char* out, std::size_t capacity);

}  // namespace quibrel::capi
