#include "util/regex.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::regex {
namespace {

TEST(Regex, CompileErrorsNameTheCause) {
  auto pattern = Pattern::compile("(");
  ASSERT_FALSE(pattern);
  EXPECT_NE(pattern.error().find("missing closing parenthesis"), std::string::npos) << pattern.error();
}

TEST(Regex, UnicodeAwareAndCaseSensitiveUnlessFlagged) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  const Case cases[] = {
      {R"(\bwörd\b)", "ein wörd hier", true},
      {R"(\bwörd\b)", "einwördhier", false},
      {R"(a\sb)", "a\u3000b", true},           // ideographic space is white space
      {R"(\w+$)", "\xEC\x95\x88\xEB\x85\x95", true},  // Hangul letters are word characters
      {"Hello", "hello", false},
      {"(?i)Hello", "HELLO", true},
      {"(?i)stra\u00dfe", "STRA\u00dfE", true},
      {"(?s)a.b", "a\nb", true},
      {"a.b", "a\nb", false},
      {"^b", "ab", false},
      {"", "anything", true},
  };
  for (const Case& c : cases) {
    auto pattern = Pattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    Matcher matcher(*pattern);
    auto found = matcher.matches(c.subject);
    ASSERT_TRUE(found) << c.pattern << ": " << found.error();
    EXPECT_EQ(*found, c.matches) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, InvalidBytesInTheSubjectNeverMatchButDoNotFail) {
  auto pattern = Pattern::compile("b.d");
  ASSERT_TRUE(pattern);
  Matcher matcher(*pattern);
  auto found = matcher.find(std::string("a\xff" "bcd"), 0);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->start, 2u);
  auto across = matcher.matches(std::string("b\xff" "d"));
  ASSERT_TRUE(across);
  EXPECT_FALSE(*across);
}

TEST(Regex, RunawayBacktrackingStopsWithAnError) {
  auto pattern = Pattern::compile("(a+)+$");
  ASSERT_TRUE(pattern);
  Matcher matcher(*pattern);
  auto found = matcher.matches(std::string(64, 'a') + "b");
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("limit"), std::string::npos) << found.error();
}

// The budget's clock is read at every step while it moves, and less often
// while many steps pass within one of its ticks; a deadline that passes is
// still seen within kLongestClockStride steps.
TEST(Regex, BudgetSeesItsDeadlineWithinTheLongestStride) {
  using std::chrono::steady_clock;
  Budget past{steady_clock::now() - std::chrono::seconds(1)};
  EXPECT_FALSE(past.step());
  EXPECT_TRUE(past.spent);

  const auto deadline = steady_clock::now() + std::chrono::milliseconds(500);
  Budget budget{deadline};
  // Steps far quicker than a tick: the stride grows to the longest.
  for (int i = 0; i < 1'000'000 && budget.clock_stride < Budget::kLongestClockStride; ++i) {
    ASSERT_TRUE(budget.step()) << i;
  }
  EXPECT_EQ(budget.clock_stride, Budget::kLongestClockStride);
  std::this_thread::sleep_until(deadline + std::chrono::milliseconds(50));  // passes between two steps
  std::uint32_t steps = 0;
  while (budget.step()) ++steps;
  EXPECT_LT(steps, Budget::kLongestClockStride);
  EXPECT_FALSE(budget.step());

  // Budgeted matching ends with the budget's error once it is spent.
  auto pattern = Pattern::compile("b", /*budgeted=*/true);
  ASSERT_TRUE(pattern);
  Budget spent{steady_clock::now() - std::chrono::seconds(1)};
  Matcher matcher(*pattern, {}, &spent);
  auto found = matcher.matches("aaab");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "match: search budget spent");
}

// A budgeted matcher tries a short subject without the budget's callout
// first, and again the budgeted way when that attempt reaches its limit:
// the answers are those of an unbudgeted matcher, errors included.
TEST(Regex, BudgetedMatchingAnswersAsUnbudgeted) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string subject;
    std::size_t from = 0;
  };
  const std::string many_a(200, 'a');
  const std::vector<Case> cases = {
      {"a plain match", "\\d{3,}", "ab 12345 cd"},
      {"no match", "\\d{3,}", "ab 12 cd"},
      {"from a later byte", "\\w+", "one two", 4},
      {"a group and a lookahead", "(?<w>\\w+)(?=\\s)", "first second"},
      {"over the quick limit at every start", "(?:a|aa){1,14}\\d", many_a + "1"},
      {"over the quick limit, no match", "(?:a|aa){1,14}\\d", many_a},
      {"over the full limits", "(a+)+$", std::string(64, 'a') + "b"},
      {"longer than a quick subject", "x\\d", std::string(Matcher::kQuickSubject + 10, '.') + "x1"},
  };
  for (const Case& c : cases) {
    auto budgeted = Pattern::compile(c.pattern, /*budgeted=*/true);
    auto plain = Pattern::compile(c.pattern);
    ASSERT_TRUE(budgeted && plain) << c.name;
    Budget budget{std::chrono::steady_clock::now() + std::chrono::minutes(1)};
    Matcher with_budget(*budgeted, {}, &budget);
    Matcher without(*plain);
    auto got = with_budget.find(c.subject, c.from);
    auto expected = without.find(c.subject, c.from);
    ASSERT_EQ(got.has_value(), expected.has_value()) << c.name;
    if (!expected) {
      EXPECT_EQ(got.error(), expected.error()) << c.name;
      continue;
    }
    ASSERT_EQ(got->has_value(), expected->has_value()) << c.name;
    if (*expected) {
      EXPECT_EQ((*got)->start, (*expected)->start) << c.name;
      EXPECT_EQ((*got)->end, (*expected)->end) << c.name;
    }
    EXPECT_GT(budget.steps, 0u) << c.name;
  }
}

TEST(Regex, ReplaceAllIsLiteralAndLeftmostFirst) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"b+", "abbcb", "$1", "a$1c$1"},
      {"ab|abc", "abcd", "X", "Xcd"},    // the first alternative wins at a position
      {"<.*?>", "<a><b>c", "", "c"},     // lazy repetition
      {"x*", "ab", "-", "-a-b-"},        // empty matches move on by one character
      {"x*", "\xc3\xa9", "-", "-\xc3\xa9-"},
  };
  for (const Case& c : cases) {
    auto pattern = Pattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    auto replaced = replace_all(*pattern, c.subject, c.replacement);
    ASSERT_TRUE(replaced) << c.pattern << ": " << replaced.error();
    EXPECT_EQ(*replaced, c.expected) << c.pattern << " on " << c.subject;
  }
}

}  // namespace
}  // namespace orvane::regex
