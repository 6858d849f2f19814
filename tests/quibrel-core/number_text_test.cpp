/*
 * Runs two 32-bit number parsers over the same strings to show where they differ: the literal form
 * accepts a 0x prefix but no plus sign, and the decimal form the reverse.
 */
#include "quibrel-core/number_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace quibrel {
namespace {

// An empty optional means that the parser must refuse the text.
struct NumberCase {
  const char* text;
  std::optional<std::uint32_t> literal;
  std::optional<std::uint32_t> decimal;
};

TEST(NumberText, LiteralAndDecimalTable) {
  // 4294967295 is the largest value accepted; one more is refused instead of wrapping to 0.
  // Spaces, a minus sign, and a bare prefix or sign are refused by both.
  const NumberCase cases[] = {
      {"0", 0u, 0u},
      {"42", 42u, 42u},
      {"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"4294967296", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"0x1F", 0x1Fu, std::nullopt},
      {"0XfFfFfFfF", 0xFFFFFFFFu, std::nullopt},
      {"0x100000000", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"0xg", std::nullopt, std::nullopt},
      {"1f", std::nullopt, std::nullopt},
      {"+7", std::nullopt, 7u},
      {"+", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u32_literal(c.text), c.literal) << '"' << c.text << '"';
    EXPECT_EQ(parse_u32_decimal(c.text), c.decimal) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quibrel
