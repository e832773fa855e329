// orvane-cmd diagnostics as a child process, with the stand-in server.
#include <string>

#include "support/orvane_cmd.h"
#include "support/typescript_project.h"

namespace orvane::tsdiag_test {
namespace {

TEST(OrvaneCmdDiagnostics, PrintsTheReportOfAFile) {
  TempProject project;
  const json bad = {{"category", "error"}, {"code", 2322}, {"start", {{"line", 1}, {"offset", 7}}}, {"text", "wrong"}};
  project.use_standin({{"diagnostics", {{"a.ts", json::array({bad})}}}});
  project.write("a.ts", "1");
  project.write("b.ts", "1");
  const std::string dir = project.folder().string();
  const std::string runtimes = project.runtimes().string();
  const auto run = ::test_support::run_orvane_cmd({"diagnostics", "--dir", dir, "--runtimes", runtimes, "--file", "a.ts",
                                                   "diagnostics", "--dir", dir, "--runtimes", runtimes, "--file", "b.ts",
                                                   "--file", "missing.ts"});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], R"({"report":"<diagnostics file=\"a.ts\">\nERROR [1:7] wrong (TS2322)\n</diagnostics>\n"})");
  // Without errors the report is null, not an empty string. The file that does not exist changes
  // neither this nor the exit code.
  EXPECT_EQ(run.lines[1], R"({"report":null})");
  EXPECT_EQ(project.standin_pids().size(), 1u) << "one server for the whole run";

  // Leaving out `--file` is wrong usage, so the run ends with 2 and the reason goes to the error
  // text.
  const auto usage = ::test_support::run_orvane_cmd({"diagnostics", "--dir", dir, "--runtimes", runtimes});
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.error_text.find("diagnostics: --file is missing"), std::string::npos) << usage.error_text;
}

}  // namespace
}  // namespace orvane::tsdiag_test
