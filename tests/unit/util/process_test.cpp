/*
 * Runs real children through process::spawn and process::run_capture and checks what comes back:
 * outputs, exit status, error texts, group membership and who is left alive afterwards. The
 * scripts often start a background sleep and print its id, so a test can follow a grandchild that
 * it cannot wait for itself; ends_within polls for that one's end. A Child owns its process group
 * until it is released: killing or dropping it ends the group and reaps the leader. The last tests
 * compare what proc:: reads from /proc with the system calls, the raw stat record and the children
 * started here.
 */
#include "util/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <sstream>
#include <thread>

#include "util/files.h"
#include "util/proc.h"
#include "util/rt.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

// Polls because a grandchild is not this process's child, so waitpid cannot report its end. The
// look after the loop counts a process that ended during the last sleep.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!proc::living(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return !proc::living(pid);
}

// Reads the first line the child prints (the grandchild's pid).
pid_t read_pid_line(int fd) {
  // Reads byte by byte so that nothing after the newline is taken from the pipe, and without
  // needing end of file, which a background sleep holding the pipe would delay. If the child
  // printed nothing, std::stol throws on the empty text and the test fails.
  std::string text;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') text.push_back(c);
  return static_cast<pid_t>(std::stol(text));
}

process::Command shell(std::string script) { return {.argv = {"/bin/sh", "-c", std::move(script)}}; }

TEST(Process, CapturesOutputsAndExitStatus) {
  struct Case {
    const char* name;
    std::string script;
    std::string input;
    int code;
    std::string out;
    std::string err;
  };
  // The binary case gives its length, 4, because the zero byte would otherwise end the string, and
  // splits the literal so that the b is not read as another hex digit. 300000 bytes exceed a
  // default Linux pipe of 65536, so the output must be read while the child runs. The 1 MiB of
  // input goes to a child that exits without reading it, which must not fail the run.
  const Case cases[] = {
      {"both streams", "echo out; echo err >&2; exit 3", "", 3, "out\n", "err\n"},
      {"stdin passed", "cat", "hello\nworld", 0, "hello\nworld", ""},
      {"binary bytes", "printf 'a\\000\\377b'", "", 0, std::string("a\0\xFF" "b", 4), ""},
      {"large output", "head -c 300000 /dev/zero | tr '\\0' x", "", 0, std::string(300000, 'x'), ""},
      {"stdin ignored by child", "exit 0", std::string(1 << 20, 'y'), 0, "", ""},
  };
  for (const auto& c : cases) {
    auto output = process::run_capture(shell(c.script), {.timeout = 20s, .input = c.input});
    ASSERT_TRUE(output.has_value()) << c.name << ": " << output.error();
    EXPECT_EQ(output->status.code, c.code) << c.name;
    EXPECT_EQ(output->stdout_text, c.out) << c.name;
    EXPECT_EQ(output->stderr_text, c.err) << c.name;
  }
}

TEST(Process, EnvironmentIsReplacedAndFolderSet) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  // HOME is left out of the new environment, so "unset" shows that the parent's variables are not
  // merged in.
  process::Command command = shell("echo \"$ONLY_VAR\"; echo \"${HOME:-unset}\"; pwd");
  command.env = process::Environment{{"ONLY_VAR", "value with blanks"}, {"PATH", "/usr/bin:/bin"}};
  command.cwd = folder->path().string();
  auto output = process::run_capture(command, {.timeout = 10s});
  ASSERT_TRUE(output.has_value()) << output.error();
  // Without an inherited PWD the shell asks the kernel for its folder and gets a path with
  // symbolic links resolved, so the expected path is made canonical too.
  EXPECT_EQ(output->stdout_text, "value with blanks\nunset\n" + std::filesystem::canonical(folder->path()).string() + "\n");
}

TEST(Process, ProgramIsFoundInTheChildsPath) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  const auto tool = folder->path() / "only-here-tool";
  ASSERT_TRUE(files::write_file(tool, "#!/bin/sh\necho found\n", 0755).has_value());
  process::Command command{.argv = {"only-here-tool"}};
  // The tool's folder is put in the child's PATH and not in this process's, so a lookup through
  // the parent's environment would not find it.
  command.env = process::Environment{{"PATH", folder->path().string() + ":/usr/bin:/bin"}};
  auto output = process::run_capture(command, {.timeout = 10s});
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout_text, "found\n");
}

TEST(Process, SpawnFailuresAreClearTexts) {
  struct Case {
    const char* name;
    process::Command command;
    std::string error;
  };
  // A name without a slash is searched for and fails as "program not found"; one with a slash
  // reports the system's error. The folder case names the folder, since the program itself exists
  // and a bare "No such file" would point at the wrong one.
  const Case cases[] = {
      {"unknown program", {.argv = {"no-such-program-orvane"}}, "spawn no-such-program-orvane: program not found"},
      {"missing path", {.argv = {"/nonexistent/tool"}}, "spawn /nonexistent/tool: No such file or directory"},
      {"missing folder", {.argv = {"/bin/true"}, .cwd = "/nonexistent-folder"}, "spawn /bin/true: no such folder /nonexistent-folder"},
      {"empty", {}, "spawn: empty command"},
  };
  for (const auto& c : cases) {
    auto child = process::spawn(c.command);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error(), c.error) << c.name;
  }
}

TEST(Process, ANamedStepNamesTheFailure) {
  struct Case {
    const char* name;
    process::Command command;
    std::string error;
  };
  // The step takes the place of the whole "spawn <program>" prefix, while the cause after the
  // colon stays the same as without a step.
  const Case cases[] = {
      {"unknown program", {.argv = {"no-such-program-orvane"}, .step = "start the tool"}, "start the tool: program not found"},
      {"missing path", {.argv = {"/nonexistent/tool"}, .step = "start the tool"}, "start the tool: No such file or directory"},
      {"missing folder", {.argv = {"/bin/true"}, .cwd = "/nonexistent-folder", .step = "start the tool"},
       "start the tool: no such folder /nonexistent-folder"},
      {"empty", {.step = "start the tool"}, "start the tool: empty command"},
  };
  for (const auto& c : cases) {
    auto child = process::spawn(c.command);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error(), c.error) << c.name;
  }

  // A leader reaped behind the Child's back can no longer be waited for.
  for (const std::string step : {"", "wait for the tool"}) {
    auto child = process::spawn({.argv = {"/bin/true"}});
    ASSERT_TRUE(child.has_value()) << child.error();
    const pid_t pid = child->pid();
    // Collects the exit status directly, so the Child's own wait afterwards finds no such child
    // and fails with ECHILD.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    auto waited = child->try_wait(step);
    ASSERT_FALSE(waited.has_value()) << step;
    // For process 4321 an empty step gives "wait for process 4321: ..."; a named step drops the id
    // and gives "wait for the tool: ...".
    const std::string expected_step = step.empty() ? "wait for process " + std::to_string(pid) : step;
    EXPECT_EQ(waited.error(), expected_step + ": " + std::strerror(ECHILD));
    // The id was freed by the waitpid above and may be reused, so the Child must let go of it
    // before its destructor would kill that group.
    child->release();
  }
}

TEST(Process, ChildLeadsItsOwnGroup) {
  auto child = process::spawn({.argv = {"/bin/sleep", "30"}, .stdout_mode = process::Stdio::null,
                               .stderr_mode = process::Stdio::null});
  ASSERT_TRUE(child.has_value()) << child.error();
  // A group id equal to the leader's pid is what lets a kill reach everything the leader started;
  // a group shared with the test would make that kill hit the test as well.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
}

TEST(Process, ReleaseLeavesWhatTheLeaderStartedRunning) {
  pid_t grandchild = 0;
  {
    // The sleep runs in the background with its streams redirected, so the shell prints the id and
    // exits at once while the sleep stays behind in its group.
    auto child = process::spawn(shell("sleep 60 >/dev/null 2>&1 & echo $!"));
    ASSERT_TRUE(child.has_value()) << child.error();
    Fd out = child->take_stdout();
    grandchild = read_pid_line(out.get());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value()) << status.error();
    child->release();
    EXPECT_FALSE(child->valid());
  }
  // The Child has been destroyed by now. The grandchild belongs to nobody here any more, so the
  // test has to end it by id.
  EXPECT_TRUE(proc::living(grandchild)) << "dropping a released child kills nothing";
  ::kill(grandchild, SIGKILL);
}

TEST(Process, KillEndsChildAndGrandchild) {
  // The final wait keeps the shell alive, so leader and grandchild are both running when the kill
  // comes.
  auto child = process::spawn(shell("sleep 60 & echo $!; wait"));
  ASSERT_TRUE(child.has_value()) << child.error();
  Fd out = child->take_stdout();
  const pid_t grandchild = read_pid_line(out.get());
  ASSERT_TRUE(proc::living(grandchild));
  // A non-interactive shell has no job control and leaves its background jobs in its own group,
  // which is why a group kill reaches the sleep.
  EXPECT_EQ(::getpgid(grandchild), child->pid());

  auto before = child->try_wait();
  ASSERT_TRUE(before.has_value());
  // The outer value says the look succeeded; the empty inner one says the child has not ended.
  EXPECT_FALSE(before->has_value());
  const process::ExitStatus status = child->kill();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(status.describe(), "killed by signal 9");
  // The status from kill() is the leader's. The grandchild's end is not reported by it, so it is
  // given some time to disappear.
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST(Process, DroppingAChildKillsItsGroupAndReapsIt) {
  pid_t leader = 0, grandchild = 0;
  {
    auto child = process::spawn(shell("sleep 60 & echo $!; wait"));
    ASSERT_TRUE(child.has_value()) << child.error();
    leader = child->pid();
    Fd out = child->take_stdout();
    grandchild = read_pid_line(out.get());
  }
  // Reaped already: no zombie is left for us to collect.
  errno = 0;
  // WNOHANG keeps the test from hanging if the leader were still running: that would return 0,
  // while -1 with ECHILD means its status was already collected.
  EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(proc::living(leader));
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST(Process, KillReachesMembersAfterTheLeaderEnded) {
  auto child = process::spawn(shell("sleep 60 >/dev/null 2>&1 & echo $!"));
  ASSERT_TRUE(child.has_value()) << child.error();
  Fd out = child->take_stdout();
  const pid_t grandchild = read_pid_line(out.get());
  // This reaps the leader, but the sleep remains in the group, and a group id is not given to a
  // new process while the group has members.
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  ASSERT_TRUE(proc::living(grandchild));
  // The status stays the leader's exit code 0 from the earlier wait, not signal 9, although the
  // group is signalled now.
  EXPECT_TRUE(child->kill().success()) << "the leader's own end, reaped before";
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

// A child that asks to die with its parent (a parent-death signal, as
// bwrap's --die-with-parent and orvane-confine's watch do) dies when the
// thread that started it ends: every child is started from the lasting
// thread, so one asked for by a short-lived thread lives on.
TEST(Process, AChildThatDiesWithItsParentOutlivesTheThreadThatAskedForIt) {
  // Lives outside the thread's block, so that the thread's end does not destroy the Child and kill
  // it by that route.
  process::Child child;
  {
    auto asker = rt::spawn_thread("asker", [&child] {
      // Linux sends the parent-death signal when the creating thread ends, not the whole process.
      // setpriv sets it before running the shell, and it stays set across both execs, so "ready"
      // proves it is in force.
      auto started = process::spawn(
          {.argv = {"setpriv", "--pdeathsig", "KILL", "--", "/bin/sh", "-c", "echo ready; exec sleep 60"},
           .stderr_mode = process::Stdio::null});
      // A failed assertion leaves just this lambda; the child then stays empty and the validity
      // check after the join stops the test.
      ASSERT_TRUE(started.has_value()) << started.error();
      child = std::move(*started);
      // The thread ends only once the child watches its parent.
      Fd out = child.take_stdout();
      std::string said(6, '\0');
      EXPECT_EQ(::read(out.get(), said.data(), said.size()), 6);
      EXPECT_EQ(said, "ready\n");
    });
    ASSERT_TRUE(asker.has_value()) << asker.error();
  }  // joined: the thread has ended
  ASSERT_TRUE(child.valid());
  // The signal would arrive as the thread goes; a while later it still runs.
  auto status = child.wait_for(1500ms);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_FALSE(status->has_value()) << (*status)->describe();
}

TEST(Process, WaitForTimesOutWhileRunning) {
  auto child = process::spawn({.argv = {"/bin/sleep", "30"}});
  ASSERT_TRUE(child.has_value());
  auto waited = child->wait_for(50ms);
  ASSERT_TRUE(waited.has_value());
  EXPECT_FALSE(waited->has_value());
  const auto status = child->kill();
  EXPECT_EQ(status.signal, SIGKILL);
  // Waiting again answers the same status.
  auto again = child->try_wait();
  // The kernel hands out an exit status once, so this answer has to come from what the Child kept
  // after kill().
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->signal, SIGKILL);
}

TEST(Process, RunCaptureTimeoutAndCancelKillTheGroup) {
  {
    auto folder = files::TempDir::create();
    ASSERT_TRUE(folder.has_value());
    const auto pid_file = folder->path() / "pid";
    // A timed-out run returns an error and no output, so the shell leaves the grandchild's id in a
    // file instead. It has the 300 ms before the timeout to write it.
    auto output = process::run_capture(shell("sleep 60 & echo $! > '" + pid_file.string() + "'; wait"), {.timeout = 300ms});
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "/bin/sh: timed out after 300 ms");
    auto pid_text = files::read_file(pid_file);
    ASSERT_TRUE(pid_text.has_value());
    EXPECT_TRUE(ends_within(static_cast<pid_t>(std::stol(*pid_text)), 5s));
  }
  {
    rt::CancelToken cancel;
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cancel.cancel();
    });
    // No timeout is set, so the token is what ends this run before the sleep's 60 s are over.
    auto output = process::run_capture(shell("sleep 60"), {.cancel = &cancel});
    // Joined before the assertions, because a failing one returns from the test and destroying a
    // joinable std::thread ends the program.
    canceller.join();
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(), "/bin/sh: cancelled");
  }
}

TEST(Process, DescriptorsDoNotLeakIntoChildren) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.has_value());
  // One opened without O_CLOEXEC, as some libraries do.
  Fd inheritable(::dup(pipe->read_end.get()));
  ASSERT_TRUE(inheritable.valid());
  // $$ is the spawned process's own id, so the listing shows the descriptors that survived its
  // exec, one number to a line.
  auto output = process::run_capture(shell("ls /proc/$$/fd"), {.timeout = 10s});
  ASSERT_TRUE(output.has_value()) << output.error();
  std::istringstream listing(output->stdout_text);
  std::string entry;
  while (std::getline(listing, entry)) {
    EXPECT_NE(entry, std::to_string(pipe->read_end.get()));
    EXPECT_NE(entry, std::to_string(pipe->write_end.get()));
    EXPECT_NE(entry, std::to_string(inheritable.get()));
  }
}

TEST(Process, StderrCanJoinStdout) {
  auto child = process::spawn({.argv = {"/bin/sh", "-c", "echo one; echo two >&2; echo three"},
                               .stderr_mode = process::Stdio::merge_into_stdout});
  ASSERT_TRUE(child.has_value()) << child.error();
  Fd out = child->take_stdout();
  // The merged stream has no pipe of its own, so there is nothing to take. Both streams write to
  // one pipe, which keeps the three lines in the order they were written.
  EXPECT_FALSE(child->take_stderr().valid());
  // Reads up to end of file before waiting, so the child cannot block on a full pipe while the
  // test waits for its exit.
  auto text = read_to_end(out.get());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "one\ntwo\nthree\n");
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->describe(), "exit code 0");
}

// A process's parent, group and session as /proc tells them, also for a
// program whose name looks like the fields that follow it.
TEST(Proc, RelationsOfAProcessWhateverItsName) {
  const auto own = proc::relations_of(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->parent, ::getppid());
  EXPECT_EQ(own->group, ::getpgrp());
  EXPECT_EQ(own->session, ::getsid(0));

  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  // The stat record then reads "(x) S 1 1 1) S ...": a parser that stops at the first ')' would
  // take parent, group and session to be 1. At 10 characters the name fits the 15 that the kernel
  // keeps.
  const std::filesystem::path tricky = folder->path() / "x) S 1 1 1";
  std::filesystem::copy_file("/bin/sleep", tricky);
  auto child = process::spawn({.argv = {tricky.string(), "30"}, .stdout_mode = process::Stdio::null,
                               .stderr_mode = process::Stdio::null});
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto relations = proc::relations_of(child->pid());
  ASSERT_TRUE(relations.has_value());
  EXPECT_EQ(relations->parent, ::getpid());
  EXPECT_EQ(relations->group, child->pid());
  const auto listed = proc::all_processes();
  EXPECT_NE(std::ranges::find(listed, child->pid()), listed.end());
  EXPECT_NE(std::ranges::find(listed, ::getpid()), listed.end());
  EXPECT_TRUE(proc::living(child->pid()));
  ::kill(child->pid(), SIGKILL);
  // Ended but not yet reaped: a zombie, shown but not living.
  const auto zombie = [&] {
    // The child was signalled by id because child->kill() would also reap it, and its record would
    // be gone before a zombie could be seen.
    const auto now = proc::relations_of(child->pid());
    return now && now->state == 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!zombie() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(zombie());
  EXPECT_FALSE(proc::living(child->pid()));
  child->kill();
  EXPECT_FALSE(proc::relations_of(child->pid()).has_value()) << "gone once reaped";
  EXPECT_FALSE(proc::record(child->pid(), "status").has_value()) << "gone once reaped";
}

// Field `number` (counted from 1, as proc(5) counts) of /proc/<pid>/stat,
// read apart from proc.cpp: split at spaces after the name's last ')'.
std::string stat_field(pid_t pid, int number) {
  const auto text = proc::record(pid, "stat");
  if (!text) return {};
  // Skipping ") " leaves the state, field 3, as the first word, so the loop below counts from 3
  // and reads 20 words to reach field 22.
  std::istringstream fields(text->substr(text->rfind(')') + 2));
  std::string field;
  for (int at = 3; at <= number && fields >> field; ++at) {
  }
  return field;
}

// The start time is field 22: with the id it tells one process from a later
// one of the same id, so ours and a child's started later must differ.
TEST(Proc, StartTimeIsTheStatRecordsField22) {
  const auto own = proc::relations_of(::getpid());
  ASSERT_TRUE(own.has_value());
  // A child started a clock tick after us at least, so its start differs.
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto boot_ticks = [&] {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // Start times are counted in ticks since boot, suspended time included, hence CLOCK_BOOTTIME.
    // The cast drops the fraction: at 100 ticks a second, 12.345 s is tick 1234.
    return static_cast<unsigned long long>((static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9) / tick);
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // With our start at tick 5000 this waits until tick 5002; the spare tick covers rounding between
  // the two clocks' readings. If this process is older than that, the loop does not wait.
  while (boot_ticks() <= own->started + 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  auto child = process::spawn({.argv = {"/bin/sleep", "30"}, .stdout_mode = process::Stdio::null,
                               .stderr_mode = process::Stdio::null});
  ASSERT_TRUE(child.has_value()) << child.error();
  struct Case {
    const char* name;
    pid_t pid;
  };
  const Case cases[] = {{"this process", ::getpid()}, {"a child", child->pid()}};
  for (const Case& c : cases) {
    const auto relations = proc::relations_of(c.pid);
    ASSERT_TRUE(relations.has_value()) << c.name;
    // Compared as text with the separately split field, so a miscount in either parser shows up.
    EXPECT_EQ(std::to_string(relations->started), stat_field(c.pid, 22)) << c.name;
    EXPECT_NE(relations->started, 0u) << c.name << ": field 21 (itrealvalue) is always 0";
    // A start time in another unit or on another clock could lie in the future; a real one cannot
    // be later than now.
    EXPECT_LE(relations->started, boot_ticks()) << c.name;
  }
  const auto theirs = proc::relations_of(child->pid());
  ASSERT_TRUE(theirs.has_value());
  EXPECT_GT(theirs->started, own->started) << "a child started after us";
  child->kill();
}

}  // namespace
