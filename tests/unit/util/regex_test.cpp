#include "util/regex.h"

#include <string>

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
