// The eight checks that each run one shell command: label, command line,
// time limit and pass test, in the order they run (checks 3 to 10).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::selftest {

// The labels of the thirteen checks, in the order they run.
extern const std::vector<std::string> kCheckLabels;

struct CommandCheck {
  std::string label;
  std::string command_line;
  std::chrono::seconds limit;
  // Applied to the collected output once the command exited with status 0.
  std::function<bool(std::string_view output)> passes;
};

// Check 3's line test: every line that is not blank after trimming begins
// with `runtime_root` or `venv` (as written).
bool lines_are_bundled(std::string_view output, std::string_view runtime_root, std::string_view venv);

// The table, with check 3 comparing against the two paths given as text.
std::vector<CommandCheck> command_checks(std::string runtime_root, std::string venv);

}  // namespace orvane::selftest
