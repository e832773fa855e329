// What a program of ours is handed as a subreaper, and the groups of its
// children once their leaders are reaped: real processes, real ids.
#include <fcntl.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/environment.h"
#include "support/poll.h"
#include "util/cgroup.h"
#include "util/env.h"
#include "util/files.h"
#include "util/leader.h"
#include "util/own_processes.h"
#include "util/pidfd.h"
#include "util/proc.h"
#include "util/process.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kConfine = std::string(ORVANE_BINARY_DIR) + "/orvane-confine";

// Set for the test program started by ADaemonLeftOutlivesTheProgramUnlessACommandLeftIt:
// how that program leaves its daemon ("plain" or "command").
constexpr const char* kLaunchVariable = "ORVANE_TEST_ADOPTED_LAUNCH";

// Reads lines from `fd` until one says "{tag} {id}"; the id, or -1 at the end.
pid_t read_tagged(int fd, const std::string& tag) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line.starts_with(tag + " ")) return static_cast<pid_t>(std::stol(line.substr(tag.size() + 1)));
    line.clear();
  }
  return -1;
}

// Whether `pid` was handed to us, and has made its own session by now (a
// daemon does so right after its start).
bool handed_to_us(pid_t pid) {
  const auto relations = proc::relations_of(pid);
  return relations && relations->parent == ::getpid() && relations->session == pid;
}

// Whether the daemon `pid` runs its program by now: `sleep`, or the test
// program under a filter more than ours.
bool settled(pid_t pid, bool own_filter) {
  if (!own_filter) return proc::record(pid, "comm") == "sleep\n";
  const auto theirs = proc::filters_of(pid);
  const auto ours = proc::filters_of(::getpid());
  return theirs && ours && theirs->mode == 2 && theirs->count.value_or(1) > ours->count.value_or(0);
}

// Ends a process a case left, whoever its parent is now.
void end_left(pid_t pid) {
  if (pid <= 0) return;
  const Fd process = pidfd::open(pid);
  if (process) pidfd::send(process, SIGKILL);
  test_support::wait_until([&] { return !proc::living(pid); }, 10s);
  (void)::waitpid(pid, nullptr, WNOHANG);
}

// `line` run by sh, its standard output a pipe, through orvane-confine
// (marked as a student command is) or plainly (as a helper of ours).
process::Command launched(const std::string& line, bool as_command) {
  process::Command command;
  command.argv = {"/bin/sh", "-c", line};
  if (as_command) {
    command.argv.insert(command.argv.begin(), {kConfine, "--read", "/", "--"});
    // Without the program's own entry, as the student environment is.
    command.env = process::current_environment();
    std::erase_if(*command.env, [](const auto& entry) { return entry.first == process::kProgramOwnVariable; });
  }
  command.stderr_mode = process::Stdio::inherit;
  return command;
}

// A daemon in a session of its own, handed to us once the shell that
// started it ends: its id on the first line.
constexpr const char* kDaemon = "setsid sleep 300 & echo daemon $!";

TEST(Adopted, AnOrphanIsReapedOnceItEndsAndALivingOneIsLeftAlone) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A double-forked child that ends by itself, and one that lives on.
  auto ending = process::spawn(launched("setsid sh -c 'sleep 1; exit 7' & echo daemon $!", false));
  auto living = process::spawn(launched(kDaemon, false));
  ASSERT_TRUE(ending && living);
  const pid_t ends = read_tagged(ending->take_stdout().get(), "daemon");
  const pid_t lives = read_tagged(living->take_stdout().get(), "daemon");
  ASSERT_TRUE(ending->wait() && living->wait());
  ASSERT_TRUE(test_support::wait_until([&] { return handed_to_us(ends) && handed_to_us(lives); }));

  EXPECT_TRUE(test_support::wait_until([&] {
    process::reap_unwaited();
    return !proc::relations_of(ends);
  })) << "the orphan stayed a zombie";
  EXPECT_TRUE(proc::living(lives)) << "a living orphan was ended";
  // Nor does the end of what commands left end it: no command left it.
  process::end_left_behind();
  EXPECT_TRUE(proc::living(lives)) << "the end of what commands left ended a helper's daemon";
  end_left(lives);
}

// Runs as its own program only when ADaemonLeftOutlivesTheProgramUnlessACommandLeftIt
// starts it: with no new privileges, it leaves a daemon and ends as the
// program ends.
TEST(AdoptedProgram, LeavesADaemonThenEnds) {
  const auto launch = env::text(kLaunchVariable);
  if (!launch) GTEST_SKIP() << "started by another test only";
  ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  process::take_orphans();
  const std::string own_filter = "setsid " + fs::read_symlink("/proc/self/exe").string() +
                                 " --gtest_filter=AdoptedProgram.RunsUnderAFilterOfItsOwn >/dev/null & echo daemon $!";
  auto launcher = process::spawn(launched(*launch == "own-filter" ? own_filter : kDaemon, *launch == "command"));
  ASSERT_TRUE(launcher) << launcher.error();
  const pid_t daemon = read_tagged(launcher->take_stdout().get(), "daemon");
  ASSERT_TRUE(launcher->wait());
  ASSERT_TRUE(test_support::wait_until([&] { return handed_to_us(daemon) && settled(daemon, *launch == "own-filter"); }));
  std::printf("daemon %d\n", daemon);
  std::fflush(stdout);
  process::end_left_behind();  // as the program's end does
}

// Runs as its own program only as the daemon ADaemonLeftOutlivesTheProgramUnlessACommandLeftIt
// has a program of its own leave: a daemon that installs a system-call
// filter of its own (as a browser's sandbox does), then waits to be ended.
TEST(AdoptedProgram, RunsUnderAFilterOfItsOwn) {
  if (env::text(kLaunchVariable) != std::optional<std::string>("own-filter")) GTEST_SKIP() << "started by another test only";
  ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  sock_filter allow_all[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  const sock_fprog program{.len = 1, .filter = allow_all};
  ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0), 0);
  const auto give_up = std::chrono::steady_clock::now() + 300s;
  while (std::chrono::steady_clock::now() < give_up) ::pause();
}

TEST(Adopted, ADaemonLeftOutlivesTheProgramUnlessACommandLeftIt) {
  // What outlives the program comes to us, whatever the system's init does with orphans.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct Case {
    const char* name;
    const char* launch;
    bool survives;
  };
  const Case cases[] = {
      {"a daemon a helper of the program left", "plain", true},
      {"a daemon a student command left", "command", false},
      {"a daemon of the program's own under a system-call filter of its own", "own-filter", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnvironment environment;
    environment.set(kLaunchVariable, c.launch);
    process::Command program;
    program.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=AdoptedProgram.LeavesADaemonThenEnds"};
    program.stderr_mode = process::Stdio::inherit;
    auto started = process::spawn(program);
    ASSERT_TRUE(started) << started.error();
    const Fd out = started->take_stdout();
    const pid_t daemon = read_tagged(out.get(), "daemon");
    auto ended = started->wait_for(60s);
    ASSERT_TRUE(ended && *ended) << "the program did not end";
    EXPECT_TRUE((*ended)->success()) << (*ended)->describe();
    ASSERT_GT(daemon, 0) << "the program left no daemon";
    if (c.survives) {
      EXPECT_TRUE(proc::living(daemon)) << "ended at the program's end";
    } else {
      EXPECT_TRUE(test_support::wait_until([&] { return !proc::living(daemon); }, 10s)) << "outlived the program";
    }
    end_left(daemon);
  }
}

TEST(Adopted, WhatACommandLeftIsEndedWithOrWithoutChildrenLists) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const bool forms[] = {false, true};
  for (const bool without_lists : forms) {
    SCOPED_TRACE(without_lists ? "without children lists" : "with children lists");
    test_support::ScopedEnvironment environment;
    if (without_lists) environment.set(proc::kNoChildrenVariable, "1");
    auto launcher = process::spawn(launched(kDaemon, true));
    ASSERT_TRUE(launcher) << launcher.error();
    const pid_t daemon = read_tagged(launcher->take_stdout().get(), "daemon");
    ASSERT_TRUE(launcher->wait());
    ASSERT_TRUE(test_support::wait_until([&] { return handed_to_us(daemon) && settled(daemon, false); }));
    process::end_left_behind();
    EXPECT_TRUE(test_support::wait_until([&] { return !proc::living(daemon); }, 10s)) << "the command's orphan lives on";
    end_left(daemon);
  }
}

// Without pidfds (a kernel before 5.3) a command is still ended with its
// group, by its leader's id while it is our unreaped child: through a kept
// leader and through its Child.
TEST(Adopted, ACommandEndsWithItsGroupWithoutPidfds) {
  test_support::ScopedEnvironment environment;
  environment.set(pidfd::kNoPidfdVariable, "1");
  ASSERT_FALSE(pidfd::available());
  enum class Through { kept_leader, child };
  const Through cases[] = {Through::kept_leader, Through::child};
  for (const Through through : cases) {
    SCOPED_TRACE(through == Through::kept_leader ? "a kept leader" : "its Child");
    auto child = process::spawn(launched("sleep 300 & echo daemon $!; wait", false));
    ASSERT_TRUE(child) << child.error();
    const pid_t member = read_tagged(child->take_stdout().get(), "daemon");
    if (through == Through::kept_leader) {
      process::end(process::leader_of(*child), 500ms);
    } else {
      child->end(500ms);
    }
    auto ended = child->wait_for(20s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->has_value()) << "the leader was not ended";
    EXPECT_TRUE(test_support::wait_until([&] { return !proc::living(member); }, 10s)) << "its group was not killed";
    end_left(member);
  }
}

// Runs as its own program only when AProgramEndsCleanlyWhileTheReaperLooks
// starts it: hands a child to the reaper, then lingers in its exit, after
// the static objects made later are gone, past a look of the reaper's.
TEST(AdoptedProgram, EndsWhileTheReaperLooks) {
  if (!env::text(kLaunchVariable)) GTEST_SKIP() << "started by another test only";
  // Registered before the reaper is made: runs after what it made is destroyed.
  std::atexit([] { std::this_thread::sleep_for(2500ms); });
  auto child = process::spawn(launched("exit 0", false));
  ASSERT_TRUE(child) << child.error();
  child->reap_when_ended();
}

TEST(Adopted, AProgramEndsCleanlyWhileTheReaperLooks) {
  test_support::ScopedEnvironment environment;
  environment.set(kLaunchVariable, "exit");
  process::Command program;
  program.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=AdoptedProgram.EndsWhileTheReaperLooks"};
  program.stdout_mode = process::Stdio::null;
  program.stderr_mode = process::Stdio::pipe;
  auto output = process::run_capture(program, {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(output) << output.error();
  EXPECT_TRUE(output->status.success()) << output->status.describe() << "\n" << output->stderr_text;
}

// The end of what watches left, as a program's start and end and the end
// of a killed terminal run it, ends the cgroup of a watch that is gone and
// never that of one that runs, with or without pidfds: another program's
// watch stays a watch for want of a descriptor.
TEST(Adopted, TheEndOfWhatWatchesLeftSparesARunningWatch) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const bool forms[] = {true, false};
  for (const bool with_pidfds : forms) {
    SCOPED_TRACE(with_pidfds ? "with pidfds" : "without pidfds");
    // A watch whose command leaves a daemon in a session of its own and
    // then waits: killed, it leaves the daemon in its cgroup.
    auto start = [] {
      process::Command command;
      command.argv = {kConfine, "--read", "/", "--end-with-parent", "--",
                      "/bin/sh", "-c", "setsid sleep 300 & echo daemon $!; exec sleep 300"};
      command.stderr_mode = process::Stdio::inherit;
      return process::spawn(command);
    };
    auto running = start();
    auto killed = start();
    ASSERT_TRUE(running && killed);
    const pid_t running_daemon = read_tagged(running->take_stdout().get(), "daemon");
    const pid_t killed_daemon = read_tagged(killed->take_stdout().get(), "daemon");
    ASSERT_GT(running_daemon, 0);
    ASSERT_GT(killed_daemon, 0);
    if (!cgroup::watch_cgroup(running->pid()) || !cgroup::watch_cgroup(killed->pid())) {
      end_left(running_daemon);
      end_left(killed_daemon);
      GTEST_SKIP() << "no cgroup of our own to make here";
    }
    killed->kill();
    ASSERT_TRUE(killed->wait());

    test_support::ScopedEnvironment environment;
    if (!with_pidfds) environment.set(pidfd::kNoPidfdVariable, "1");
    process::end_left_behind();
    EXPECT_TRUE(test_support::wait_until([&] { return !proc::living(killed_daemon); }, 10s))
        << "what a killed watch held lives on";
    EXPECT_TRUE(proc::living(running_daemon)) << "what a running watch holds was ended";
    auto status = running->try_wait();
    EXPECT_TRUE(status && !status->has_value()) << "a running watch was ended";
    end_left(killed_daemon);
    running->end(500ms);
    end_left(running_daemon);
  }
}

// Makes the next process started get `pid`, where this process may set the
// id the kernel hands out next (root in its process namespace).
bool next_id_is(pid_t pid) {
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
  last << (pid - 1);
  last.flush();
  return static_cast<bool>(last);
}

// The id of a reaped leader's group may be taken again by a group of
// someone else's once the first one is empty: neither a kill nor a drop of
// the Child signals it then.
TEST(ChildGroup, AReapedLeadersIdIsNotSignalledOnceTaken) {
  enum class Then { kill, drop };
  const Then cases[] = {Then::kill, Then::drop};
  for (const Then then : cases) {
    SCOPED_TRACE(then == Then::kill ? "kill" : "drop");
    std::optional<process::Child> child(*process::spawn(launched("exit 0", false)));
    const pid_t id = child->pid();
    ASSERT_TRUE(child->wait());
    // Another group takes the id (a few tries: other processes start meanwhile).
    std::optional<process::Child> stranger;
    for (int attempt = 0; attempt < 50 && !stranger; ++attempt) {
      if (!next_id_is(id)) GTEST_SKIP() << "the next process id cannot be set here";
      auto started = process::spawn({.argv = {"sleep", "300"}, .stdout_mode = process::Stdio::null,
                                     .stderr_mode = process::Stdio::null});
      ASSERT_TRUE(started) << started.error();
      if (started->pid() == id) stranger.emplace(std::move(*started));
    }
    if (!stranger) GTEST_SKIP() << "the id was taken by others each time";
    ASSERT_EQ(stranger->process_group(), id);
    if (then == Then::kill) child->kill();
    child.reset();
    // A SIGKILL sent would end it within this.
    auto status = stranger->wait_for(3s);
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->has_value()) << "the other group was killed";
  }
}

// A folder where cgroup.events cannot be opened: the wait for the cgroup's
// end sleeps between its looks rather than spinning until its deadline.
TEST(Cgroup, AKillWithoutEventsWaitsWithoutSpinning) {
  auto temp = files::TempDir::create("cgroup");
  ASSERT_TRUE(temp) << temp.error();
  const fs::path folder = temp->path();
  fs::create_symlink("cgroup.events", folder / "cgroup.events");  // a loop: ELOOP
  std::ofstream(folder / "cgroup.procs") << "2147483646\n";      // a member that stays listed
  timespec before{}, after{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  EXPECT_FALSE(cgroup::kill_all(folder, std::chrono::steady_clock::now() + 1500ms));
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  const double busy = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  // A spinning wait takes the whole 1.5 s; the sanitizers' reads of the
  // listing every 10 ms took 0.31 s on a busy machine.
  EXPECT_LT(busy, 0.75) << "the wait ran without sleeping";
}

}  // namespace
