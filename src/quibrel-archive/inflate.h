// Transparent inflate of the zlib-wrapped core script files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quibrel-core/result.h"

namespace quibrel {

// No real script file comes near this; past it a read fails instead of exhausting memory.
inline constexpr std::size_t kScriptInflateCap = std::size_t{256} << 20;

// True for SCRIPT.SRC, TEXT.DAT, POINT.DAT, MEM.DAT and FILE.DAT (last component of the name,
// ASCII case-insensitive; '\' and '/' separate folders).
bool is_core_script_name(std::string_view name) noexcept;

// 0x78 followed by one of the four usual zlib header bytes.
bool looks_zlib_wrapped(std::span<const std::uint8_t> bytes) noexcept;

// Inflates a whole zlib stream. nullopt when the bytes are not a complete stream; an
// InvalidArchive error when the output would exceed `cap` bytes.
Result<std::optional<std::vector<std::uint8_t>>> inflate_zlib(std::span<const std::uint8_t> bytes,
                                                              std::size_t cap);

// The read rule for a core script file: a zlib-wrapped one comes back inflated, anything else
// (including bytes that only look wrapped) unchanged.
Result<std::vector<std::uint8_t>> unwrap_script_file(std::string_view name, std::vector<std::uint8_t> bytes,
                                                     std::size_t cap = kScriptInflateCap);

}  // namespace quibrel
