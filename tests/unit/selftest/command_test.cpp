// The self-test's shell commands: environment, limit, stream order and the
// rule that a stream of invalid UTF-8 contributes nothing.
#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "selftest/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/environment.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Runs short shell lines through run_command in a temporary workspace and compares the success
// flag and the one text that both streams are merged into. Each test gets a new fixture, so it can
// change the student's variables or the process environment before the call and then read from the
// command's echo what reached the shell. Where a sandbox changes HOME, stream order or what
// survives a kill, the expected value is chosen from runtime::sandbox_support().form. Timed tests
// also measure the call itself, to show that the limit ended it and not the command.
class SelfTestCommand : public ::testing::Test {
 protected:
  test_support::TempEnvironment folders{{"workspace"}};
  // PATH has to come from here: base_env() leaves it out, and cat, sleep and the like are found
  // through it.
  process::Environment student{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"STUDENT_VALUE", "from student"}};
};

TEST_F(SelfTestCommand, OutcomeFollowsTheExitStatusAndStreams) {
  struct Case {
    std::string name;
    std::string line;
    bool success;
    std::string output;
  };
  // The texts are joined by which stream ended first, not by which was written first. Closing
  // stderr with exec 2>&- and sleeping 0.3 s before writing to stdout gives "errout"; the mirrored
  // case gives "outerr". A stream with invalid bytes is dropped whole: printf 'a\377' loses its
  // valid "a" too, and stderr's "fine\n" is what remains. The doubled backslashes leave the octal
  // escapes for the shell's printf to turn into bytes.
  const std::vector<Case> cases = {
      {"status 0 with output", "echo hello", true, "hello\n"},
      {"status 3", "echo partial; exit 3", false, "partial\n"},
      {"killed by a signal", "kill -9 $$", false, ""},
      {"runs in the workspace", "pwd", true, folders.workspace.string() + "\n"},
      {"stdin reads nothing", "cat; echo end", true, "end\n"},
      {"invalid UTF-8 on stderr still passes and adds nothing", "printf '\\377\\376' >&2; echo ok", true, "ok\n"},
      {"invalid UTF-8 on stdout adds nothing", "printf 'a\\377'; echo fine >&2", true, "fine\n"},
      {"stderr that ended first leads",
       "printf err >&2; exec 2>&-; sleep 0.3; printf out", true, "errout"},
      {"stdout that ended first leads",
       "printf out; exec 1>&-; sleep 0.3; printf err >&2", true, "outerr"},
  };
  // In a sandbox both streams end together, with the sandbox: either may lead.
  const bool sandboxed = runtime::sandbox_support().form == runtime::SandboxForm::namespaces;
  for (const Case& c : cases) {
    const CommandOutcome outcome = run_command(c.line, folders.workspace, student, seconds(30));
    EXPECT_EQ(outcome.success, c.success) << c.name << ": " << outcome.output;
    // The looser comparison is picked by the ending of the case name, so a new case about stream
    // order needs the same ending, or it is compared exactly in a sandbox too.
    if (sandboxed && c.name.ends_with("ended first leads")) {
      EXPECT_TRUE(outcome.output == "errout" || outcome.output == "outerr") << c.name << ": " << outcome.output;
    } else {
      EXPECT_EQ(outcome.output, c.output) << c.name;
    }
  }
}

TEST_F(SelfTestCommand, EnvironmentIsTheBaseTheStudentsAndCi) {
  folders.environment.set("HOME", "/home/example");
  folders.environment.set("LANG", "C.UTF-8");
  // A name that is not among the base variables, so ${ORVANE_SELFTEST_LEAK-unset} must print
  // "unset". That form falls back when a variable is absent, not when it is empty, which tells a
  // removed variable from a blanked one.
  folders.environment.set("ORVANE_SELFTEST_LEAK", "inherited");
  // The run sets CI to 1 itself; starting from 0 shows that the inherited value does not win.
  folders.environment.set("CI", "0");
  // Clashes with the HOME set above. Outside a sandbox the student's value replaces the base one;
  // inside, neither of the two is seen.
  student.emplace_back("HOME", "/student/home");
  const CommandOutcome outcome = run_command(
      "echo \"$HOME|$LANG|$STUDENT_VALUE|$CI|${ORVANE_SELFTEST_LEAK-unset}|$PATH\"", folders.workspace, student,
      seconds(30));
  ASSERT_TRUE(outcome.success) << outcome.output;
  // In the sandbox HOME is the folder's own there.
  const std::string home = runtime::sandbox_support().form == runtime::SandboxForm::namespaces
                               ? runtime::activity_home(folders.workspace).string()
                               : "/student/home";
  EXPECT_EQ(outcome.output, home + "|C.UTF-8|from student|1|unset|/usr/bin:/bin:/usr/sbin:/sbin\n");
}

TEST_F(SelfTestCommand, BaseEnvKeepsOnlyNamedValidVariablesInOrder) {
  // The machine running the tests has some of these set already; without clearing them first the
  // exact comparison below would depend on that machine.
  for (std::string_view name : kBaseVariables) folders.environment.unset(std::string(name));
  folders.environment.set("SHELL", "/bin/zsh");
  folders.environment.set("HOME", "/h");
  // The byte 0xFF cannot occur in UTF-8, so this value must be missing from the result. PATH below
  // has a valid value and must be missing as well.
  folders.environment.set("USER", "bad\xff");
  folders.environment.set("PATH", "/somewhere");
  // SHELL was set before HOME, yet HOME is expected first: the order does not follow the order of
  // setting.
  const process::Environment expected = {{"HOME", "/h"}, {"SHELL", "/bin/zsh"}};
  EXPECT_EQ(base_env(), expected);
}

TEST_F(SelfTestCommand, CertificateAndProxySettingsReachTheCommands) {
  // What a network with an inspecting proxy needs, in the names that Node.js,
  // pip, OpenSSL and the proxy-aware tools read.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"NODE_EXTRA_CA_CERTS", "/ca/proxy.pem"}, {"SSL_CERT_FILE", "/ca/bundle.pem"},
      {"SSL_CERT_DIR", "/ca/certs"},            {"REQUESTS_CA_BUNDLE", "/ca/requests.pem"},
      {"PIP_CERT", "/ca/pip.pem"},              {"http_proxy", "http://127.0.0.1:3128"},
      {"https_proxy", "http://127.0.0.1:3129"}, {"no_proxy", "localhost,127.0.0.1"},
      {"all_proxy", "socks5://127.0.0.1:1080"}, {"HTTP_PROXY", "http://127.0.0.1:4128"},
      {"HTTPS_PROXY", "http://127.0.0.1:4129"}, {"NO_PROXY", "localhost"},
      {"ALL_PROXY", "socks5://127.0.0.1:2080"},
  };
  std::string line = "echo \"";
  std::string expected;
  for (const auto& [name, value] : settings) {
    folders.environment.set(name, value);
    // Adds a piece such as ${PIP_CERT-unset}| to the echo line. A variable that got lost shows as
    // "unset" in its own place, and since the lower-case and upper-case proxy names carry
    // different values, a mix-up of the two shows as well.
    line += "${" + name + "-unset}|";
    expected += value + "|";
  }
  const CommandOutcome outcome = run_command(line + "\"", folders.workspace, student, seconds(30));
  ASSERT_TRUE(outcome.success) << outcome.output;
  EXPECT_EQ(outcome.output, expected + "\n");
}

TEST_F(SelfTestCommand, OverTheLimitTheShellIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  // exec puts sleep in the place of the shell, so the kill hits the process that holds the pipes.
  // They close at once and "started" is still collected, after the timeout line.
  const CommandOutcome outcome = run_command("echo started; exec sleep 30", folders.workspace, student, seconds(1));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.output, "TIMEOUT after 1s\nstarted\n");
  // Far below the 30 s of the sleep, so passing means the call did not wait for it, with room left
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(15));
}

TEST_F(SelfTestCommand, ACommandEndingWithinTheLimitIsNoTimeout) {
  const CommandOutcome outcome = run_command("sleep 0.2; echo done", folders.workspace, student, seconds(1));
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.output, "done\n");
}

TEST_F(SelfTestCommand, AGrandchildHoldingThePipesCannotHoldTheRun) {
  // The shell is killed, its sleeping child keeps both pipes open: the two
  // bounded waits give the texts up. In a sandbox the child ends with the
  // shell, and what it had written arrives.
  const auto start = std::chrono::steady_clock::now();
  // The trailing echo keeps the shell alive as the parent of sleep. With sleep as the last command
  // some shells would replace themselves with it, and no grandchild would be left to hold the
  // pipes.
  const CommandOutcome outcome =
      run_command("echo before; sleep 30; echo never", folders.workspace, student, seconds(1));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.output, runtime::sandbox_support().form == runtime::SandboxForm::namespaces
                                ? "TIMEOUT after 1s\nbefore\n"
                                : "TIMEOUT after 1s\n");
  // Wider than the bound of the plain timeout test, because the waits for the two streams add to
  // the limit, but still short of the 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(20));
}

TEST_F(SelfTestCommand, AMissingWorkspaceIsASpawnFailure) {
  // Nothing creates this folder. The failure is reported as output text, with the system's wording
  // and no newline at the end, so callers need no separate error path.
  const CommandOutcome outcome = run_command("echo hi", folders.root / "missing", student, seconds(5));
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.output, "spawn failed: No such file or directory");
}

}  // namespace
}  // namespace orvane::selftest
