#include "util/result.h"

#include <gtest/gtest.h>

namespace {

Result<int> parse_positive(int value) {
  if (value <= 0) return fail("not positive: " + std::to_string(value));
  return value;
}

Result<int> doubled(int value) {
  int checked = TRY(parse_positive(value));
  return checked * 2;
}

TEST(Result, TryPassesValuesAndErrorsThrough) {
  struct Case { int input; bool ok; int value; std::string error; };
  const Case cases[] = {{3, true, 6, ""}, {0, false, 0, "not positive: 0"}, {-2, false, 0, "not positive: -2"}};
  for (const auto& c : cases) {
    auto result = doubled(c.input);
    ASSERT_EQ(result.has_value(), c.ok) << c.input;
    if (c.ok) EXPECT_EQ(*result, c.value) << c.input;
    else EXPECT_EQ(result.error(), c.error) << c.input;
  }
}

}  // namespace
