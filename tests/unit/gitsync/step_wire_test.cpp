// The helper's answers as the program reads them: within its frame's bound,
// an answer of tiny values that would build many times its length in memory
// is refused as malformed, and an answer of the same length in a few large
// values is read.
#include <gtest/gtest.h>

#include <string>

#include "gitsync/step_wire.h"

namespace orvane::gitsync {
namespace {

TEST(StepWire, AnAnswerIsReadWithinItsValueBudget) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  std::string zeros = "{\"ok\":[0";
  while (zeros.size() < wire::kAnswerLimit - 16) zeros += ",0";
  zeros += "]}";
  const std::string long_text = "{\"ok\":[\"" + std::string(wire::kAnswerLimit - 32, 'x') + "\"]}";
  const Case cases[] = {
      {"many tiny values", zeros, false},
      {"one long text", long_text, true},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.text.size(), wire::kAnswerLimit) << c.name;
    const auto answer = wire::read_answer(c.text);
    EXPECT_EQ(answer.has_value(), c.read) << c.name;
    if (!c.read && !answer) {
      EXPECT_EQ(answer.error(), "repository helper: malformed answer") << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::gitsync
