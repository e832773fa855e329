#include "selftest/report.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "runtime/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace orvane::selftest {

namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds < 0 ? 0 : seconds;
}

namespace {

using text::split_lines;

std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::string_view lead) {
  std::string text;
  for (std::size_t at = from; at < lines.size(); ++at) {
    if (at > from) text += '\n';
    text += lead;
    text += lines[at];
  }
  return text;
}

}  // namespace

std::string tail(std::string_view text, std::size_t n) {
  const auto lines = split_lines(text::trim_end(text));
  return joined(lines, lines.size() > n ? lines.size() - n : 0, "");
}

std::string indent(std::string_view text) { return joined(split_lines(text), 0, "    "); }

std::string block(const CheckResult& result) {
  return fmt::format("[{}] {} ({:.1f}s)\n{}\n\n", result.passed ? "PASS" : "FAIL", result.label, result.seconds,
                     indent(result.detail));
}

void record_result(std::vector<CheckResult>& results, std::string label, bool passed, double seconds,
                   std::string detail) {
  CheckResult result{.label = std::move(label), .passed = passed, .seconds = seconds < 0 ? 0 : seconds,
                     .detail = std::move(detail)};
  const std::string text = block(result);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  results.push_back(std::move(result));
}

int finish(const std::vector<CheckResult>& results, Clock::time_point start) {
  std::size_t failed = 0;
  for (const CheckResult& result : results)
    if (!result.passed) ++failed;
  const std::size_t passed = results.size() - failed;

  std::string report = "Orvane self-test\n\n";
  for (const CheckResult& result : results) report += block(result);
  report += fmt::format("{} passed, {} failed in {:.1f}s\n", passed, failed, seconds_since(start));
  std::fputs(fmt::format("{} passed, {} failed in {:.1f}s\n", passed, failed, seconds_since(start)).c_str(), stdout);

  const fs::path data = runtime::data_dir();
  std::error_code ignored;
  fs::create_directories(data, ignored);
  const fs::path file = data / "selftest-report.txt";
  (void)files::write_file(file, report);
  std::fputs(fmt::format("report: {}\n", runtime::display(file)).c_str(), stdout);
  std::fflush(stdout);
  return failed != 0 ? 1 : 0;
}

}  // namespace orvane::selftest
