// The report's pieces: tail, indent, the block of one check and the summary
// with its report file.
#include "selftest/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"

namespace orvane::selftest {
namespace {

// tail first drops white space at the end and carriage returns before line feeds, and only then
// counts lines from the end. For "a\nb\nc\n\n  \n" with n = 2, the text shrinks to "a\nb\nc" and
// the result is "b\nc". Blank lines between others do count: "a\n\nb" with n = 2 gives "\nb".
TEST(SelfTestReport, TailKeepsTheLastLines) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", 6, ""},
      {"only white space", " \n\t\n", 6, ""},
      {"fewer lines than asked", "a\nb", 6, "a\nb"},
      {"exactly n", "1\n2\n3", 3, "1\n2\n3"},
      {"more lines than asked", "1\n2\n3\n4\n5\n6\n7\n8", 6, "3\n4\n5\n6\n7\n8"},
      {"trailing white space removed first", "a\nb\nc\n\n  \n", 2, "b\nc"},
      {"carriage returns before line feeds dropped", "a\r\nb\r\nc\r\n", 2, "b\nc"},
      {"a lone carriage return stays", "a\rb\nc", 6, "a\rb\nc"},
      {"blank lines inside count", "a\n\nb", 2, "\nb"},
      {"leading blanks kept", "  one\n  two", 1, "  two"},
      {"TIMEOUT line falls outside six kept lines", "TIMEOUT after 1s\n1\n2\n3\n4\n5\n6", 6, "1\n2\n3\n4\n5\n6"},
  };
  for (const Case& c : cases) EXPECT_EQ(tail(c.text, c.n), c.expected) << c.name;
}

// plain_text replays the text as a terminal line with a cursor, instead of merely deleting escape
// sequences. A lone carriage return moves the cursor to the start and later characters replace
// what stood there, so "50%\r100%\n" leaves "100%\n". Sequences that are cut off at the end of the
// text are dropped.
TEST(SelfTestReport, PlainTextIsWhatTheTerminalShows) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The cursor counts characters, not bytes: two backspaces after two Korean letters return to the
  // first, and only that one is replaced. Clearing a whole line leaves the cursor where it was, so
  // "abc", clear, "d" gives three blanks and then d. Trailing blanks go only from lines that were
  // overwritten; "two  " keeps its own. Some literals are split because a hex escape would
  // otherwise swallow the digits or letters after it, and the one with a zero byte passes its
  // length, 7, so that it is not cut there.
  const std::vector<Case> cases = {
      {"plain text unchanged", "a\n  b\tc\n\n\u00b7 \u2192 \ud55c\uae00 ", "a\n  b\tc\n\n\u00b7 \u2192 \ud55c\uae00 "},
      {"empty", "", ""},
      {"colours removed", "\x1b[1m\x1b[31mred\x1b[0m \x1b[38;5;208mhue\x1b[39m", "red hue"},
      {"private modes removed", "\x1b[?2004hx\x1b[?1l\x1b>\x1b[?2004l", "x"},
      {"two-byte and charset escapes removed", "\x1b=a\x1b(Bb\x1b" "7c\x1b" "8", "abc"},
      {"carriage return before a line feed is a line feed", "one\r\ntwo  \r\n", "one\ntwo  \n"},
      {"a lone carriage return lets the rest overwrite", "50%\r100%\n", "100%\n"},
      {"an overwritten line loses its trailing blanks", "#      \r \r\rok\n", "ok\n"},
      {"backspace moves back one character", "c\bcommand\n", "command\n"},
      {"backspace over Korean", "\ud55c\uae00\b\b\uac00\n", "\uac00\uae00\n"},
      {"overwriting a wider character", "\ud55c\rab", "ab"},
      {"clear to the end of the line", "abc old\rabc\x1b[K new", "abc new"},
      {"clear from the cursor", "abcdef\r\x1b[Kxy", "xy"},
      {"clear the whole line", "abc\x1b[2Kd", "   d"},
      {"window title with BEL", "\x1b]0;user@host: ~\x07$ ls", "$ ls"},
      {"window title with ST", "\x1b]2;title\x1b\\text", "text"},
      {"an unterminated string ends at the line", "\x1b]0;never ended\nnext", "\nnext"},
      {"other control characters removed", std::string("a\x07" "b\0" "c\x7f\x0e", 7), "abc"},
      {"an escape at the end", "text\x1b", "text"},
      {"a cut sequence at the end", "text\x1b[3", "text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_text(c.text), c.expected) << c.name;
    // Text that is already plain must come through unchanged, so cleaning it a second time does no
    // harm.
    EXPECT_EQ(plain_text(plain_text(c.text)), plain_text(c.text)) << c.name << ": made plain twice";
  }
}

// The session opens with zsh's mark for an unfinished line: a % and 119 blanks fill the 120
// columns, then carriage returns and a blank wipe the mark. None of that row may remain. The
// "c\bcommand" is the first letter being typed and then redrawn with the rest, and must come out
// as a single "command".
TEST(SelfTestReport, PlainTextOfAnInteractiveShellsSession) {
  // zsh at 30x120 with the student's prompt, given the probe line (as read
  // from a pseudo-terminal).
  const std::string session =
      "\x1b[1m\x1b[7m%\x1b[27m\x1b[1m\x1b[0m" + std::string(119, ' ') +
      "\r \r\r\x1b[0m\x1b[27m\x1b[24m\x1b[J\x1b[36morvane\x1b[39m workspace % \x1b[K\x1b[?1h\x1b=\x1b[?2004h"
      "c\bcommand -v python; python -c 'print(6*7)'; echo PROBE_DONE; exit\x1b[?1l\x1b>\x1b[?2004l\r\r\n"
      "/w/.venv/bin/python\r\n42\r\nPROBE_DONE\r\n";
  EXPECT_EQ(plain_text(session),
            "orvane workspace % command -v python; python -c 'print(6*7)'; echo PROBE_DONE; exit\n"
            "/w/.venv/bin/python\n42\nPROBE_DONE\n");
}

// Empty text stays empty and does not become four blanks. A line feed at the end closes the last
// line without starting another, while an empty line inside the text does get its blanks.
TEST(SelfTestReport, IndentLeadsEveryLineWithFourBlanks) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"one line", "x", "    x"},
      {"three lines", "a\nb\nc", "    a\n    b\n    c"},
      {"empty line inside", "a\n\nb", "    a\n    \n    b"},
      {"final line feed ends the last line", "a\n", "    a"},
      {"carriage return dropped", "a\r\nb", "    a\n    b"},
  };
  for (const Case& c : cases) EXPECT_EQ(indent(c.text), c.expected) << c.name;
}

TEST(SelfTestReport, BlockHasItsHeadingDetailAndEmptyLine) {
  struct Case {
    std::string name;
    CheckResult result;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty detail gives two empty lines", {"node + npm", true, 1.26, ""}, "[PASS] node + npm (1.3s)\n\n\n"},
      {"three lines", {"x", false, 0, "a\nb\nc"}, "[FAIL] x (0.0s)\n    a\n    b\n    c\n\n"},
      {"korean and symbols kept", {"y", true, 12.04, "GET / \u2192 200 \u00b7 ok"},
       "[PASS] y (12.0s)\n    GET / \u2192 200 \u00b7 ok\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(block(c.result), c.expected) << c.name;
}

TEST(SelfTestReport, RecordPrintsTheBlockAndKeepsTheResult) {
  std::vector<CheckResult> results;
  ::testing::internal::CaptureStdout();
  // The time of -3 has to become 0 both in the printed heading and in the stored result.
  record_result(results, "unpack bundled runtimes", false, -3, "no archive");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "[FAIL] unpack bundled runtimes (0.0s)\n    no archive\n\n");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].seconds, 0) << "a negative time counts as 0";
}

// The detail carries colours, a clear-line sequence, carriage returns and a window title. It has
// to be cleaned before it is either printed or stored, so that both show the same text.
TEST(SelfTestReport, RecordPrintsAndKeepsTheDetailWithoutControlSequences) {
  std::vector<CheckResult> results;
  ::testing::internal::CaptureStdout();
  record_result(results, "interactive PTY shell uses the venv", true, 1,
                "\x1b[36morvane\x1b[39m w % \x1b[Kx\r\n42\r\n\x1b]0;title\x07PROBE_DONE");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "[PASS] interactive PTY shell uses the venv (1.0s)\n    orvane w % x\n    42\n    PROBE_DONE\n\n");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].detail, "orvane w % x\n42\nPROBE_DONE") << "the report file is written from this";
}

TEST(SelfTestReport, FinishWritesTheReportAndAnswersTheCode) {
  struct Case {
    std::string name;
    std::vector<CheckResult> results;
    int code;
    std::string summary_start;
  };
  // The code is 1 as soon as one check failed and 0 otherwise, so an empty list of results also
  // ends with 0.
  const std::vector<Case> cases = {
      {"all passed", {{"a", true, 1, "x"}, {"b", true, 2, ""}}, 0, "2 passed, 0 failed in "},
      {"one failed", {{"a", true, 1, "x"}, {"b", false, 2, "y"}}, 1, "1 passed, 1 failed in "},
      {"nothing ran", {}, 0, "0 passed, 0 failed in "},
  };
  for (const Case& c : cases) {
    test_support::TempEnvironment environment;  // data folder not made: finish makes it
    ::testing::internal::CaptureStdout();
    // The elapsed time differs from run to run, so the summary is compared only up to "failed in "
    // and from the closing "s" on.
    const int code = finish(c.results, Clock::now());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << c.name;
    const std::filesystem::path report = environment.data / "selftest-report.txt";
    EXPECT_TRUE(printed.starts_with(c.summary_start)) << c.name << ": " << printed;
    EXPECT_TRUE(printed.ends_with("s\nreport: " + report.string() + "\n")) << c.name << ": " << printed;
    // The file repeats the blocks exactly as block makes them, between a title and the summary.
    std::string expected = "Orvane self-test\n\n";
    for (const CheckResult& result : c.results) expected += block(result);
    expected += c.summary_start;
    const std::string written = test_support::read_whole(report);
    EXPECT_TRUE(written.starts_with(expected)) << c.name << ": " << written;
    // Unlike the printed text, the file ends with the summary and does not name its own path.
    EXPECT_TRUE(written.ends_with("s\n")) << c.name;
  }
}

TEST(SelfTestReport, FinishStillPrintsThePathWhenTheReportCannotBeWritten) {
  test_support::TempEnvironment environment;
  // With a plain file at the data folder's path, neither the folder nor the report inside it can
  // be made.
  test_support::write_text(environment.data, "a file where the data folder should be");
  ::testing::internal::CaptureStdout();
  const int code = finish({{"a", false, 0, ""}}, Clock::now());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The one result given is a failed check, which by itself calls for 1.
  EXPECT_EQ(code, 1);
  EXPECT_NE(printed.find("report: " + (environment.data / "selftest-report.txt").string() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane::selftest
