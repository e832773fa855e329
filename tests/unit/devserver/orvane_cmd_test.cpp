// orvane-cmd as a real child process driving development servers: until,
// hold, the exit at its end, and what a killed orvane-cmd leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include "support/orvane_cmd.h"
#include "util/socket.h"
#include "support.h"

namespace orvane::devserver {
namespace {

using namespace testing;
using std::chrono::seconds;

// The tests run orvane-cmd in two ways. run_orvane_cmd waits for its end and hands back the exit
// code, output lines and error text; start_cmd returns the live child, for tests that send it a
// signal. Either way the outcome is judged from outside, by the project's files and by which
// processes are still alive.
class DevOrvaneCmd : public ::testing::Test {
 protected:
  // When orvane-cmd is killed, the processes it leaves behind become children of this one and can
  // be reaped here.
  void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  // orvane-cmd started in the background with `words`.
  process::Child start_cmd(const std::vector<std::string>& words) {
    return test_support::start_orvane_cmd(words, stalls);
  }

  // Declared before stalls, so it is destroyed after it.
  CommandFixture fixture;
  test_support::StallCheck stalls;  // dropped after the test's runs
};

// Built through the JSON library, so special characters in the path are escaped.
std::string arguments(const fs::path& dir) { return json{{"dir", dir.string()}}.dump(); }

TEST_F(DevOrvaneCmd, UntilRunningThenTheEndStopsTheServer) {
  const fs::path dir = fixture.project("u", kServerPrintingUrl);
  const fs::path events = fixture.folders.root / "events.jsonl";
  auto run = test_support::run_orvane_cmd(
      {"--events", events.string(), "until", "dev_ensure", arguments(dir), "status", "running", "--timeout", "60"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u) << run.error_text;
  auto answer = json::parse(run.lines[0]);
  const int port = port_in_log(read_whole(dir / ".orvane" / "dev.log"));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(answer["status"], "running");
  EXPECT_EQ(answer["url"], url);

  // The end of orvane-cmd stopped the server.
  EXPECT_FALSE(fs::exists(dir / ".orvane" / "dev-url"));
  // The address file is gone when orvane-cmd has ended, but the server may still answer for a
  // moment, so the port is probed until it is silent.
  EXPECT_TRUE(wait_until([&] { return !socket::probe(url); }, seconds(20)));
  const auto lines = lines_of(read_whole(events));
  ASSERT_FALSE(lines.empty());
  // Every event carries only the folder and never the state itself, so all lines are identical.
  for (const auto& line : lines)
    EXPECT_EQ(line, R"({"event":"dev-state","payload":)" + json(dir.string()).dump() + "}");
}

TEST_F(DevOrvaneCmd, UntilGivesUpWithTheLastAnswer) {
  // The script never listens on its port, so the status cannot get past starting, and until has to
  // run into its one-second limit.
  const fs::path dir = fixture.project("t", "exec sleep 300\n");
  auto run = test_support::run_orvane_cmd({"until", "dev_ensure", arguments(dir), "status", "running", "--timeout", "1"});
  EXPECT_EQ(run.code, 1);
  // A timeout prints two lines, the error and then the last answer, which are told apart here by
  // their order.
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "ERR: until dev_ensure: timed out");
  EXPECT_EQ(json::parse(run.lines[1])["status"], "starting");
}

TEST_F(DevOrvaneCmd, UsageErrorsOfHoldAndUntil) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"hold"}, "hold: SECONDS is missing"},
      {{"hold", "soon"}, "hold: SECONDS must be a number of seconds, found soon"},
      {{"until", "dev_ensure", "{}", "status"}, "until dev_ensure: the value is missing"},
      {{"until", "dev_ensure", "{}", "status", "running", "--timeout", "-1"},
       "until: --timeout must be a number of seconds, found -1"},
  };
  for (const auto& c : cases) {
    auto run = test_support::run_orvane_cmd(c.words);
    EXPECT_EQ(run.code, 2) << c.error;
    // The newline is part of the comparison: the message must fill the whole first line, while
    // more text may follow it.
    EXPECT_TRUE(run.error_text.starts_with("orvane-cmd: " + c.error + "\n")) << run.error_text;
  }
}

TEST_F(DevOrvaneCmd, SigtermEndsHoldAndTheRunEndsAsUsual) {
  const fs::path dir = fixture.project("h", std::string("echo \"$$ $(readlink /proc/$$/ns/pid)\" >> runs\n") + kServerPrintingUrl);
  process::Child cmd = start_cmd({"call", "dev_ensure", arguments(dir), "hold", "300"});
  // The script writes its pid before it serves, so once the address file exists the runs file has
  // an entry, and reading index 0 below is valid.
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / ".orvane" / "dev-url"); }));
  ::kill(cmd.pid(), SIGTERM);
  auto ended = cmd.wait();
  ASSERT_TRUE(ended) << ended.error();
  // Code 0 means that the signal cut the hold of 300 seconds short and the normal ending followed,
  // instead of the signal killing the process.
  EXPECT_EQ(ended->code, 0);
  EXPECT_FALSE(fs::exists(dir / ".orvane" / "dev-url"));
  EXPECT_TRUE(wait_until([&] { return !alive(pids_in(dir / "runs")[0]); }, seconds(20)));
}

TEST_F(DevOrvaneCmd, KillingOrvaneCmdDuringHoldTakesTheServerGroupDown) {
  // The background sleep stands for a process the server started itself. The shell then turns into
  // a sleep of its own and keeps the pid it recorded.
  const fs::path dir = fixture.project("k", "sleep 300 &\necho \"$! $(readlink /proc/$!/ns/pid)\" >> grandchild\necho \"$$ $(readlink /proc/$$/ns/pid)\" >> runs\nexec sleep 300\n");
  process::Child cmd = start_cmd({"call", "dev_ensure", arguments(dir), "hold", "300"});
  ASSERT_TRUE(wait_until([&] { return pids_in(dir / "runs").size() == 1 && pids_in(dir / "grandchild").size() == 1; }));
  const pid_t server = pids_in(dir / "runs")[0];
  const pid_t grandchild = pids_in(dir / "grandchild")[0];
  // Makes sure the server was alive before the kill, so that its absence afterwards means
  // something. SIGKILL cannot be caught, so orvane-cmd gets no chance to stop anything itself.
  ASSERT_TRUE(alive(server));

  ::kill(cmd.pid(), SIGKILL);
  (void)cmd.wait();
  EXPECT_TRUE(wait_until([&] { return !alive(server) && !alive(grandchild); }, seconds(20)));
}

TEST_F(DevOrvaneCmd, KillingOrvaneCmdDuringTheInstallLeavesNoNpm) {
  const fs::path dir = fixture.project("i", "exec sleep 300\n");
  // Without this file the packages count as not installed, so dev_ensure has to run the install
  // script written next, which hangs.
  fs::remove(dir / "node_modules" / ".package-lock.json");
  write_text(dir / "fixture-install.sh", "echo \"$$ $(readlink /proc/$$/ns/pid)\" >> install-pids\nexec sleep 300\n");
  process::Child cmd = start_cmd({"call", "dev_ensure", arguments(dir), "hold", "300"});
  ASSERT_TRUE(wait_until([&] { return pids_in(dir / "install-pids").size() == 1; }));
  const pid_t install = pids_in(dir / "install-pids")[0];

  ::kill(cmd.pid(), SIGKILL);
  (void)cmd.wait();
  EXPECT_TRUE(wait_until([&] { return !alive(install); }, seconds(20)));
}

}  // namespace
}  // namespace orvane::devserver
