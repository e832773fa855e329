// The table of command checks and check 3's line test.
#include "selftest/checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::selftest {
namespace {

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

TEST(SelfTestChecks, TableHoldsTheEightCommandsInOrder) {
  const auto checks = command_checks("/d/rt", "/w/.venv");
  ASSERT_EQ(checks.size(), 8u);
  struct Row {
    std::string command_line;
    long limit;
  };
  const std::vector<Row> rows = {
      {"command -v python pip node npm uv", 60},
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
    EXPECT_EQ(checks[at].label, kCheckLabels[at + 2]);
    EXPECT_EQ(checks[at].command_line, rows[at].command_line) << checks[at].label;
    EXPECT_EQ(checks[at].limit.count(), rows[at].limit) << checks[at].label;
  }
}

TEST(SelfTestChecks, PassTestsLookAtTheOutput) {
  const auto checks = command_checks("/d/rt", "/w/.venv");
  struct Case {
    std::size_t check;
    std::string output;
    bool passes;
  };
  const std::vector<Case> cases = {
      {0, "/d/rt/node/bin/node\n", true},
      {0, "/usr/local/bin/uv\n", false},
      {1, "anything", true},
      {3, "numpy 2.1.0 10\n", true},
      {3, "numpy 2.1.0 9\n", false},
      {7, "built\nBUILD_OK\n", true},
      {7, "built\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checks[c.check].passes(c.output), c.passes) << checks[c.check].label << ": " << c.output;
}

TEST(SelfTestChecks, LabelsAreThoseOfTheReport) {
  ASSERT_EQ(kCheckLabels.size(), 13u);
  EXPECT_EQ(kCheckLabels.front(), "unpack bundled runtimes");
  EXPECT_EQ(kCheckLabels[11], "starter app runs under Orvane (install, dev, database, build, built server, stop)");
  EXPECT_EQ(kCheckLabels.back(), "interactive PTY shell uses the venv");
}

}  // namespace
}  // namespace orvane::selftest
