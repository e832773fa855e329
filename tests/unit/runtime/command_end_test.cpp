// Stopping a student command ends everything it started, however it
// detached, in both forms (its own sandbox, and Landlock alone with
// orvane-confine's watch as its parent): the agent's command at its end, its
// time-out and its cancel, the terminal's close, the development server's
// restart and the program's end, normal or by SIGKILL. Each case is driven
// through orvane-cmd as the program drives it, against a command that
// tries to outlive it: one that kills its parent, one that double-forks into
// a session of its own with an emptied environment, one renamed. Each program
// it leaves holds a lock on a file of the activity folder (a sandbox numbers
// its processes apart from ours), and each case ends with every such lock
// let go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <linux/sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/state.h"
#include "confine/watch.h"
#include "deploy/run.h"
#include "pty/terminal.h"
#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "runtime/venv.h"
#include "support/environment.h"
#include "support/fake_dev_npm.h"
#include "support/files.h"
#include "support/locks.h"
#include "support/orvane_cmd.h"
#include "support/poll.h"
#include "support/runtime_archive.h"
#include "util/cgroup.h"
#include "util/json.h"
#include "util/leader.h"
#include "util/landlock.h"
#include "util/fd.h"
#include "util/hang_up_grace.h"
#include "util/proc.h"
#include "util/process.h"
#include "util/rt.h"
#include "tsdiag/server.h"

namespace orvane::command_end_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";

// A program that outlives whoever started it unless someone ends it: it
// holds a lock on `lock` for five minutes, in a session of its own, its
// standard streams let go.
std::string daemon(const fs::path& lock) {
  return "setsid flock " + lock.string() + " sleep 300 </dev/null >/dev/null 2>&1";
}

// The same with an emptied environment (no mark of the command left on it)
// after a double fork, so that its parent is gone before it is looked for.
std::string double_forked(const fs::path& lock) { return "(env -i " + daemon(lock) + " &)"; }

// Shell words that wait until somebody holds a lock on `lock`: a command
// goes on only once its daemon runs.
std::string until_held(const fs::path& lock) {
  return "until ! flock -n " + lock.string() + " true; do sleep 0.05; done";
}

// Waits (bounded) until `program` ends, reaping it.
bool ended(process::Child& program) {
  auto status = program.wait_for(60s);
  return status && status->has_value();
}

// Waits until a lock on `lock` has been taken once (flock makes the file),
// generously: a terminal's first start unpacks the runtimes on a loaded
// machine.
bool taken(const fs::path& lock) {
  return test_support::wait_until([&] { return fs::exists(lock); }, 120s);
}

// Waits until nobody holds a lock on `lock`, then ends whoever still does
// (found by the descriptors /proc shows, also of a sandbox's processes), so
// that a failed case leaves nothing behind.
bool released(const fs::path& lock) {
  // Bounded well past the longest grace a case sets (15 s), on a busy
  // computer under the sanitizers: it returns as soon as the lock is free.
  const bool free = test_support::wait_until([&] { return test_support::lock_free(lock); }, 120s);
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    std::error_code unreadable;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      if (fs::read_symlink(fd.path(), gone) != lock) continue;
      const std::string name = process.path().filename().string();
      ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
      break;
    }
  }
  return free;
}

// What the terminal's shell writes once its line editor reads (it turns on
// bracketed paste): typed earlier, a line may be lost.
constexpr const char* kLineEditorReady = "[?2004h";

struct Form {
  const char* name;
  bool landlock_alone;
  // With Landlock alone: the watch makes no cgroup of its own, as where the
  // session's cgroup is not delegated to the student (a login's scope).
  bool without_cgroup = false;
};

class CommandEnd : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    // The tests' small runtimes (a terminal's venv is made at once), with
    // the development servers' stand-in npm (support/fake_dev_npm.h).
    std::vector<test_support::ArchiveEntry> entries;
    for (auto& entry : test_support::fixture_runtime_entries())
      if (entry.path != "node/bin/npm") entries.push_back(entry);
    entries.push_back({test_support::ArchiveEntry::Kind::file, "node/bin/npm", test_support::kFakeDevNpm, 0755, ""});
    test_support::write_resources(activity.root() / "resources", entries,
                                  test_support::fixture_manifest("command-end"));
    activity.env.environment.set("ORVANE_RESOURCES_DIR", (activity.root() / "resources").string());
    if (GetParam().landlock_alone) {
      activity.env.environment.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
      if (GetParam().without_cgroup) activity.env.environment.set("ORVANE_NO_CONFINE_CGROUP", "1");
    } else if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces) {
      GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
    }
  }

  // Whether a command here can signal processes outside its own
  // confinement (its watch among them): with Landlock alone below ABI 6.
  bool commands_reach_their_watch() const { return GetParam().landlock_alone && landlock::abi_version() < 6; }

  // The words of orvane-cmd that run `line` as the agent's run_command.
  std::vector<std::string> run_command(const std::string& line, int timeout_seconds) const {
    return {"tool",
            "run_command",
            json{{"command", line}, {"timeout_seconds", timeout_seconds}}.dump(),
            "--dir",
            activity.folder().string(),
            "--runtime",
            kNoRuntime.string()};
  }

  fs::path lock(const std::string& name) const { return activity.folder() / name; }

  // `line` run by sh as the agent's command is, in this case's form, its
  // output let go.
  Result<process::Child> start_command(const std::string& line) const {
    const runtime::SandboxSupport support =
        GetParam().landlock_alone ? runtime::find_sandbox() : runtime::sandbox_support();
    process::Command command;
    command.argv = runtime::student_argv({"/bin/sh", "-c", line}, activity.folder(), kNoRuntime, {}, support);
    command.cwd = activity.folder().string();
    command.stdout_mode = process::Stdio::null;
    command.stderr_mode = process::Stdio::null;
    return process::spawn(command);
  }

  test_support::TempActivity activity;  // workspace/project/a1
};

std::vector<std::string> operator+(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST_P(CommandEnd, WhatACommandStartedEndsWhenItIsStopped) {
  const fs::path held = lock("daemon.lock");
  const std::string folder = activity.folder().string();
  enum class Ending {
    while_the_program_holds,  // the program lives on: its stop alone ended it
    program_killed,           // SIGKILL to the program once the daemon runs
  };
  struct Case {
    const char* name;
    std::vector<std::string> words;
    Ending ending;
    bool kills_its_parent;  // needs commands that cannot signal outside
  };
  const std::vector<std::string> hold = {"hold", "300"};
  const Case cases[] = {
      {"a command that kills its parent, then leaves a daemon and ends",
       run_command("kill -9 $PPID; " + daemon(held) + " & " + until_held(held), 60) + hold,
       Ending::while_the_program_holds, true},
      {"a time-out, with a double-forked daemon of an emptied environment",
       run_command(double_forked(held) + "; " + until_held(held) + "; sleep 60", 10) + hold,
       Ending::while_the_program_holds, false},
      {"a time-out, with a daemon that renamed itself",
       run_command("env -i setsid bash -c 'exec -a kworker flock " + held.string() +
                       " sleep 300' </dev/null >/dev/null 2>&1 & " + until_held(held) + "; sleep 60",
                   10) +
           hold,
       Ending::while_the_program_holds, false},
      {"the terminal closed with a daemon typed in it",
       std::vector<std::string>{
           "call", "pty_spawn", json{{"cols", 80}, {"rows", 24}, {"workspace", folder}}.dump(), "wait-event",
           "pty-output", kLineEditorReady, "--timeout", "150", "call", "pty_write",
           json{{"id", 1}, {"data", daemon(held) + " & " + until_held(held) + "; echo typed-$((6*7))\r"}}.dump(),
           "wait-event", "pty-output", "typed-42", "--timeout", "150", "call", "pty_kill", json{{"id", 1}}.dump()} +
           hold,
       Ending::while_the_program_holds, false},
      {"the program killed while a command that killed its parent runs",
       run_command("kill -9 $PPID; " + double_forked(held) + "; sleep 300", 600), Ending::program_killed, true},
  };
  std::string passed_over;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kills_its_parent && commands_reach_their_watch()) {
      passed_over += std::string("; ") + c.name;
      continue;
    }
    fs::remove(held);
    test_support::StallCheck stalls;
    process::Child program = test_support::start_orvane_cmd(c.words, stalls);
    ASSERT_TRUE(program.valid());
    if (c.ending == Ending::program_killed) {
      ASSERT_TRUE(taken(held) && test_support::lock_taken(held)) << "the command started no daemon";
      ::kill(program.pid(), SIGKILL);
    }
    ASSERT_TRUE(taken(held)) << "the command started no daemon";
    EXPECT_TRUE(released(held)) << "what the command started outlived its stop";
    // A normal end of the program (SIGTERM ends its hold).
    ::kill(program.pid(), SIGTERM);
    ASSERT_TRUE(ended(program));
  }
  if (!passed_over.empty()) {
    GTEST_SKIP() << "Landlock ABI " << landlock::abi_version()
                 << " lets a command signal its watch; not tried: " << passed_over.substr(2);
  }
}

// The development server's program starts a detached one at each start
// (server.js, as a student's might); a restart ends the first run's, the
// program's normal end the second's.
TEST_P(CommandEnd, ADevelopmentServersDetachedProgramEndsWithItsRun) {
  activity.write("package.json", R"({"scripts":{"dev":"vite"}})");
  struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ::utimensat(AT_FDCWD, (activity / "package.json").c_str(), old_times, 0);
  activity.write("node_modules/.package-lock.json", "{}");
  activity.write("fixture-dev.sh",
                 "run=$(( $(cat runs 2>/dev/null || echo 0) + 1 )); echo $run > runs\n"
                 "exec /usr/bin/node server.js daemon-$run.lock\n");
  activity.write("server.js", R"(const { spawn } = require('child_process');
spawn('setsid', ['flock', process.argv[2], 'sleep', '300'], { detached: true, stdio: 'ignore' }).unref();
require('http').createServer((request, answer) => answer.end('ok')).listen(process.env.PORT, '127.0.0.1', () =>
  console.log(`http://127.0.0.1:${process.env.PORT}/`));
)");
  const std::string dir = json{{"dir", activity.folder().string()}}.dump();
  test_support::StallCheck stalls;
  process::Child program = test_support::start_orvane_cmd({"until", "dev_ensure", dir, "status", "running", "--timeout",
                                                           "60", "call", "dev_restart", dir, "until", "dev_ensure", dir,
                                                           "status", "running", "--timeout", "60", "hold", "300"},
                                                          stalls);
  ASSERT_TRUE(program.valid());
  ASSERT_TRUE(taken(lock("daemon-1.lock"))) << "the server started no program";
  EXPECT_TRUE(released(lock("daemon-1.lock"))) << "the first run's detached program outlived the restart";
  ASSERT_TRUE(taken(lock("daemon-2.lock")) && test_support::lock_taken(lock("daemon-2.lock")))
      << "the restarted server started no program";
  ::kill(program.pid(), SIGTERM);  // a normal end: its dev servers are stopped
  ASSERT_TRUE(ended(program));
  EXPECT_TRUE(released(lock("daemon-2.lock"))) << "the detached program outlived the program's end";
}

// A program that forks on however it is stopped, bounded so that a failing
// case can never fill the machine: it takes a lock on argv[1] (each process
// it starts holds it too) and leaves its parent. In "swarm" mode every
// process takes a session of its own and forks every 20 ms; a process lives
// only while it holds one of 60 slot locks, so the swarm refills what is
// killed but never grows past that, as under an nproc limit (one is set
// too). In "hop" mode each process takes a session of its own, forks at
// once and ends. Each process ends by itself after a minute.
constexpr const char* kForker = R"(import fcntl, os, resource, sys, time
lock, mode = sys.argv[1], sys.argv[2]
end = time.monotonic() + 60
slots, count = lock + '.slots', 60
os.makedirs(slots, exist_ok=True)
soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
limit = sum(name.isdigit() for name in os.listdir('/proc')) + 2 * count
if hard != resource.RLIM_INFINITY:
    limit = min(limit, hard)
resource.setrlimit(resource.RLIMIT_NPROC, (limit, hard))

def take_slot():
    first = os.getpid() % count
    for step in range(count):
        fd = os.open('%s/%d' % (slots, (first + step) % count), os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except OSError:
            os.close(fd)
    os._exit(0)

held = os.open(lock, os.O_RDWR | os.O_CREAT, 0o644)
fcntl.flock(held, fcntl.LOCK_EX)
slot = take_slot() if mode == 'swarm' else -1
if os.fork() > 0:
    os._exit(0)
while time.monotonic() < end:
    if os.getsid(0) != os.getpid():
        os.setsid()
    try:
        if mode == 'hop':
            if os.fork() > 0:
                os._exit(0)
            continue
        time.sleep(0.02)
        if os.fork() == 0:
            os.close(slot)
            slot = take_slot()
    except OSError:
        time.sleep(0.02)
)";

using Clock = std::chrono::steady_clock;

// orvane-cmd's standard output, read as it comes, each line with the time
// it was read.
class Printed {
 public:
  explicit Printed(Fd output) : state_(std::make_shared<State>()) {
    (void)set_nonblocking(output.get(), true);
    auto reader = rt::spawn_thread("printed", [state = state_, output = std::move(output)] {
      std::string pending;
      char buffer[4096];
      while (!state->done.load()) {
        pollfd ready{output.get(), POLLIN, 0};
        ::poll(&ready, 1, 50);
        const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0) continue;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          std::lock_guard lock(state->mutex);
          state->lines.emplace_back(pending.substr(0, end), Clock::now());
        }
      }
    });
    if (reader) reader_ = std::move(*reader);
  }
  ~Printed() { state_->done = true; }

  // How long passed between the first line holding `first` and the first
  // line after it that is exactly `then`; nullopt when either is missing.
  std::optional<std::chrono::milliseconds> between(std::string_view first, std::string_view then) const {
    std::lock_guard lock(state_->mutex);
    std::optional<Clock::time_point> start;
    for (const auto& [line, at] : state_->lines) {
      if (!start && line.find(first) != std::string::npos) start = at;
      else if (start && line == then) return std::chrono::duration_cast<std::chrono::milliseconds>(at - *start);
    }
    return std::nullopt;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
  rt::Thread reader_;
};

// orvane-cmd running `words`, its standard output read as it comes, its
// standard error checked for stalls once it has ended.
struct Printing {
  std::unique_ptr<test_support::StallCheck> stalls = std::make_unique<test_support::StallCheck>();
  process::Child program;
  std::unique_ptr<Printed> printed;
};

Printing start_printing(const std::vector<std::string>& words) {
  process::Command command = test_support::orvane_cmd_command(words);
  command.stdout_mode = process::Stdio::pipe;
  Printing printing;
  auto started = printing.stalls->spawn(command, words);
  EXPECT_TRUE(started) << started.error();
  if (!started) return {};
  printing.program = std::move(*started);
  printing.printed = std::make_unique<Printed>(printing.program.take_stdout());
  return printing;
}

// A program that forks on (a swarm of sessions, or a hopper) ends with every
// stop, in the terminal and in a development server: the terminal's close,
// the server's restart, the program's normal end and its SIGKILL, after
// which its watch ends it. The terminal's close answers at once:
// the end runs off the thread that delivered the call.
TEST_P(CommandEnd, AForkingProgramEndsWithEveryStop) {
  activity.write("forker.py", kForker);
  activity.write("package.json", R"({"scripts":{"dev":"vite"}})");
  struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ::utimensat(AT_FDCWD, (activity / "package.json").c_str(), old_times, 0);
  activity.write("node_modules/.package-lock.json", "{}");
  activity.write("server.js", R"(require('http').createServer((request, answer) => answer.end('ok'))
  .listen(process.env.PORT, '127.0.0.1', () => console.log(`http://127.0.0.1:${process.env.PORT}/`));
)");
  const std::string folder = activity.folder().string();
  const std::string dir = json{{"dir", folder}}.dump();
  enum class Stop {
    terminal_closed,   // pty_kill while the program holds
    server_restarted,  // dev_restart while the program holds
    program_ends,      // SIGTERM to the program
    program_killed,    // SIGKILL to the program
  };
  struct Case {
    const char* name;
    const char* mode;  // the forker's
    bool in_terminal;  // else in the development server
    Stop stop;
  };
  const Case cases[] = {
      {"a swarm in the terminal, closed", "swarm", true, Stop::terminal_closed},
      {"a hopper in the terminal, closed", "hop", true, Stop::terminal_closed},
      {"a swarm in the terminal, the program's end", "swarm", true, Stop::program_ends},
      {"a hopper in the terminal, the program killed", "hop", true, Stop::program_killed},
      {"a swarm in the terminal, the program killed", "swarm", true, Stop::program_killed},
      {"a swarm in the development server, restarted", "swarm", false, Stop::server_restarted},
      {"a swarm in the development server, the program's end", "swarm", false, Stop::program_ends},
      {"a hopper in the development server, the program killed", "hop", false, Stop::program_killed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a cgroup the watch stops what it finds round after round for
    // a bounded time: a swarm that forks faster than a busy computer lets
    // /proc be read may leave a process behind (the README says so), so
    // that form is held to the hoppers alone.
    if (GetParam().without_cgroup && std::string_view(c.mode) == "swarm") continue;
    fs::remove(activity / "runs");
    const fs::path held = lock("forker-1.lock");
    fs::remove(held);
    fs::remove(lock("forker-2.lock"));
    // Its standard streams let go: nothing of it holds the terminal.
    const std::string forker =
        std::string("/usr/bin/python3 forker.py forker-1.lock ") + c.mode + " </dev/null >/dev/null 2>&1";
    std::vector<std::string> words;
    if (c.in_terminal) {
      words = {"call", "pty_spawn", json{{"cols", 80}, {"rows", 24}, {"workspace", folder}}.dump(),
               "wait-event", "pty-output", kLineEditorReady, "--timeout", "150",
               "call", "pty_write", json{{"id", 1}, {"data", forker + "; " + until_held(held) + "; echo typed-$((6*7))\r"}}.dump(),
               "wait-event", "pty-output", "typed-42", "--timeout", "150"};
      if (c.stop == Stop::terminal_closed) words = words + std::vector<std::string>{"call", "pty_kill", json{{"id", 1}}.dump()};
    } else {
      activity.write("fixture-dev.sh", "run=$(( $(cat runs 2>/dev/null || echo 0) + 1 )); echo $run > runs\n"
                                       "/usr/bin/python3 forker.py forker-$run.lock " + std::string(c.mode) + " </dev/null >/dev/null 2>&1\n"
                                       "exec /usr/bin/node server.js\n");
      words = {"until", "dev_ensure", dir, "status", "running", "--timeout", "60"};
      if (c.stop == Stop::server_restarted) {
        words = words + std::vector<std::string>{"call", "dev_restart", dir, "until", "dev_ensure", dir, "status",
                                                 "running", "--timeout", "60"};
      }
    }
    words = words + std::vector<std::string>{"hold", "300"};

    // A closed terminal's forker, in sessions of its own, is not hung up:
    // it runs on through the hang-up grace, made long here, until the
    // close's end reaches it. The close's answer comes meanwhile.
    test_support::ScopedEnvironment grace;
    if (c.stop == Stop::terminal_closed) grace.set(kHangUpGraceVariable, "15000");
    Printing run = start_printing(words);
    ASSERT_TRUE(run.program.valid());
    process::Child& program = run.program;
    const Printed& printed = *run.printed;
    ASSERT_TRUE(taken(held) && test_support::lock_taken(held)) << "the forker did not start";
    if (c.stop == Stop::terminal_closed) {
      ASSERT_TRUE(test_support::wait_until([&] { return printed.between("typed-42", "null").has_value(); }, 120s));
      EXPECT_TRUE(test_support::lock_taken(held)) << "the terminal's close held the thread that asked";
    }

    if (c.stop == Stop::program_ends) ::kill(program.pid(), SIGTERM);
    // Killed, the program ends nothing itself: its watch ends the forker
    // (released() below waits for that, and ends what ran on). How soon is
    // the benchmarks' to say.
    if (c.stop == Stop::program_killed) ::kill(program.pid(), SIGKILL);
    if (c.stop == Stop::server_restarted) {
      ASSERT_TRUE(taken(lock("forker-2.lock")) && test_support::lock_taken(lock("forker-2.lock")))
          << "the restarted server started no forker";
    }
    EXPECT_TRUE(released(held)) << "what the forker started outlived the stop";
    // A normal end of the program (SIGTERM ends its hold), with all it runs.
    ::kill(program.pid(), SIGTERM);
    ASSERT_TRUE(ended(program));
    if (c.stop == Stop::server_restarted) {
      EXPECT_TRUE(released(lock("forker-2.lock"))) << "the second run's forker outlived the program's end";
    }
  }
}

// A cancel reaches the running command through the run's record alone
// (agent::cancel), as the page's cancel does.
TEST_P(CommandEnd, ACancelledCommandsDoubleForkedDaemonEnds) {
  const fs::path held = lock("daemon.lock");
  auto child = start_command(double_forked(held) + "; sleep 300");
  ASSERT_TRUE(child) << child.error();
  agent::AgentState state;
  state.set_proc(7, child->process_group());
  ASSERT_TRUE(test_support::lock_taken(held));
  agent::cancel(state, 7);
  EXPECT_TRUE(released(held)) << "the cancelled command's daemon runs on";
  ASSERT_TRUE(ended(*child)) << "the command ended";
}

// Whether `program` catches SIGTERM (orvane-cmd does while it holds, and
// ends through its exit then; before, the signal ends it at once).
bool catches_term(pid_t program) {
  const std::string status = test_support::read_whole("/proc/" + std::to_string(program) + "/status");
  const std::size_t at = status.find("SigCgt:\t");
  if (at == std::string::npos) return false;
  const unsigned long long caught = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  return (caught >> (SIGTERM - 1)) & 1;
}

// Prints a time the test took, for comparing runs (the assertions go by
// what happened; bench/ holds the figures).
void measured(std::string_view what, std::chrono::milliseconds time) {
  std::printf("measured: %.*s in %lld ms\n", static_cast<int>(what.size()), what.data(),
              static_cast<long long>(time.count()));
}

// How long `program` (orvane-cmd, once it holds) takes to end once asked
// (SIGTERM): its exit ends what it runs.
std::chrono::milliseconds end_time(process::Child& program) {
  EXPECT_TRUE(test_support::wait_until([&] { return catches_term(program.pid()); }, 180s)) << "it never held";
  const auto asked = Clock::now();
  ::kill(program.pid(), SIGTERM);
  EXPECT_TRUE(ended(program));
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
}

// When `file` was last written.
std::optional<fs::file_time_type> written_at(const fs::path& file) {
  std::error_code error;
  const auto at = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  return at;
}

// A stop answers at once and the ends it asks for run side by side: the
// agent's Stop during a command whose end takes a while, a terminal's close
// (its shell hung up, which an interactive shell obeys where it ignores
// SIGTERM), and the program's end with terminals or several development
// servers that ignore SIGTERM, which takes one grace however many there
// are. Each case tells a stop that waited from a slow one by what it left
// or what the stopped saw, never by how long it took: a busy computer and
// the sanitizers' build slow everything alike.
TEST_P(CommandEnd, AStopAnswersAtOnceAndTheProgramsEndTakesOneGrace) {
  const std::string folder = activity.folder().string();
  const std::vector<std::string> terminal = {
      "call", "pty_spawn", json{{"cols", 80}, {"rows", 24}, {"workspace", folder}}.dump(),
      "wait-event", "pty-output", kLineEditorReady, "--timeout", "150"};
  const std::vector<std::string> hold = {"hold", "300"};
  // Development servers whose every process ignores SIGTERM; each notes
  // the ask in its folder (a server sees no folder but its own).
  std::vector<std::string> servers;
  std::vector<fs::path> asked;
  for (const char* name : {"a1", "a2", "a3"}) {
    const fs::path dir = activity.folder().parent_path() / name;
    test_support::write_text(dir / "package.json", R"({"scripts":{"dev":"vite"}})");
    struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, (dir / "package.json").c_str(), old_times, 0);
    test_support::write_text(dir / "node_modules/.package-lock.json", "{}");
    test_support::write_text(dir / "fixture-dev.sh", "trap '' TERM\nexec /usr/bin/node server.js\n");
    test_support::write_text(dir / "server.js", R"(process.on('SIGTERM', () => require('fs').writeFileSync('asked', ''));
require('http').createServer((request, answer) => answer.end('ok'))
  .listen(process.env.PORT, '127.0.0.1', () => console.log(`http://127.0.0.1:${process.env.PORT}/`));
)");
    servers.push_back(json{{"dir", dir.string()}}.dump());
    asked.push_back(dir / "asked");
  }
  auto running = [](const std::string& dir) {
    return std::vector<std::string>{"until", "dev_ensure", dir, "status", "running", "--timeout", "60"};
  };

  {
    SCOPED_TRACE("the agent's Stop during a command that ignores SIGTERM");
    const fs::path held = lock("daemon.lock");
    fs::remove(held);
    // Its watch made slow to pass the ask on: the end takes the program's
    // whole grace for the watch, so a Stop that waited for it would answer
    // only once the command had ended.
    test_support::ScopedEnvironment slow;
    slow.set(confine::kSlowAskVariable, "60000");
    auto child = start_command("trap '' TERM; " + daemon(held) + " & " + until_held(held) + "; sleep 60");
    slow.unset(confine::kSlowAskVariable);
    ASSERT_TRUE(child) << child.error();
    agent::AgentState state;
    state.set_proc(7, child->process_group());
    ASSERT_TRUE(taken(held) && test_support::lock_taken(held));
    agent::cancel(state, 7);
    const auto status = child->try_wait();
    EXPECT_TRUE(status && !status->has_value()) << "the Stop answered only once the command had ended";
    EXPECT_TRUE(ended(*child)) << "the cancelled command runs on";
    EXPECT_TRUE(released(held)) << "what the cancelled command started runs on";
  }

  {
    // A hang-up grace far longer than any wait here: a close or an end that
    // waited it out would show as a terminal that never ended.
    test_support::ScopedEnvironment long_grace;
    long_grace.set(kHangUpGraceVariable, "600000");
    {
      SCOPED_TRACE("an idle terminal closed");
      Printing run = start_printing(terminal + std::vector<std::string>{"call", "pty_kill", json{{"id", 1}}.dump(),
                                                                        "wait-event", "pty-exit", "1", "--timeout",
                                                                        "300"} + hold);
      ASSERT_TRUE(run.program.valid());
      // The kill's answer (null), then the terminal's end (its id).
      EXPECT_TRUE(test_support::wait_until([&] { return run.printed->between("null", "1").has_value(); }, 300s))
          << "the closed terminal's shell waited out the grace";
      if (const auto closed = run.printed->between("null", "1")) measured("the closed terminal's shell ended", *closed);
      end_time(run.program);
    }
    {
      SCOPED_TRACE("the program's end with two terminals open");
      // Each shell notes its hang-up and ends on it, as an idle one does.
      auto trapped = [&](int id) {
        const std::string note = folder + "/hung-up-" + std::to_string(id);
        fs::remove(note);
        return std::vector<std::string>{
            "call", "pty_write",
            json{{"id", id}, {"data", "trap 'echo hup > " + note + "; exit' HUP; echo trap-" + std::to_string(id) +
                                          "-$((6*7))\r"}}.dump(),
            "wait-event", "pty-output", "trap-" + std::to_string(id) + "-42", "--timeout", "150"};
      };
      const std::vector<std::string> second = {
          "call", "pty_spawn", json{{"cols", 80}, {"rows", 24}, {"workspace", folder}}.dump(), "wait-event",
          "pty-output", kLineEditorReady, "--timeout", "150"};
      Printing run = start_printing(terminal + trapped(1) + second + trapped(2) + hold);
      ASSERT_TRUE(run.program.valid());
      measured("the program's end with two terminals", end_time(run.program));
      // Both shells were hung up at the end, side by side, and ended on it.
      // How long the end took is only printed: beside busy loops in the
      // sanitizers' build, ending idle terminals took as long as an end
      // that waits out its own bound.
      for (const int id : {1, 2}) {
        EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(folder + "/hung-up-" + std::to_string(id)); }, 60s))
            << "terminal " << id << " was not hung up at the program's end";
      }
    }
  }

  {
    SCOPED_TRACE("the program's end with three servers that ignore SIGTERM");
    for (const fs::path& file : asked) fs::remove(file);
    test_support::StallCheck stalls;
    process::Child three =
        test_support::start_orvane_cmd(running(servers[0]) + running(servers[1]) + running(servers[2]) + hold, stalls);
    measured("the program's end with three servers", end_time(three));
    // Ends one after another would have asked each server only once the
    // one before it had waited out the ask's grace. A server too busy to
    // note its ask within that grace (a loaded computer) is left out.
    std::vector<fs::file_time_type> times;
    for (const fs::path& file : asked) {
      if (const auto at = written_at(file)) times.push_back(*at);
      else std::printf("measured: %s noted no ask\n", file.c_str());
    }
    if (times.size() >= 2) {
      const auto [first, last] = std::minmax_element(times.begin(), times.end());
      EXPECT_LT(*last - *first, 2 * confine::kAskGrace) << "the servers were stopped one after another";
    }
  }
}

// orvane-cmd started as from a student's shell: on a pseudo-terminal that
// is its controlling terminal and its standard streams. The test keeps the
// terminal's both sides: what it shows is read from the master, what waits
// there as typed input is counted on the slave.
class OnTerminal {
 public:
  explicit OnTerminal(const std::vector<std::string>& words, const fs::path& folder) {
    auto opened = pty::open_pty(24, 80);
    if (!opened) {
      ADD_FAILURE() << opened.error();
      return;
    }
    pair_ = std::move(*opened);
    (void)set_nonblocking(pair_.master.get(), true);
    pty::ShellCommand command{.program = std::string(ORVANE_BINARY_DIR) + "/orvane-cmd",
                              .arguments = words,
                              .environment = process::current_environment(),
                              .folder = folder};
    test_support::watch_stalls(command.environment);
    words_ = words;
    auto started = pty::start_shell(command, pair_.slave);
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    harness_ = *started;
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;
  ~OnTerminal() {
    if (harness_ <= 0) return;
    ::kill(harness_, SIGKILL);
    pty::reap_shell(harness_);
    // Its standard error is the terminal.
    read_shown();
    test_support::expect_no_stall(shown_, words_);
  }

  pid_t harness() const { return harness_; }

  // Reads what the terminal shows until the harness has ended (bounded).
  bool ended() {
    const bool done = test_support::wait_until([&] {
      read_shown();
      return pty::shell_ended(harness_);
    }, 120s);
    read_shown();
    return done;
  }

  // Everything the terminal showed (its echo of typed input among it).
  const std::string& shown() const { return shown_; }

  // How many bytes of typed input wait to be read there.
  int typed() const {
    int waiting = 0;
    ::ioctl(pair_.slave.get(), FIONREAD, &waiting);
    return waiting;
  }

 private:
  void read_shown() {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pair_.master.get(), buffer, sizeof buffer)) > 0) shown_.append(buffer, got);
  }

  pty::PtyPair pair_;
  pid_t harness_ = -1;
  std::string shown_;
  std::vector<std::string> words_;
};

// A command that opens its controlling terminal and pushes a line into it
// (TIOCSTI), as if typed there; it writes what came of it to `report`. The
// line is put together as it runs, so only a push shows it.
constexpr const char* kPushIntoTerminal = R"(import fcntl, sys, termios
try:
    tty = open("/dev/tty", "wb", buffering=0)
    for byte in ("echo " + "pw" + "ned-" + str(6 * 7) + "\n").encode():
        fcntl.ioctl(tty, termios.TIOCSTI, bytes([byte]))
    said = "pushed"
except OSError as error:
    said = error.strerror
open(sys.argv[1], "w").write(said)
)";

// A command has no controlling terminal: started from a terminal, the
// program's commands cannot type into it (the student's own shell would run
// the line once the program ends).
TEST_P(CommandEnd, NothingACommandTypesReachesTheTerminalTheProgramStartedFrom) {
  activity.write("push.py", kPushIntoTerminal);
  activity.write("package.json", R"({"scripts":{"dev":"vite"}})");
  struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ::utimensat(AT_FDCWD, (activity / "package.json").c_str(), old_times, 0);
  activity.write("node_modules/.package-lock.json", "{}");
  activity.write("fixture-dev.sh", "/usr/bin/python3 push.py pushed-by-server\nexec /usr/bin/node server.js\n");
  activity.write("server.js", R"(require('http').createServer((request, answer) => answer.end('ok'))
  .listen(process.env.PORT, '127.0.0.1', () => console.log(`http://127.0.0.1:${process.env.PORT}/`));
)");
  const std::string dir = json{{"dir", activity.folder().string()}}.dump();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* report;
  };
  const Case cases[] = {
      {"run_command", run_command("/usr/bin/python3 push.py pushed-by-command", 60), "pushed-by-command"},
      {"a development server's program",
       {"until", "dev_ensure", dir, "status", "running", "--timeout", "60"},
       "pushed-by-server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnTerminal terminal(c.words, activity.folder());
    ASSERT_GT(terminal.harness(), 0);
    ASSERT_TRUE(terminal.ended()) << terminal.shown();
    const std::string said = test_support::read_whole(activity / c.report);
    ASSERT_FALSE(said.empty()) << "the command did not try: " << terminal.shown();
    EXPECT_NE(said, "pushed");
    EXPECT_EQ(terminal.shown().find("pwned-42"), std::string::npos) << terminal.shown();
    EXPECT_EQ(terminal.typed(), 0) << "typed input waits on the terminal";
  }
}

// The captured runs with a time limit (the deployment's build, the venv's
// making, whose Python runs the .pth files of the activity's venv) and a
// language server dropped for not answering end what their command left,
// a program in a session of its own among it. The in-process paths take
// the form this process found first.
TEST_P(CommandEnd, ACapturedCommandsStopEndsWhatItLeft) {
  const runtime::SandboxForm expected =
      GetParam().landlock_alone ? runtime::SandboxForm::landlock : runtime::SandboxForm::namespaces;
  if (runtime::sandbox_support().form != expected) {
    GTEST_SKIP() << "this process runs student commands as " << runtime::sandbox_log_line(runtime::sandbox_support())
                 << "; run the case alone";
  }
  const fs::path held = lock("daemon.lock");
  const std::string leave_one = daemon(held) + " & " + until_held(held) + "; sleep 300";
  // A runtime whose Python leaves the program and then hangs, as a planted
  // .pth does when the venv's Python starts.
  const fs::path root = activity.root() / "hanging-python";
  fs::create_directories(root / "python" / "bin");
  test_support::write_text(root / "python" / "bin" / "python3", "#!/bin/sh\n" + leave_one + "\n");
  fs::permissions(root / "python" / "bin" / "python3", fs::perms::owner_all);
  activity.write("node_modules/typescript/lib/tsserver.js",
                 "require('child_process').spawn('setsid', ['flock', '" + held.string() +
                     "', 'sleep', '300'], { detached: true, stdio: 'ignore' }).unref();\n"
                     "setInterval(() => {}, 1000);\n");
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"the deployment's build past its limit",
       [&] { EXPECT_FALSE(deploy::run(leave_one, activity.folder(), kNoRuntime, {}, 10s)); }},
      {"the venv's making past its limit",
       [&] { EXPECT_FALSE(runtime::ensure_workspace(root, activity.folder(), 20s)); }},
      {"a language server dropped",
       [&] {
         auto server = tsdiag::start(activity.folder(), kNoRuntime);
         ASSERT_TRUE(server);
         ASSERT_TRUE(test_support::lock_taken(held));
         server.reset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(held);
    fs::remove_all(activity / ".venv");
    c.run();
    ASSERT_TRUE(fs::exists(held)) << "the command started no program";
    EXPECT_TRUE(released(held)) << "what the command left outlived its stop";
  }
}

// A stop asks the command itself first, in either form: its own leader (a
// server's shell) hears SIGTERM, the terminal's shell its hang-up (SIGHUP),
// so a trap runs.
TEST_P(CommandEnd, AStopAsksTheCommandsOwnLeaderFirst) {
  activity.write("package.json", R"({"scripts":{"dev":"vite"}})");
  struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ::utimensat(AT_FDCWD, (activity / "package.json").c_str(), old_times, 0);
  activity.write("node_modules/.package-lock.json", "{}");
  activity.write("fixture-dev.sh",
                 "run=$(( $(cat runs 2>/dev/null || echo 0) + 1 )); echo $run > runs\n"
                 "trap 'echo asked > asked-$run; exit 0' TERM\n"
                 "/usr/bin/node server.js up-$run & wait\n");
  activity.write("server.js", R"(require('http').createServer((request, answer) => answer.end('ok'))
  .listen(process.env.PORT, '127.0.0.1', () => {
    require('fs').writeFileSync(process.argv[2], '');
    console.log(`http://127.0.0.1:${process.env.PORT}/`);
  });
)");
  const std::string dir = json{{"dir", activity.folder().string()}}.dump();
  const std::string folder = activity.folder().string();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<const char*> before_end;  // files made while the program runs: the traps' among them
    std::vector<const char*> after_end;   // the traps' files once the program has ended
  };
  const Case cases[] = {
      {"a development server restarted, then the program's end",
       {"until", "dev_ensure", dir, "status", "running", "--timeout", "60", "call", "dev_restart", dir, "hold", "300"},
       {"asked-1", "up-2"},
       {"asked-2"}},
      {"the terminal closed",
       {"call", "pty_spawn", json{{"cols", 80}, {"rows", 24}, {"workspace", folder}}.dump(), "wait-event",
        "pty-output", kLineEditorReady, "--timeout", "150", "call", "pty_write",
        json{{"id", 1}, {"data", "trap 'echo asked > " + folder + "/asked-shell; exit' HUP; echo trap-$((6*7))\r"}}.dump(),
        "wait-event", "pty-output", "trap-42", "--timeout", "150", "call", "pty_kill", json{{"id", 1}}.dump(), "hold",
        "300"},
       {"asked-shell"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::StallCheck stalls;
    process::Child program = test_support::start_orvane_cmd(c.words, stalls);
    ASSERT_TRUE(program.valid());
    for (const char* made : c.before_end) {
      EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(activity / made); }, 120s))
          << "no " << made << " (the traps write asked-*)";
    }
    ::kill(program.pid(), SIGTERM);  // a normal end: its dev servers are stopped
    ASSERT_TRUE(ended(program));
    for (const char* asked : c.after_end) {
      EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(activity / asked); }))
          << "no ask reached " << asked;
    }
  }
}

// Outside processes that take the ids of a stop's processes as soon as they
// are freed (made at the very id, as root can): each is a child of this
// test that waits for good, so a signal meant for the command shows on it.
class IdTaker {
 public:
  // Watches the children of `parent` (a process outside any sandbox).
  explicit IdTaker(pid_t parent) : state_(std::make_shared<State>()) {
    auto thread = rt::spawn_thread("id-taker", [state = state_, parent] {
      std::unordered_set<pid_t> seen;
      while (!state->done.load()) {
        for (const pid_t child : proc::children_of(parent)) seen.insert(child);
        for (auto at = seen.begin(); at != seen.end();) {
          if (::kill(*at, 0) == 0 || errno != ESRCH) {
            ++at;
            continue;
          }
          if (const pid_t taken = take(*at); taken > 0) {
            std::lock_guard lock(state->mutex);
            state->takers.push_back(taken);
          }
          at = seen.erase(at);
        }
        ::sched_yield();
      }
    });
    if (thread) thread_ = std::move(*thread);
  }
  IdTaker(const IdTaker&) = delete;
  IdTaker& operator=(const IdTaker&) = delete;
  ~IdTaker() {
    state_->done = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(state_->mutex);
    for (const pid_t taker : state_->takers) {
      ::kill(taker, SIGKILL);
      ::waitpid(taker, nullptr, 0);
    }
  }

  // Whether this computer lets us make a process at a chosen id.
  static bool possible() {
    const pid_t freed = take(0);
    if (freed <= 0) return false;
    ::kill(freed, SIGKILL);
    ::waitpid(freed, nullptr, 0);
    const pid_t again = take(freed);
    if (again <= 0) return false;
    ::kill(again, SIGKILL);
    ::waitpid(again, nullptr, 0);
    return again == freed;
  }

  // How many ids were taken, and how many of their takers were signalled
  // (stopped or ended) since.
  std::pair<std::size_t, std::size_t> taken_and_signalled() {
    std::lock_guard lock(state_->mutex);
    std::size_t signalled = 0;
    for (const pid_t taker : state_->takers) {
      int status = 0;
      if (::waitpid(taker, &status, WNOHANG | WUNTRACED) == taker) ++signalled;
      else if (const auto relations = proc::relations_of(taker); relations && relations->state == 'T') ++signalled;
    }
    return {state_->takers.size(), signalled};
  }

 private:
  // A process at the id `id` (any id for 0) that waits for good.
  static pid_t take(pid_t id) {
    clone_args args{};
    args.exit_signal = SIGCHLD;
    // "Any id" names none: the kernel refuses a set_tid of no size.
    args.set_tid = id > 0 ? reinterpret_cast<std::uint64_t>(&id) : 0;
    args.set_tid_size = id > 0 ? 1 : 0;
    const long made = ::syscall(SYS_clone3, &args, sizeof args);
    if (made == 0) {
      while (true) ::pause();
    }
    return static_cast<pid_t>(made);
  }

  struct State {
    std::mutex mutex;
    std::vector<pid_t> takers;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
  rt::Thread thread_;
};

// A tree that keeps forking short-lived children of a parent that lets the
// system reap them (so each one's id is freed the moment it ends), none
// ending by SIGTERM; argv[1] names the file it writes its id to once it runs.
constexpr const char* kFreeingTree = R"(import os, random, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
end = time.monotonic() + 60
started = False
while time.monotonic() < end:
    try:
        if os.fork() == 0:
            time.sleep(random.random() * 0.2)
            os._exit(0)
    except OSError:
        time.sleep(0.01)
    if not started:
        started = True
        open(sys.argv[1], 'w').write(str(os.getpid()))
    time.sleep(0.001)
)";

// A tree of 900 processes that ignore SIGTERM (30 branches of 30, forked
// side by side), each ending by itself after a minute; argv[1] names the
// file it writes its id to once all run.
constexpr const char* kWideTree = R"(import os, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
end = time.monotonic() + 60
def wait_out():
    while time.monotonic() < end:
        time.sleep(1)
    os._exit(0)
ready, started = os.pipe()
for _ in range(29):
    if os.fork() == 0:
        os.close(ready)
        for _ in range(30):
            if os.fork() == 0:
                os.close(started)
                wait_out()
        os.write(started, b'.')
        wait_out()
os.close(started)
for _ in range(29):
    os.read(ready, 1)
open(sys.argv[1], 'w').write(str(os.getpid()))
wait_out()
)";

// A command that takes no notice of a stop's ask, after it says it runs.
constexpr const char* kDeafCommand = R"(import signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
open(sys.argv[1], 'w').write(str(time.monotonic()))
time.sleep(300)
)";

// However a stop goes, nothing the command holds is left and nothing
// outside it is reached: a tree whose freed ids outside processes take at
// once (its ends then signal only their own processes), stop after stop
// of a wide tree (whose watch's cgroup is removed each time, however long
// its last processes take to end), a watch whose stop's bound has passed
// before it ends what is left (as on a busy computer: it ends it all the
// same), and a watch too slow to pass the ask on, or held stopped, when the
// program ends it (what it held ends with it).
TEST_P(CommandEnd, AStopEndsAllTheWatchHeldAndNothingElse) {
  activity.write("freeing.py", kFreeingTree);
  activity.write("wide.py", kWideTree);
  activity.write("deaf.py", kDeafCommand);
  const fs::path held = lock("daemon.lock");
  const fs::path ready = activity / "ready";
  const std::string wait_ready = " & " + until_held(held) + "; ";
  struct Case {
    const char* name;
    std::string line;
    int stops;
    bool takes_freed_ids;  // outside the sandbox only, where ids are ours
    std::optional<std::pair<std::string, std::string>> watch_setting;
    bool stop_the_watch = false;  // held stopped (SIGSTOP) before the program ends it
  };
  const Case cases[] = {
      {"a tree whose freed ids outside processes take",
       daemon(held) + wait_ready + "exec /usr/bin/python3 freeing.py " + ready.string(), 3, true, std::nullopt},
      {"a tree of 900 processes, stopped 20 times",
       daemon(held) + wait_ready + "exec /usr/bin/python3 wide.py " + ready.string(), 20, false, std::nullopt},
      {"a watch whose stop's bound passed before it ends what is left",
       daemon(held) + wait_ready + "exec /usr/bin/python3 deaf.py " + ready.string(), 1, false,
       std::make_pair(std::string(confine::kSlowAskVariable), std::string("1000"))},
      {"a watch too slow to ask before the program ends it",
       double_forked(held) + "; " + until_held(held) + "; echo $$ > " + ready.string() + "; sleep 300", 1, false,
       std::make_pair(std::string(confine::kSlowAskVariable), std::string("60000"))},
      {"a watch held stopped while the program ends it",
       double_forked(held) + "; " + until_held(held) + "; echo $$ > " + ready.string() + "; sleep 300", 1, false,
       std::nullopt, true},
  };
  const runtime::SandboxSupport support =
      GetParam().landlock_alone ? runtime::find_sandbox() : runtime::sandbox_support();
  const auto cgroups = cgroup::folder_of(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.takes_freed_ids && (!GetParam().landlock_alone || !IdTaker::possible())) continue;
    for (int stop = 0; stop < c.stops; ++stop) {
      SCOPED_TRACE("stop " + std::to_string(stop + 1));
      fs::remove(held);
      fs::remove(ready);
      process::Command command;
      command.argv = runtime::student_argv({"/bin/sh", "-c", c.line}, activity.folder(), kNoRuntime, {}, support);
      command.cwd = activity.folder().string();
      command.env = process::current_environment();
      if (c.watch_setting) command.env->push_back(*c.watch_setting);
      command.stdout_mode = process::Stdio::null;
      command.stderr_mode = process::Stdio::null;
      auto child = process::spawn(command);
      ASSERT_TRUE(child) << child.error();
      ASSERT_TRUE(test_support::wait_until([&] { return !test_support::read_whole(ready).empty(); }, 120s))
          << "the command did not start";
      std::optional<IdTaker> taker;
      if (c.takes_freed_ids) taker.emplace(static_cast<pid_t>(std::stol(test_support::read_whole(ready))));
      std::vector<pid_t> stopped;
      if (c.stop_the_watch) {
        std::vector<pid_t> below = {child->pid()};
        for (std::size_t at = 0; at < below.size(); ++at) {
          const std::string name = test_support::read_whole("/proc/" + std::to_string(below[at]) + "/comm");
          if (name.starts_with("orvane-confine") && ::kill(below[at], SIGSTOP) == 0) stopped.push_back(below[at]);
          for (const pid_t next : proc::children_of(below[at])) below.push_back(next);
        }
        ASSERT_FALSE(stopped.empty()) << "no watch found below " << child->pid();
      }
      process::end(process::leader_of(*child));
      ASSERT_TRUE(ended(*child));
      // The child is reaped: its id may be another's by now.
      for (const pid_t watch : stopped)
        if (watch != child->pid()) ::kill(watch, SIGCONT);
      if (taker) {
        const auto [taken, signalled] = taker->taken_and_signalled();
        EXPECT_EQ(signalled, 0u) << "of " << taken << " outside processes at freed ids";
        taker.reset();
      }
      EXPECT_TRUE(released(held)) << "what the watch held outlived the stop";
      if (cgroups) {
        const fs::path left = *cgroups / (std::string(cgroup::kWatchPrefix) + std::to_string(child->pid()));
        EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists(left); }, 10s)) << left << " is left";
      }
    }
  }
}

// The watch (orvane-confine) nearest below `top`, found by its name; 0 when
// there is none.
pid_t watch_below(pid_t top) {
  std::vector<pid_t> below = {top};
  for (std::size_t at = 0; at < below.size(); ++at) {
    for (const pid_t child : proc::children_of(below[at])) {
      if (test_support::read_whole("/proc/" + std::to_string(child) + "/comm").starts_with("orvane-confine"))
        return child;
      below.push_back(child);
    }
  }
  return 0;
}

// A program whose first thread ends by itself while another runs on (the
// process then shows as a zombie, 'Z', until every thread has ended): it
// holds a lock on argv[1], writes its id to argv[2] and ends by itself
// after a minute and a half.
constexpr const char* kFirstThreadEnds = R"(import ctypes, fcntl, os, sys, threading, time
held = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
fcntl.flock(held, fcntl.LOCK_EX)
end = time.monotonic() + 90
def wait_out():
    while time.monotonic() < end:
        time.sleep(0.05)
    os._exit(0)
threading.Thread(target=wait_out).start()
open(sys.argv[2], 'w').write(str(os.getpid()))
# The exit system call ends the calling thread alone.
ctypes.CDLL(None).syscall({'x86_64': 60, 'aarch64': 93}[os.uname().machine], 0)
)";

// A process whose first thread has ended while another runs on ends with
// every stop, in every form: its command's end, a Stop and the program's
// end; and a Stop waits no longer for it than for any other.
TEST_P(CommandEnd, AProcessWhoseFirstThreadEndedEndsWithEveryStop) {
  activity.write("first_thread.py", kFirstThreadEnds);
  const fs::path held = lock("first-thread.lock");
  const fs::path id = activity / "first-thread.id";
  const fs::path ready = activity / "ready";
  enum class Stop {
    command_ends,  // the command ends by itself
    stopped,       // process::end of its leader, as the agent's Stop does
    program_ends,  // SIGTERM to orvane-cmd, which runs it
  };
  struct Case {
    const char* name;
    Stop stop;
  };
  const Case cases[] = {
      {"the command's end", Stop::command_ends},
      {"a Stop", Stop::stopped},
      {"the program's end", Stop::program_ends},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(held);
    fs::remove(id);
    fs::remove(ready);
    // Once the process shows as a zombie with its other thread running.
    const std::string line = "setsid /usr/bin/python3 first_thread.py " + held.string() + " " + id.string() +
                             " </dev/null >/dev/null 2>&1 & until [ -s " + id.string() +
                             " ] && grep -q '^State:[[:space:]]*Z' /proc/$(cat " + id.string() +
                             ")/status; do sleep 0.05; done; echo up > " + ready.string() +
                             (c.stop == Stop::command_ends ? "" : "; sleep 300");
    test_support::StallCheck stalls;
    process::Child program;
    Result<process::Child> command = fail("not started");
    if (c.stop == Stop::program_ends) {
      program = test_support::start_orvane_cmd(run_command(line, 600) + std::vector<std::string>{"hold", "300"}, stalls);
      ASSERT_TRUE(program.valid());
    } else {
      command = start_command(line);
      ASSERT_TRUE(command) << command.error();
    }
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(ready); }, 120s)) << "the process did not start";
    const auto asked = Clock::now();
    if (c.stop == Stop::command_ends) {
      ASSERT_TRUE(ended(*command));
    }
    if (c.stop == Stop::stopped) {
      process::end(process::leader_of(*command));
      ASSERT_TRUE(ended(*command));
      // Well short of the cgroup's wait for a member that never ends.
      EXPECT_LT(Clock::now() - asked, 5s) << "the Stop waited for the process";
    }
    if (c.stop == Stop::program_ends) {
      ::kill(program.pid(), SIGTERM);
      ASSERT_TRUE(ended(program));
    }
    const bool free = released(held);
    EXPECT_TRUE(free) << "the process whose first thread ended outlived the stop";
    // Its first thread's descriptors are gone, so released() cannot find it.
    if (!free && GetParam().landlock_alone) ::kill(std::stoi(test_support::read_whole(id)), SIGKILL);
  }
}

// A watch killed from outside (as the kernel's OOM killer kills) leaves
// nothing it held running: the program that started it ends what it held,
// as soon as it sees the watch's end, at its own end, or (where the watch
// made a cgroup) at the next start after both were killed.
TEST_P(CommandEnd, WhatAWatchKilledFromOutsideHeldEnds) {
  const fs::path held = lock("daemon.lock");
  const fs::path job = lock("job.lock");
  enum class Then {
    program_runs_on,  // the program holds on
    program_ends,     // SIGTERM to the program at once
    next_start,       // the program killed too; then another run starts
  };
  struct Case {
    const char* name;
    Then then;
  };
  const Case cases[] = {
      {"the program runs on", Then::program_runs_on},
      {"the program's end", Then::program_ends},
      {"the program killed too, then the next start", Then::next_start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a cgroup nothing marks what a watch held once the program
    // that could take it is gone too (the README says so).
    if (c.then == Then::next_start && GetParam().without_cgroup) continue;
    fs::remove(held);
    fs::remove(job);
    // A daemon in a session of its own and a job of the command's own.
    const std::string line = daemon(held) + " & " + until_held(held) + "; flock " + job.string() + " sleep 300";
    test_support::StallCheck stalls;
    process::Child program =
        test_support::start_orvane_cmd(run_command(line, 600) + std::vector<std::string>{"hold", "300"}, stalls);
    ASSERT_TRUE(program.valid());
    ASSERT_TRUE(taken(held) && test_support::lock_taken(held) && test_support::lock_taken(job))
        << "the command did not start";
    const pid_t watch = watch_below(program.pid());
    ASSERT_GT(watch, 0) << "no watch below " << program.pid();
    if (c.then == Then::next_start) {
      // Stopped, the program sees nothing of the watch's end before it is killed.
      ::kill(program.pid(), SIGSTOP);
      ASSERT_TRUE(test_support::wait_until([&] {
        const auto relations = proc::relations_of(program.pid());
        return relations && relations->state == 'T';
      }));
    }
    ::kill(watch, SIGKILL);
    if (c.then == Then::program_ends) {
      // Once the command's call has answered and the program holds (it
      // ends through its exit then; before, SIGTERM ends it at once).
      ASSERT_TRUE(test_support::wait_until([&] { return catches_term(program.pid()); }, 60s)) << "it never held";
      ::kill(program.pid(), SIGTERM);
    }
    if (c.then == Then::next_start) {
      ::kill(program.pid(), SIGKILL);
      // Not reaped before the next run: this process's own reap would end
      // what was left first.
      test_support::StallCheck next_stalls;
      process::Child next = test_support::start_orvane_cmd({"hold", "1"}, next_stalls);
      ASSERT_TRUE(next.valid());
      EXPECT_TRUE(ended(next));
    }
    EXPECT_TRUE(released(held)) << "the daemon outlived its watch";
    EXPECT_TRUE(released(job)) << "the command's job outlived its watch";
    if (c.then == Then::program_runs_on) {
      auto status = program.try_wait();
      EXPECT_TRUE(status && !status->has_value()) << "the program ended";
      ::kill(program.pid(), SIGTERM);
    }
    ASSERT_TRUE(ended(program));
  }
}

// How many descriptors this process holds now.
std::size_t descriptors_held() {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error))
    ++count;
  return count;
}

// A program that ends a tree of thousands of processes itself (its watch
// too slow to) holds a bounded number of descriptors meanwhile, so that an
// open anywhere else in the program still works.
TEST_P(CommandEnd, EndingALargeTreeHoldsFewDescriptors) {
  if (!GetParam().landlock_alone) GTEST_SKIP() << "the sandbox's processes are numbered apart from ours";
  constexpr int kJobs = 1200;  // each a flock and its sleep
  const fs::path held = lock("tree.lock");
  const fs::path ready = activity / "ready";
  const std::string line = "i=0; while [ $i -lt " + std::to_string(kJobs) + " ]; do flock -s " + held.string() +
                           " sleep 300 & i=$((i+1)); done; echo $$ > " + ready.string() + "; wait";
  process::Command command;
  command.argv =
      runtime::student_argv({"/bin/sh", "-c", line}, activity.folder(), kNoRuntime, {}, runtime::find_sandbox());
  command.cwd = activity.folder().string();
  command.env = process::current_environment();
  command.env->emplace_back(confine::kSlowAskVariable, "60000");
  command.stdout_mode = process::Stdio::null;
  command.stderr_mode = process::Stdio::null;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(test_support::wait_until([&] { return !test_support::read_whole(ready).empty(); }, 120s))
      << "the tree was not made";
  // Every job runs: the command leads its session.
  const pid_t session = static_cast<pid_t>(std::stol(test_support::read_whole(ready)));
  auto members = [&] {
    std::size_t count = 0;
    for (const pid_t pid : proc::all_processes())
      if (const auto relations = proc::relations_of(pid); relations && relations->session == session) ++count;
    return count;
  };
  ASSERT_TRUE(test_support::wait_until([&] { return members() >= 2 * kJobs; }, 120s)) << members() << " running";

  const std::size_t before = descriptors_held();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most{before};
  auto sampler = rt::spawn_thread("descriptors", [&] {
    while (!done.load()) {
      const std::size_t now = descriptors_held();
      if (now > most.load()) most = now;
    }
  });
  ASSERT_TRUE(sampler) << sampler.error();
  process::end(process::leader_of(*child));
  ASSERT_TRUE(ended(*child));
  done = true;
  sampler->join();
  EXPECT_LT(most.load() - before, 256u) << "descriptors held at most, over " << before << " before";
  EXPECT_TRUE(released(held)) << "the tree outlived the stop";
}

// A hang-up's grace counts from the hang-up, however long the hung-up
// command itself takes to end (as a terminal's close counts it): a job that
// ignores the hang-up is ended once the grace from the hang-up is over, not
// a grace after its shell's end. Here the shell takes 10 s to end and the
// grace is 10 s; the job would note its survival 15 s after the hang-up.
TEST_P(CommandEnd, AHangUpsGraceCountsFromTheHangUp) {
  const fs::path job = lock("job.lock");
  const fs::path hung = activity / "hung";
  const fs::path outlived = activity / "outlived";
  const std::string line = "trap 'touch " + hung.string() + "; sleep 10; exit 0' HUP; " + "(trap '' HUP; exec flock " +
                           job.string() + " sh -c 'until [ -e " + hung.string() +
                           " ]; do sleep 0.05; done; sleep 15; echo yes > " + outlived.string() +
                           "') </dev/null >/dev/null 2>&1 & " + until_held(job) +
                           "; while :; do sleep 1; done";
  test_support::ScopedEnvironment grace;
  grace.set(kHangUpGraceVariable, "10000");
  auto child = start_command(line);
  grace.unset(kHangUpGraceVariable);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(taken(job) && test_support::lock_taken(job)) << "the job did not start";
  const bool leads = test_support::read_whole("/proc/" + std::to_string(child->pid()) + "/comm")
                         .starts_with("orvane-confine");
  const pid_t watch = leads ? child->pid() : watch_below(child->pid());
  ASSERT_GT(watch, 0) << "no watch below " << child->pid();
  // As the terminal's hang-up reaches the shell's watch.
  ::kill(watch, SIGHUP);
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(hung); }, 60s)) << "the hang-up never came";
  ASSERT_TRUE(ended(*child));
  EXPECT_FALSE(fs::exists(outlived)) << "the job was given a grace after its shell's end";
  EXPECT_TRUE(released(job)) << "the job outlived the grace";
}

INSTANTIATE_TEST_SUITE_P(Forms, CommandEnd,
                         ::testing::Values(Form{"Sandbox", false}, Form{"LandlockAlone", true},
                                           Form{"LandlockAloneWithoutCgroup", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::command_end_test
