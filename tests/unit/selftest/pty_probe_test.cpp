// The terminal check on a real pseudo-terminal and the student's zsh, with a
// stand-in runtime root and venv.
#include "selftest/pty_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/environment.h"
#include "support/files.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;

// Each test runs pty_probe against a runtime root of empty folders and a workspace whose
// .venv/bin/python is either a small shell script or absent. The verdict then depends on which
// python the shell finds and what it prints, and the detail on how the terminal's output is
// cleaned and cut.
class SelfTestPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so machines without zsh report a skip
    // instead of a failure.
    if (!fs::exists("/bin/zsh")) GTEST_SKIP() << "the student's shell, zsh, is not installed";
    for (const char* folder : {"python/bin", "node/bin", "uv"}) fs::create_directories(root / folder);
  }
  // The script ignores its arguments, so the probe's -c 'print(6*7)' has no effect on it; the body
  // has to print 42 by itself.
  void venv_python(const std::string& script) {
    test_support::write_text(workspace / ".venv" / "bin" / "python", "#!/bin/sh\n" + script);
    // Without the execute permission the shell could not run the script as a command.
    fs::permissions(workspace / ".venv" / "bin" / "python", fs::perms::owner_all);
  }
  // Must stay ahead of root and workspace: members are initialised in the order they are declared,
  // and both read from this one.
  test_support::TempEnvironment folders{{"workspace"}};
  fs::path root = folders.root / "runtimes";
  fs::path workspace = folders.workspace;
};

TEST_F(SelfTestPty, TheVenvPythonAnswersTheProbe) {
  venv_python("echo $((6*7))\n");
  const Verdict verdict = pty_probe(root, workspace);
  EXPECT_TRUE(verdict.passed) << verdict.detail;
  EXPECT_NE(verdict.detail.find("PROBE_DONE"), std::string::npos) << verdict.detail;
  EXPECT_NE(verdict.detail.find((workspace / ".venv" / "bin" / "python").string()), std::string::npos)
      << verdict.detail;
}

TEST_F(SelfTestPty, TheDetailIsWhatTheTerminalShowed) {
  // zsh colours the prompt, switches modes and redraws the line it echoes.
  venv_python("echo $((6*7))\n");
  const Verdict verdict = pty_probe(root, workspace);
  EXPECT_TRUE(verdict.passed) << verdict.detail;
  EXPECT_EQ(verdict.detail.find('\x1b'), std::string::npos) << verdict.detail;
  EXPECT_EQ(verdict.detail.find('\r'), std::string::npos) << verdict.detail;
  // The leading blank is the one between the prompt character and the command, and the line feed
  // at the end shows that the echoed line is whole.
  const std::string probe = " command -v python; python -c 'print(6*7)'; echo PROBE_DONE; exit\n";
  // zsh ends this prompt with % for an ordinary user and # for root, so either is accepted.
  const bool prompt_then_probe = verdict.detail.find("orvane workspace %" + probe) != std::string::npos ||
                                 verdict.detail.find("orvane workspace #" + probe) != std::string::npos;
  EXPECT_TRUE(prompt_then_probe) << verdict.detail;
}

TEST_F(SelfTestPty, APythonThatIsNotTheVenvsFails) {
  // No venv Python: whatever answers (or nothing) is not the venv's.
  const Verdict verdict = pty_probe(root, workspace);
  EXPECT_FALSE(verdict.passed) << verdict.detail;
}

// The script prints 30 numbered lines and then 42, far more than the detail may hold, and the
// verdict still has to pass.
TEST_F(SelfTestPty, ADetailIsAtMostEightLines) {
  venv_python("i=0; while [ $i -lt 30 ]; do echo line $i; i=$((i+1)); done; echo 42\n");
  const Verdict verdict = pty_probe(root, workspace);
  EXPECT_TRUE(verdict.passed) << verdict.detail;
  // Seven line feeds separate eight lines.
  EXPECT_LE(std::count(verdict.detail.begin(), verdict.detail.end(), '\n'), 7) << verdict.detail;
}

}  // namespace
}  // namespace orvane::selftest
