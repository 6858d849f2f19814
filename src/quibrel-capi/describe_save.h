// The save description of slot 1: what a file of a save folder holds, told from its bytes, as
// a compact JSON document with the slot's thumbnail as a PNG file in Base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quibrel-save/save_summary.h"

namespace quibrel::capi {

// The largest thumbnail PNG a description carries.
inline constexpr std::size_t kMaxThumbnailPngBytes = 1 << 20;

// The document of one summary, its keys in byte order.
std::string save_description_json(const SaveSummary& summary);

// Slot 1's body: 1 written; 0 for no bytes or bytes that are no save file; -2 for a NULL or
// small buffer (nothing written).
std::int32_t describe_save_slot(const void* bytes, std::size_t length, char* out, std::size_t capacity);

}  // namespace quibrel::capi
