// The table of command checks, check 3's tests (also through the real
// shell) and what each check relies on.
#include "runtime/sandbox.h"
#include "selftest/checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "selftest/command.h"
#include "support/environment.h"
#include "support/files.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;

// Five tool lines as a shell that looks up each name prints them.
const std::string kAllBundled =
    "/w/.venv/bin/python\n/w/.venv/bin/pip\n/d/rt/node/bin/node\n/d/rt/node/bin/npm\n/d/rt/uv/uv\n";

// A line passes when it lies under the runtimes root or the venv, so /usr/bin/node fails. Nothing
// here asks for all five tools: two good lines, or none, still give true. Finding the absent ones
// is the job of tools_not_bundled.
TEST(SelfTestChecks, ToolLinesMustBeBundledCopies) {
  struct Case {
    std::string name;
    std::string output;
    bool bundled;
  };
  const std::vector<Case> cases = {
      {"venv and runtime paths", "/w/.venv/bin/python\n/w/.venv/bin/pip\n/d/rt/node/bin/node\n/d/rt/node/bin/npm\n"
                                 "/d/rt/uv/uv\n", true},
      {"blank lines skipped", "\n/w/.venv/bin/python\n   \n/d/rt/uv/uv", true},
      {"a system path", "/w/.venv/bin/python\n/usr/bin/node\n", false},
      {"leading blank is not trimmed for the comparison", " /d/rt/uv/uv\n", false},
      {"nothing printed", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_are_bundled(c.output, "/d/rt", "/w/.venv"), c.bundled) << c.name;
}

// The order is part of the contract, since other tests pick commands by position and the last
// command does "cd demo", a folder that the command before it creates.
TEST(SelfTestChecks, TableHoldsTheEightCommandsInOrder) {
  const auto checks = command_checks("/d/rt", "/w/.venv");
  // Fatal on purpose: the loop below indexes checks by the rows of the expected table, so a
  // shorter list must stop the test first.
  ASSERT_EQ(checks.size(), 8u);
  struct Row {
    std::string command_line;
    long limit;
  };
  const std::vector<Row> rows = {
      {"for tool in python pip node npm uv; do command -v \"$tool\" || echo \"$tool: not found\"; done", 60},
      {"python -c \"import sys, ssl, sqlite3, ctypes, venv, tkinter; print(sys.version.split()[0], "
       "ssl.OPENSSL_VERSION, 'tk', tkinter.TkVersion)\"",
       60},
      {"pip install --quiet requests && python -c \"import requests; print('requests', requests.__version__)\"", 240},
      {"pip install --quiet numpy && python -c \"import numpy as np; print('numpy', np.__version__, "
       "int(np.arange(5).sum()))\"",
       360},
      {"uv pip install --quiet rich && python -c \"import rich; print('rich ok')\"", 240},
      {"node -v && npm -v && node -e \"console.log(process.execPath)\"", 60},
      {"npm create vite@latest demo -- --template vanilla --no-interactive", 240},
      {"cd demo && npm install --no-audit && npm run build && test -f dist/index.html && echo BUILD_OK", 480},
  };
  for (std::size_t at = 0; at < rows.size(); ++at) {
    // The first two labels, unpacking and making the venv, belong to steps that are not shell
    // commands. So checks[0] carries kCheckLabels[2], and checks[7] carries kCheckLabels[9].
    EXPECT_EQ(checks[at].label, kCheckLabels[at + 2]);
    EXPECT_EQ(checks[at].command_line, rows[at].command_line) << checks[at].label;
    EXPECT_EQ(checks[at].limit.count(), rows[at].limit) << checks[at].label;
  }
}

// Feeds made-up output to the pass tests without running a command.
TEST(SelfTestChecks, PassTestsLookAtTheOutput) {
  const auto checks = command_checks("/d/rt", "/w/.venv");
  struct Case {
    // Position in command_checks, counted from 0, not the number in the report: 3 here is check 6
    // there.
    std::size_t check;
    std::string output;
    bool passes;
  };
  // The numpy command prints the sum of arange(5), which is 0+1+2+3+4 = 10, so a line ending in 9
  // fails. Row 1 accepts any text, which leaves its verdict to the exit code. BUILD_OK is echoed
  // after dist/index.html was found, so "built" alone is not enough.
  const std::vector<Case> cases = {
      {0, kAllBundled, true},
      {0, "/usr/local/bin/uv\n", false},
      {0, "/w/.venv/bin/python\n", false},  // a shell that looked up the first name only
      {1, "anything", true},
      {3, "numpy 2.1.0 10\n", true},
      {3, "numpy 2.1.0 9\n", false},
      {7, "built\nBUILD_OK\n", true},
      {7, "built\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checks[c.check].passes(c.output), c.passes) << checks[c.check].label << ": " << c.output;
}

// Tools are matched by the last part of the path, so python3 does not count as python. A copy from
// elsewhere is listed with its path, one without a line as "not found".
TEST(SelfTestChecks, ToolTestNamesEveryToolThatIsNotABundledCopy) {
  struct Case {
    std::string name;
    std::string output;
    // Listed in the fixed order python, pip, node, npm, uv, whatever order the output had.
    std::vector<std::string> wrong;
  };
  const std::vector<Case> cases = {
      {"all five bundled", kAllBundled, {}},
      {"only the first name looked up",
       "/w/.venv/bin/python\n",
       {"pip (not found)", "node (not found)", "npm (not found)", "uv (not found)"}},
      {"a system node", "/w/.venv/bin/python\n/w/.venv/bin/pip\n/usr/bin/node\n/d/rt/node/bin/npm\n/d/rt/uv/uv\n",
       {"node (/usr/bin/node)"}},
      {"uv not found", "/w/.venv/bin/python\n/w/.venv/bin/pip\n/d/rt/node/bin/node\n/d/rt/node/bin/npm\nuv: not found\n",
       {"uv (not found)"}},
      {"lines in another order", "/d/rt/uv/uv\n/d/rt/node/bin/npm\n/d/rt/node/bin/node\n/w/.venv/bin/pip\n"
                                 "/w/.venv/bin/python\n", {}},
      {"a line naming another program is no tool's", "/w/.venv/bin/python3\n/w/.venv/bin/pip\n/d/rt/node/bin/node\n"
                                                     "/d/rt/node/bin/npm\n/d/rt/uv/uv\n", {"python (not found)"}},
      {"nothing printed", "", {"python (not found)", "pip (not found)", "node (not found)", "npm (not found)",
                               "uv (not found)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tools_not_bundled(c.output, "/d/rt", "/w/.venv"), c.wrong) << c.name;
}

// Check 3 run by the real /bin/sh (dash on Debian, which answers "command -v"
// of several names with the first alone) over stand-in tools.
TEST(SelfTestChecks, ToolsCheckThroughTheShellNamesEachToolNotBundled) {
  test_support::TempEnvironment folders{{"workspace"}};
  const fs::path root = folders.root / "rt";
  const fs::path venv = folders.workspace / ".venv";
  const fs::path system = folders.root / "system";
  // The system folder comes last, so a tool placed there is found just when no bundled copy
  // precedes it.
  const std::vector<fs::path> path = {venv / "bin", root / "python" / "bin", root / "node" / "bin", root / "uv", system};
  auto place = [](const fs::path& file) {
    test_support::write_text(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
  };
  struct Case {
    std::string name;
    std::set<std::string> bundled;  // tools in the venv (python, pip) or the runtimes (node, npm, uv)
    std::set<std::string> on_system;
    bool passed;
    std::string fault;
  };
  // The last row's expected text depends on the machine: with namespaces the system folder is out
  // of sight and node counts as not found, otherwise its path is named.
  const std::vector<Case> cases = {
      {"all five bundled", {"python", "pip", "node", "npm", "uv"}, {}, true, ""},
      {"only python there", {"python"}, {}, false,
       "not the bundled copies: pip (not found), node (not found), npm (not found), uv (not found)"},
      // In a sandbox a folder of the student's own is not there at all.
      {"node from the system", {"python", "pip", "npm", "uv"}, {"node"}, false,
       runtime::sandbox_support().form == runtime::SandboxForm::namespaces
           ? "not the bundled copies: node (not found)"
           : "not the bundled copies: node (" + (system / "node").string() + ")"},
  };
  for (const Case& c : cases) {
    // Clears the three places, or tools from the row before would still be found on the PATH.
    fs::remove_all(root);
    fs::remove_all(venv);
    fs::remove_all(system);
    for (const std::string& tool : c.bundled) {
      // Mirrors the real layout: python and pip in the venv, node and npm together in node/bin, uv
      // alone in its own folder.
      if (tool == "python" || tool == "pip") place(venv / "bin" / tool);
      if (tool == "node" || tool == "npm") place(root / "node" / "bin" / tool);
      if (tool == "uv") place(root / "uv" / "uv");
    }
    for (const std::string& tool : c.on_system) place(system / tool);
    std::string joined;
    // No colon goes before the first folder, because an empty PATH entry means the current
    // directory to a shell.
    for (const fs::path& folder : path) joined += (joined.empty() ? "" : ":") + folder.string();

    // The check must get the same root and venv that the PATH is built from, as it compares the
    // printed paths with these two.
    const CommandCheck check = command_checks(root.string(), venv.string()).front();
    const CommandOutcome outcome =
        run_command(check.command_line, folders.workspace, {{"PATH", joined}, {"ORVANE_RUNTIMES", root.string()}},
                    check.limit);
    // Success alone proves little: for a missing tool the loop runs echo, which succeeds, so the
    // command can exit with 0. The look at the output is what turns that into a failure.
    EXPECT_EQ(outcome.success && check.passes(outcome.output), c.passed) << c.name << ":\n" << outcome.output;
    // The fault text is empty when nothing is wrong.
    EXPECT_EQ(check.fault(outcome.output), c.fault) << c.name << ":\n" << outcome.output;
  }
}

TEST(SelfTestChecks, RelianceNamesWhatAFailureCanComeFrom) {
  struct Case {
    std::size_t check;  // as numbered in the report, from 1
    // Also a report number from 1. An empty value means that no earlier check has to pass first.
    std::optional<std::size_t> builds_on;
    std::string installs_from;
  };
  // Checks 9, 10 and 11 form a chain, each building on the one before. Check 12 installs from the
  // npm registry too but builds on none of them, so it can fail by itself.
  const std::vector<Case> cases = {
      {3, std::nullopt, ""},
      {5, std::nullopt, "the Python package index"},
      {6, std::nullopt, "the Python package index"},
      {7, std::nullopt, "the Python package index"},
      {8, std::nullopt, ""},
      {9, std::nullopt, "the npm registry"},
      {10, 9, "the npm registry"},
      {11, 10, ""},
      {12, std::nullopt, "the npm registry"},
      {13, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const Reliance reliance = reliance_of(c.check - 1);
    // reliance_of counts from 0 both in its argument and in its answer. Check 10 is asked for as
    // 9, the answer is 8, and adding 1 gives check 9.
    const std::optional<std::size_t> builds_on =
        reliance.builds_on ? std::optional<std::size_t>(*reliance.builds_on + 1) : std::nullopt;
    EXPECT_EQ(builds_on, c.builds_on) << "check " << c.check;
    EXPECT_EQ(reliance.installs_from, c.installs_from) << "check " << c.check;
  }
}

TEST(SelfTestChecks, LabelsAreThoseOfTheReport) {
  // Thirteen labels are two set-up steps, the eight shell commands and three further checks. The
  // assertion also guards the index 11 used below, which is check 12.
  ASSERT_EQ(kCheckLabels.size(), 13u);
  EXPECT_EQ(kCheckLabels.front(), "unpack bundled runtimes");
  EXPECT_EQ(kCheckLabels[11], "starter app runs under Orvane (install, dev, database, build, built server, stop)");
  EXPECT_EQ(kCheckLabels.back(), "interactive PTY shell uses the venv");
}

}  // namespace
}  // namespace orvane::selftest
