/*
 * Tests that values and errors convert to Result, and that QBR_ASSIGN and QBR_TRY return early
 * from the enclosing function on an error.
 */
#include "quibrel-core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quibrel {
namespace {

Result<int> half(int v) {
  if (v % 2) return CoreError::internal("odd");
  return v / 2;
}

Result<int> quarter(int v) {
  QBR_ASSIGN(int h, half(v));
  // quarter(6) fails here: the first halving gives 3, which is odd.
  QBR_ASSIGN(int q, half(h));
  return q;
}

Status check_even(int v) {
  QBR_TRY(half(v));
  return ok();
}

TEST(Result, ValueErrorAndPropagation) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fmt(), "internal error: odd");
  EXPECT_TRUE(check_even(4).has_value());
  EXPECT_FALSE(check_even(3).has_value());
  EXPECT_EQ(half(3).value_or(-1), -1);
}

TEST(Result, MoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
  ASSERT_TRUE(r);
  // Without std::move, value() would have to copy the unique_ptr, which cannot be copied.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
  Result<std::string> s = "text";  // converting construction
  EXPECT_EQ(*s, "text");
}

}  // namespace
}  // namespace quibrel
