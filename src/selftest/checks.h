// The eight checks that each run one shell command: label, command line,
// time limit and pass test, in the order they run (checks 3 to 10); and what
// every check relies on, so that a failure can say where it comes from.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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
  // For a failed run: one line saying what the output shows is wrong, or ""
  // (none for most checks).
  std::function<std::string(std::string_view output)> fault = nullptr;
};

// The five tools check 3 looks up, in the order it looks them up.
inline constexpr std::string_view kTools[] = {"python", "pip", "node", "npm", "uv"};

// Check 3's line test: every line that is not blank after trimming begins
// with `runtime_root` or `venv` (as written).
bool lines_are_bundled(std::string_view output, std::string_view runtime_root, std::string_view venv);

// Check 3's tool test: each of kTools whose line in `output` (the line that
// ends in "/{tool}", or "{tool}: not found") does not begin with
// `runtime_root` or `venv`, as "{tool} ({its line})" or "{tool} (not
// found)", in kTools' order. Empty when all five are bundled copies.
std::vector<std::string> tools_not_bundled(std::string_view output, std::string_view runtime_root,
                                           std::string_view venv);

// The table, with check 3 comparing against the two paths given as text.
std::vector<CommandCheck> command_checks(std::string runtime_root, std::string venv);

// What one check relies on: the earlier check that makes what it works on
// (its index in kCheckLabels), and the package service it installs from
// ("the Python package index", "the npm registry"; empty for none).
struct Reliance {
  std::optional<std::size_t> builds_on;
  std::string_view installs_from;
};

// The reliance of the check at `index` in kCheckLabels.
Reliance reliance_of(std::size_t index);

}  // namespace orvane::selftest
