#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "util/env.h"

namespace {

using namespace orvane;

TEST(Text, AsciiTrimTakesOnlyTheCLocalesBlanks) {
  struct Case {
    const char* name;
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"nothing to take", "a b", "a b"},
      {"every ASCII blank", " \t\n\v\f\rword \t\n\v\f\r", "word"},
      {"only blanks", " \t\r\n", ""},
      {"empty", "", ""},
      {"inner blanks stay", "  a \t b  ", "a \t b"},
      {"no-break space is not ASCII", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"other control bytes stay", "\x01x\x1F", "\x01x\x1F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim_ascii(c.input), c.trimmed) << c.name;
    for (const char byte : c.input) {
      const bool blank = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
      EXPECT_EQ(text::is_ascii_space(byte), blank) << c.name << ": byte " << static_cast<int>(byte);
    }
  }
}

TEST(Text, AsciiCaseChangesOnlyAsciiLetters) {
  struct Case {
    const char* name;
    std::string input;
    std::string lowered;
  };
  const Case cases[] = {
      {"letters", "Content-TYPE", "content-type"},
      {"digits and signs stay", "X-2_@[`{", "x-2_@[`{"},
      {"UTF-8 passes unchanged", "\xC3\x84pfel \xEA\xB0\x80", "\xC3\x84pfel \xEA\xB0\x80"},
      {"invalid bytes pass unchanged", "A\xFF\xC0Z", "a\xFF\xC0z"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ascii_lower(c.input), c.lowered) << c.name;
    EXPECT_TRUE(text::ascii_iequals(c.input, c.lowered)) << c.name;
  }
  EXPECT_EQ(text::ascii_lower('Q'), 'q');
  EXPECT_EQ(text::ascii_upper('q'), 'Q');
  EXPECT_EQ(text::ascii_upper('1'), '1');
  EXPECT_EQ(text::ascii_upper('\xE4'), '\xE4');
}

TEST(Text, AsciiIequalsComparesWholeTexts) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"same", "host", "host", true},
      {"case differs", "HoSt", "hOsT", true},
      {"lengths differ", "host", "hosts", false},
      {"letters differ", "host", "post", false},
      {"non-ASCII case is not folded", "\xC3\x84", "\xC3\xA4", false},
      {"both empty", "", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ascii_iequals(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(text::ascii_iequals(c.b, c.a), c.equal) << c.name;
  }
}

TEST(Text, ReplaceGoesLeftToRightWithoutOverlaps) {
  struct Case {
    const char* name;
    std::string input;
    std::string what;
    std::string by;
    std::string replaced;
  };
  const Case cases[] = {
      {"every occurrence", "a-b-c", "-", "+", "a+b+c"},
      {"none", "abc", "x", "y", "abc"},
      {"no overlaps", "aaa", "aa", "b", "ba"},
      {"the result is not searched again", "@X@", "@X@", "@X@@X@", "@X@@X@"},
      {"longer and shorter", "\r\n\r\n", "\r\n", "\n", "\n\n"},
      {"empty replacement", "a, b", ", ", "", "ab"},
      {"empty text", "", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::replace(c.input, c.what, c.by), c.replaced) << c.name;
}

TEST(Text, UnicodeTrimKeepsInvalidBytes) {
  struct Case {
    const char* name;
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"ideographic and no-break spaces", "\xE3\x80\x80 x\xC2\xA0", "x"},
      {"a cut-off sequence at the end is text", " x\xE3\x80", "x\xE3\x80"},
      {"a lone continuation byte at the start is text", "\x80 x ", "\x80 x"},
      {"only white space", "\xE2\x80\x83\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.input), c.trimmed) << c.name;
}

// Sets one variable for the test's span and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Env, TextIsTheValueOnlyWhenItIsUtf8) {
  struct Case {
    const char* name;
    const char* value;  // null: unset
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"plain", "https://example.test", "https://example.test"},
      {"UTF-8", "\xEA\xB0\x80\xEB\x82\x98", "\xEA\xB0\x80\xEB\x82\x98"},
      {"empty counts as set", "", ""},
      {"blanks kept", " x ", " x "},
      {"invalid UTF-8 counts as unset", "a\xFF", std::nullopt},
      {"an encoded surrogate counts as unset", "\xED\xA0\x80", std::nullopt},
      {"unset", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedVariable variable("ORVANE_ENV_TEXT_TEST", c.value);
    EXPECT_EQ(env::text("ORVANE_ENV_TEXT_TEST"), c.text) << c.name;
  }
}

}  // namespace
