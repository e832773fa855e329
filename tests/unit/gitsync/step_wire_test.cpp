// The helper's answers as the program reads them: within its frame's bound,
// an answer of tiny values that would build many times its length in memory
// is refused as malformed, and an answer of the same length in a few large
// values is read; the lines a step left for the activity log come with it,
// bounded in count and length, one line each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gitsync/step_log.h"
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

TEST(StepWire, TheLinesAStepLeftForTheActivityLogTravelBoundedWithItsAnswer) {
  for (int i = 0; i < 40; ++i) note_for_activity_log("repository: repaired " + std::to_string(i));
  const std::vector<std::string> noted = take_activity_log_notes();
  ASSERT_EQ(noted.size(), kStepLogLines);
  EXPECT_EQ(noted.front(), "repository: repaired 0");
  EXPECT_EQ(noted.back(), "repository: 25 more lines like these");
  EXPECT_TRUE(take_activity_log_notes().empty());

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> log;
  };
  std::string many = "{\"ok\":1,\"log\":[\"0\"";
  for (int i = 1; i < 40; ++i) many += ",\"" + std::to_string(i) + "\"";
  many += "]}";
  std::vector<std::string> first_lines;
  for (std::size_t i = 0; i < kStepLogLines; ++i) first_lines.push_back(std::to_string(i));
  const std::string long_line(wire::kLogLineLength + 10, 'x');
  const Case cases[] = {
      {"a value's lines", wire::answer_text(ordered_json(1), {"one", "two"}), {"one", "two"}},
      {"an error's lines", wire::answer_text(fail("save: failed"), {"one"}), {"one"}},
      {"no lines", wire::answer_text(ordered_json(1)), {}},
      {"a line with line feeds", "{\"ok\":1,\"log\":[\"a\\nb\\rc\\u0000d\"]}", {"a b c d"}},
      {"a line too long", "{\"ok\":1,\"log\":[\"" + long_line + "\"]}", {long_line.substr(0, wire::kLogLineLength)}},
      {"too many lines", many, first_lines},
      {"not a list", "{\"ok\":1,\"log\":\"one\"}", {}},
      {"not texts", "{\"ok\":1,\"log\":[1,{},\"one\"]}", {"one"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    (void)wire::read_answer(c.text, &log);
    EXPECT_EQ(log, c.log) << c.name;
  }
}

}  // namespace
}  // namespace orvane::gitsync
