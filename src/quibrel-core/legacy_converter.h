// The legacy code-page converter backend. Only legacy_converter.cpp knows which library does
// the work, so another backend can replace it on a platform that lacks these code pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quibrel-core/text_encoding.h"

namespace quibrel {

// Decodes a legacy code page (not Utf8) to UTF-8. Lossy: each malformed or truncated sequence
// becomes one U+FFFD and decoding resumes at the next byte. Strict: nullopt on the first one.
std::optional<std::string> legacy_decode(std::span<const std::uint8_t> bytes, TextEncoding enc, bool strict);

// Encodes valid UTF-8 to a legacy code page; unrepresentable characters become "&#N;".
std::vector<std::uint8_t> legacy_encode(std::string_view utf8, TextEncoding enc);

}  // namespace quibrel
