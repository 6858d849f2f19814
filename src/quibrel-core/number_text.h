// Reading unsigned 32-bit numbers written as text (settings, markup, trace ranges, assembly).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quibrel {

// Decimal digits, or hex digits after "0x"/"0X"; no sign, no spaces. Empty text, any other
// character and values above 0xFFFFFFFF give nullopt.
std::optional<std::uint32_t> parse_u32_literal(std::string_view s) noexcept;

// An optional '+' then decimal digits only; anything else, and values above 0xFFFFFFFF, give
// nullopt.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view s) noexcept;

}  // namespace quibrel
