/*
 * Turns text into unsigned 32-bit numbers by accumulating digits in 64 bits and giving up at the
 * first bad character or excess. The public functions only settle prefix and base, then share one
 * digit loop.
 */
#include "quibrel-core/number_text.h"

namespace quibrel {
namespace {

constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFull;

int digit_value(char c, int base) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> parse_digits(std::string_view s, int base) noexcept {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // v is at most 0xFFFFFFFF here, so the step cannot overflow 64 bits. 4294967295 passes and
    // 4294967296 is refused.
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (v > kMaxU32) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::uint32_t> parse_u32_literal(std::string_view s) noexcept {
  // A bare 0x is too short for this branch and fails as decimal at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parse_digits(s.substr(2), 16);
  return parse_digits(s, 10);
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view s) noexcept {
  // A lone plus sign leaves empty text, which parse_digits refuses.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return parse_digits(s, 10);
}

}  // namespace quibrel
