// The self-test's report: one block per finished check, printed the moment
// the check ends, and the summary that ends the run (printed and written to
// selftest-report.txt in the data folder).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::selftest {

using Clock = std::chrono::steady_clock;

struct CheckResult {
  std::string label;
  bool passed = false;
  double seconds = 0;  // wall time of the check; never negative
  std::string detail;  // any number of lines, possibly empty
};

// Seconds from `start` to now on the monotonic clock (0 when negative).
double seconds_since(Clock::time_point start);

// The last `n` lines of `text` once its trailing white space is removed,
// joined with line feeds. An empty text gives an empty text.
std::string tail(std::string_view text, std::size_t n);

// `text` as a terminal shows it, so that the report holds no control
// sequence: escape sequences are removed (CSI; OSC, DCS, SOS, PM and APC
// strings up to BEL, ESC "\\" or the line's end; two-byte escapes), so are
// the other control characters but line feed and tab; "\r\n" is a line feed;
// a lone carriage return or a backspace moves back on the line so that what
// follows overwrites it, ESC "[K" (or "[0K") clears the line from there on and
// ESC "[2K" the whole line; a line moved back on loses its trailing blanks.
// Text without control characters comes back unchanged.
std::string plain_text(std::string_view text);

// Every line of `text` led by four blanks, joined with line feeds; an empty
// text gives an empty text.
std::string indent(std::string_view text);

// "[PASS] {label} ({seconds:.1}s)\n{indented detail}\n\n".
std::string block(const CheckResult& result);

// Prints the check's block, its detail made plain_text, to standard output
// (flushed) and appends it.
void record_result(std::vector<CheckResult>& results, std::string label, bool passed, double seconds,
                   std::string detail);

// Ends the run: prints "{} passed, {} failed in {:.1}s", writes the report
// ("Orvane self-test\n\n", the blocks, the summary) to selftest-report.txt
// in the data folder (made first; failures of both ignored), prints
// "report: {path}" and answers 1 when any check failed, else 0.
int finish(const std::vector<CheckResult>& results, Clock::time_point start);

}  // namespace orvane::selftest
