// How long a student command lives: until it ends, is stopped, or the
// program ends, never as long as the thread that started it. The terminal's
// shell and the TypeScript language server are started from pool workers,
// which end after 20 s idle; each is played through orvane-cmd, left idle
// past two such periods, and then the program is killed outright. With
// Landlock alone, orvane-confine ends what a command started. The terminal
// prepares the tests' tiny runtime: the bundled one would be unpacked and
// given a venv with pip in the fresh data folder first, tens of seconds on a
// loaded machine before the shell even starts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "support/files.h"
#include "support/locks.h"
#include "support/orvane_cmd.h"
#include "support/poll.h"
#include "support/process_ids.h"
#include "support/runtime_archive.h"
#include "support/typescript_project.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane::sandbox_lifetime_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";

bool running(pid_t pid) { return pid != test_support::kNoProcess && ::kill(pid, 0) == 0; }

// Our id of the process whose id a script wrote to `file`, once written.
pid_t written_process(const fs::path& file) {
  pid_t pid = test_support::kNoProcess;
  test_support::wait_until(
      [&] {
        std::string text = test_support::read_whole(file);
        if (text.find('\n') == std::string::npos) return false;
        pid = test_support::process_id(text.substr(0, text.find('\n')));
        return pid != test_support::kNoProcess;
      },
      60s);
  return pid;
}

struct Form {
  const char* name;
  bool landlock_alone;
};

class Lifetime : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    const fs::path resources = project.root() / "resources";
    test_support::write_resources(resources, test_support::fixture_runtime_entries(),
                                  test_support::fixture_manifest("rt-lifetime"));
    project.env.environment.set("ORVANE_RESOURCES_DIR", resources.string());
    if (GetParam().landlock_alone) {
      project.env.environment.set("ORVANE_BWRAP", (project.root() / "no-bwrap").string());
    } else if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces) {
      GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
    }
  }
  tsdiag_test::TempProject project;  // workspace/p/a, node from PATH
};

TEST_P(Lifetime, TheTerminalAndTheLanguageServerOutliveIdleWorkersAndEndWithTheProgram) {
  project.use_standin({{"diagnostics", json::object()}});
  const std::string folder = project.folder().string();
  process::Command command;
  command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd",
                  "--events", (project.root() / "events.jsonl").string(),
                  "call", "pty_spawn", json{{"cols", 80}, {"rows", 24}, {"workspace", folder}}.dump(),
                  "wait-event", "pty-output", "orvane",
                  "call", "pty_write",
                  json{{"id", 1}, {"data", std::string("echo ") + test_support::kOwnId + " > shell.pid\r"}}.dump(),
                  "tool", "write_file", R"({"path":"a.ts","content":"let a = 1;\n"})",
                  "--dir", folder, "--runtime", project.runtimes().string(),
                  "hold", "300"};
  command.stdout_mode = process::Stdio::null;
  test_support::StallCheck stalls;
  auto program = stalls.spawn(command, {command.argv.begin() + 1, command.argv.end()});
  ASSERT_TRUE(program) << program.error();

  const pid_t shell = written_process(project.folder() / "shell.pid");
  const pid_t server = written_process(project.folder() / "standin.pids");
  ASSERT_TRUE(running(shell)) << "the terminal's shell started";
  ASSERT_TRUE(running(server)) << "the language server started";

  // The workers that started them end after 20 s without work: past two
  // such periods both still run.
  const auto idle_until = std::chrono::steady_clock::now() + 45s;
  while (std::chrono::steady_clock::now() < idle_until) {
    ASSERT_TRUE(running(shell)) << "the terminal's shell ended by itself";
    ASSERT_TRUE(running(server)) << "the language server ended by itself";
    std::this_thread::sleep_for(500ms);
  }

  ::kill(program->pid(), SIGKILL);
  ASSERT_TRUE(program->wait().has_value());
  EXPECT_TRUE(test_support::wait_until([&] { return !running(shell) && !running(server); }, 10s))
      << "shell " << running(shell) << ", server " << running(server);
}

// With Landlock alone orvane-confine stays as the command's parent: the
// command ends as it would have, what it left running ends with it, and
// when whoever started it ends, everything it started ends too.
TEST_P(Lifetime, WhatACommandStartedEndsWithTheCommandOrItsStarter) {
  const runtime::SandboxSupport support =
      GetParam().landlock_alone ? runtime::find_sandbox() : runtime::sandbox_support();
  const fs::path folder = project.folder();
  auto student = [&](const std::string& line) {
    process::Command command;
    command.argv = runtime::student_argv({"/bin/sh", "-c", line}, folder, kNoRuntime, {}, support);
    command.cwd = folder.string();
    command.stdout_mode = process::Stdio::null;
    command.stderr_mode = process::Stdio::null;
    return command;
  };

  struct Ending {
    const char* name;
    std::string line;
    int code;
    int signal;
  };
  const Ending endings[] = {
      {"an exit code", "exit 3", 3, 0},
      {"a signal of its own", "kill -TERM $$", GetParam().landlock_alone ? -1 : 128 + SIGTERM,
       GetParam().landlock_alone ? SIGTERM : 0},
  };
  for (const auto& ending : endings) {
    auto child = process::spawn(student(ending.line));
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->code, ending.code) << ending.name;
    EXPECT_EQ(status->signal, ending.signal) << ending.name;
  }

  // A program left running in a session of its own, the command gone: it
  // ends once its input closes.
  const fs::path left = folder / "left.lock";
  process::Command leaving = student("setsid flock " + left.string() + " sleep 300 & read line; exit 0");
  leaving.stdin_mode = process::Stdio::pipe;
  auto child = process::spawn(leaving);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(test_support::lock_taken(left));
  child->take_stdin().reset();
  ASSERT_TRUE(child->wait().has_value());
  child->release();
  EXPECT_TRUE(test_support::lock_released(left)) << "what the command left running ended with it";

  // The process that started the command is killed outright; a daemon the
  // command made and the command itself end with it.
  const fs::path daemon = folder / "daemon.lock";
  const fs::path own = folder / "command.lock";
  process::Command starter;
  starter.argv = {"/bin/sh", "-c", "\"$@\" & wait", "starter"};
  for (const std::string& word :
       student("setsid flock " + daemon.string() + " sleep 300 & exec flock " + own.string() + " sleep 300").argv)
    starter.argv.push_back(word);
  starter.cwd = folder.string();
  starter.stdout_mode = process::Stdio::null;
  starter.stderr_mode = process::Stdio::null;
  auto started = process::spawn(starter);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(test_support::lock_taken(daemon));
  ASSERT_TRUE(test_support::lock_taken(own));
  ::kill(started->pid(), SIGKILL);  // the starter alone, not its group
  ASSERT_TRUE(started->wait().has_value());
  started->release();
  EXPECT_TRUE(test_support::lock_released(own)) << "the command ended with its starter";
  EXPECT_TRUE(test_support::lock_released(daemon)) << "its daemon ended with its starter";
}

INSTANTIATE_TEST_SUITE_P(Forms, Lifetime,
                         ::testing::Values(Form{"Sandbox", false}, Form{"LandlockAlone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::sandbox_lifetime_test
