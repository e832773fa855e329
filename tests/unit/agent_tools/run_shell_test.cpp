// The agent's shell runner: texts, limits, cancel, drain, environment and
// the registration of the running command's group.
#include "agent/tools/run_shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/locks.h"
#include "util/text.h"
#include "util/proc.h"
#include "util/process.h"

namespace orvane {
namespace {

const std::filesystem::path kNoRuntime = "/tmp/orvane-no-runtime";

// Every registration call, in order.
struct Registrations {
  std::mutex mutex;
  std::vector<std::optional<pid_t>> calls;
  agent::RunningHook hook() {
    return [this](std::optional<pid_t> group) {
      std::lock_guard lock(mutex);
      calls.push_back(group);
    };
  }
};

agent::ToolResult run(const std::string& line, std::uint64_t seconds = 20, agent::CancelPoll cancelled = {},
                      agent::RunningHook running = {}) {
  return agent::run_shell(line, seconds, "/tmp", kNoRuntime, cancelled ? cancelled : [] { return false; },
                          running ? running : [](std::optional<pid_t>) {});
}

// Whether a process of the group still runs (zombies waiting for their
// reaper do not count), polled for a bounded time for a killed group to go.
bool group_running(pid_t group) {
  for (const pid_t pid : proc::all_processes()) {
    const auto relations = proc::relations_of(pid);
    if (relations && relations->group == group && proc::living(pid)) return true;
  }
  return false;
}

bool group_gone(pid_t group) {
  for (int i = 0; i < 100; ++i) {
    if (!group_running(group)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(RunShell, Texts) {
  struct Case {
    const char* name;
    std::string line;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"blank line", "   ", false, "command is required"},
      {"empty line", "", false, "command is required"},
      {"nothing printed", "true", true, "$ true\n(no output)\n[exit code 0]"},
      {"exit code 3", "echo out; exit 3", false, "$ echo out; exit 3\nout\n[exit code 3]"},
      {"crlf line ends", "printf 'a\\r\\nb\\r\\n'", true, "$ printf 'a\\r\\nb\\r\\n'\na\nb\n[exit code 0]"},
      {"only blank lines", "printf '\\n \\n\\n'", true, "$ printf '\\n \\n\\n'\n(no output)\n[exit code 0]"},
      {"leading blanks kept", "printf '  x\\n\\n'", true, "$ printf '  x\\n\\n'\n  x\n[exit code 0]"},
      {"line kept as given", "  echo hi  ", true, "$   echo hi  \nhi\n[exit code 0]"},
      {"invalid UTF-8", "printf 'a\\377b'", true, "$ printf 'a\\377b'\na\uFFFDb\n[exit code 0]"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.line);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_FALSE(result.image) << c.name;
  }
}

// A command killed from outside (its process, as another program would
// see it) ends with "[ended]".
TEST(RunShell, KilledFromOutsideEnds) {
  const auto result = run("echo started; sleep 60", 60, {}, [](std::optional<pid_t> group) {
    if (group) std::thread([pid = *group] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::kill(pid, SIGKILL);
    }).detach();
  });
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.ends_with("\n[ended]")) << result.text;
}

// The two pipes are read by two threads, so lines written back to back on
// stdout and stderr may arrive in either order; both must be in the answer.
TEST(RunShell, StderrAndStdoutTogether) {
  const auto result = run("echo one; echo two >&2");
  EXPECT_TRUE(result.ok);
  const std::string head = "$ echo one; echo two >&2\n";
  const std::string tail = "\n[exit code 0]";
  EXPECT_TRUE(result.text == head + "one\ntwo" + tail || result.text == head + "two\none" + tail) << result.text;
}

TEST(RunShell, StartFailureAnswersOnlyTheErrorAndRegistersNothing) {
  Registrations registrations;
  const auto result = agent::run_shell("true", 5, "/tmp/orvane-no-such-folder/x", kNoRuntime, [] { return false; },
                                       registrations.hook());
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.starts_with("could not start the shell: ")) << result.text;
  EXPECT_TRUE(registrations.calls.empty());
}

TEST(RunShell, TimeOutKillsTheWholeGroup) {
  Registrations registrations;
  const auto result = run("sleep 30 & sleep 30", 1, {}, registrations.hook());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "$ sleep 30 & sleep 30\n(no output)\n[timed out after 1s and was stopped \u2014 "
                         "everything it started has ended; the app's server is the preview's development "
                         "server, which runs on its own]");
  ASSERT_EQ(registrations.calls.size(), 2u);
  ASSERT_TRUE(registrations.calls[0]);
  EXPECT_FALSE(registrations.calls[1]);
  EXPECT_TRUE(group_gone(*registrations.calls[0])) << "both sleeps are gone";
}

TEST(RunShell, CancelStopsTheCommand) {
  // Cancelled once the command has printed, however slowly a busy machine
  // starts it.
  char folder[] = "/tmp/orvane-cancel-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::filesystem::path marker = std::filesystem::path(folder) / "printed";
  Registrations registrations;
  const std::string line = "echo started; : > " + marker.string() + "; sleep 30";
  const auto result = run(line, 60, [&] { return std::filesystem::exists(marker); }, registrations.hook());
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "$ " + line + "\nstarted\n[stopped by the student]");
  ASSERT_TRUE(registrations.calls.at(0));
  EXPECT_TRUE(group_gone(*registrations.calls[0]));
}

// A cancel that ends the command before the runner looks at the cancel: the
// command is seen ended first, with the 128 + signal its sandbox or watch
// passes on, and still counts as stopped by the student. The command is
// ended as a cancel ends it (its watch asked first) once it has printed, and
// the cancel is answered only once the command has been reaped, so the
// runner always sees the end first.
TEST(RunShell, ACancelSeenAfterTheCommandEndedIsAStop) {
  char folder[] = "/tmp/orvane-cancel-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::filesystem::path marker = std::filesystem::path(folder) / "printed";
  std::atomic<pid_t> leader{0};
  std::atomic<bool> cancelling{false};
  std::thread canceller;
  const auto cancelled = [&] { return cancelling.load() && ::kill(leader.load(), 0) != 0; };
  const std::string line = "echo started; : > " + marker.string() + "; sleep 30";
  const auto result = run(line, 60, cancelled, [&](std::optional<pid_t> group) {
    if (!group) return;
    leader = *group;
    canceller = std::thread([&, group = *group] {
      for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancelling = true;
      process::end(group);
    });
  });
  if (canceller.joinable()) canceller.join();
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "$ " + line + "\nstarted\n[stopped by the student]");
}

// Whether process `pid` still runs (a zombie does not count), polled for a
// bounded time for a killed one to go.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (!proc::living(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A process that left the command's group and session (setsid, then a
// parent that exited) is ended with the rest on time-out and on cancel.
TEST(RunShell, TimeOutAndCancelReachProcessesThatLeftTheGroup) {
  struct Case {
    const char* name;
    std::string line;  // the detached process holds the lock `held` and then writes the file `started`
    bool cancel;
  };
  const std::string detached = "exec flock held sh -c \\\"echo > started; exec sleep 300\\\"";
  const Case cases[] = {
      {"setsid in the foreground, time-out", "setsid flock held sh -c 'echo > started; exec sleep 300'", false},
      {"setsid in the foreground, cancel", "setsid flock held sh -c 'echo > started; exec sleep 300'", true},
      {"a new session whose parent exited, time-out",
       "setsid sh -c \"sh -c '" + detached + "' &\"; sleep 300", false},
  };
  for (const Case& c : cases) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("orvane-setsid-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
      for (int i = 0; i < 200 && !std::filesystem::exists(folder / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (c.cancel) cancelled = true;
    });
    const auto result = agent::run_shell(c.line, c.cancel ? 60 : 2, folder, kNoRuntime,
                                         [&] { return cancelled.load(); }, [](std::optional<pid_t>) {});
    canceller.join();
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_TRUE(result.text.ends_with(c.cancel ? "[stopped by the student]" : "which runs on its own]"))
        << c.name << ": " << result.text;
    ASSERT_TRUE(std::filesystem::exists(folder / "started")) << c.name << ": " << result.text;
    EXPECT_TRUE(test_support::lock_released(folder / "held")) << c.name;
    std::filesystem::remove_all(folder);
  }
}

// A background program holding the pipes does not hold the answer back, and
// ends with its command in either form (the sandbox dies with its command;
// with Landlock alone orvane-confine's watch ends it).
TEST(RunShell, ABackgroundProgramHoldingThePipesDoesNotBlockTheAnswer) {
  Registrations registrations;
  const auto result = run("sleep 20 & echo quick", 60, {}, registrations.hook());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "$ sleep 20 & echo quick\nquick\n[exit code 0]");
  ASSERT_TRUE(registrations.calls.at(0));
  const pid_t group = *registrations.calls[0];
  EXPECT_TRUE(group_gone(group)) << "the background sleep ended with its command";
  ::kill(-group, SIGKILL);
}

TEST(RunShell, StudentEnvironmentWithTheNonInteractiveSwitches) {
  ::setenv("NODE_OPTIONS", "--inspect", 1);
  ::setenv("PYTHONPATH", "/elsewhere", 1);
  ::setenv("CI", "0", 1);
  ::setenv("npm_config_yes", "false", 1);
  const auto result = run("env");
  ::unsetenv("NODE_OPTIONS");
  ::unsetenv("PYTHONPATH");
  ::unsetenv("CI");
  ::unsetenv("npm_config_yes");
  ASSERT_TRUE(result.ok) << result.text;
  const std::string lines = "\n" + result.text + "\n";
  for (const char* wanted : {"\nCI=1\n", "\nnpm_config_yes=true\n", "\nPIP_NO_INPUT=1\n", "\nPYTHONUNBUFFERED=1\n",
                             "\nGIT_TERMINAL_PROMPT=0\n"}) {
    EXPECT_NE(lines.find(wanted), std::string::npos) << wanted;
  }
  EXPECT_EQ(lines.find("\nNODE_OPTIONS="), std::string::npos);
  EXPECT_EQ(lines.find("\nPYTHONPATH="), std::string::npos);
  EXPECT_NE(lines.find("\nPATH=/tmp/.venv/bin:"), std::string::npos) << "the folder's venv leads PATH";
}

TEST(RunShell, EndlessOutputKeepsItsHeadAndTailWhilePipesAreDrained) {
  // 12 MiB of numbered lines: more than the kept head and tail together.
  const std::string line = "seq 1 1500000 | awk '{printf \"%07d\\n\", $1}'";
  const auto result = run(line, 120);
  ASSERT_TRUE(result.ok) << result.text.substr(0, 200);
  EXPECT_TRUE(result.text.starts_with("$ " + line + "\n0000001\n0000002\n"));
  EXPECT_TRUE(result.text.ends_with("1499999\n1500000\n[exit code 0]"));
  const std::size_t marker = result.text.find("\n[\u2026 ");
  ASSERT_NE(marker, std::string::npos);
  const std::size_t marker_end = result.text.find(" bytes of output left out here \u2026]\n", marker);
  ASSERT_NE(marker_end, std::string::npos);
  const std::uint64_t left_out = std::stoull(result.text.substr(marker + 6, marker_end - marker - 6));
  EXPECT_EQ(left_out, 1500000u * 8 - agent::kShellHeadBytes - agent::kShellTailBytes);
  EXPECT_LT(result.text.size(), agent::kShellHeadBytes + agent::kShellTailBytes + 1000);
}

}  // namespace
}  // namespace orvane
