#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "util/below.h"
#include "util/leader.h"
#include "util/cgroup.h"
#include "util/main_thread.h"
#include "util/mutex.h"
#include "util/own_processes.h"
#include "util/pidfd.h"
#include "util/proc.h"
#include "util/spawn_setup.h"

extern char** environ;

namespace orvane::process {

// Another member of a child's group, taken by descriptor while the leader
// was still unreaped (so its id still named that group).
struct GroupMember {
  pid_t pid = -1;
  Fd process;
};

// How a child ended, shared with the reaper thread when the child's owner
// hands it the reap (Child::reap_when_ended).
struct ChildEnd {
  std::mutex mutex;
  std::optional<ExitStatus> status;
  // The other members of the group when the leader was reaped: once reaped,
  // its id names the group only while one of them is still in it.
  std::vector<GroupMember> left_in_group;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::strerror(error); }

ExitStatus status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// "{step}: {cause}" for a failed start of `command`.
std::string start_failure(const Command& command, std::string_view cause) {
  std::string step = command.step;
  if (step.empty()) step = command.argv.empty() ? "spawn" : "spawn " + command.argv.front();
  return step + ": " + std::string(cause);
}

// Finds argv[0] in the PATH the child will have (ours when its environment
// names none), as a shell would.
Result<std::string> find_program(const Command& command) {
  const std::string& name = command.argv.front();
  if (name.find('/') != std::string::npos) return name;
  std::string search_path = "/usr/local/bin:/usr/bin:/bin";
  bool found_path = false;
  if (command.env) {
    for (const auto& [key, value] : *command.env) {
      if (key == "PATH") {
        search_path = value;
        found_path = true;
      }
    }
  }
  if (!found_path) {
    if (const char* ours = std::getenv("PATH")) search_path = ours;
  }
  std::string_view rest = search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    if (candidate.front() != '/' && !command.cwd.empty()) candidate = command.cwd + "/" + candidate;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(start_failure(command, "program not found"));
}

// A write to a pipe whose reader is gone must fail with EPIPE, not end the
// process: SIGPIPE is blocked for this thread during the write and a pending
// one is taken back.
ssize_t write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const ssize_t written = ::write(fd, data.data(), data.size());
  const int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return written;
}

// The name orvane-confine's processes carry in /proc (comm).
constexpr std::string_view kWatchName = "orvane-confine\n";

bool is_watch(pid_t pid) { return proc::record(pid, "comm") == kWatchName; }

// How long the program itself takes, at most, to end what a watch it ended
// held, and then to remove the watch's cgroup.
constexpr std::chrono::milliseconds kHeldEndBound{2000};
constexpr std::chrono::milliseconds kCgroupRemoveBound{5000};

// The command's watch below a running leader (`leader`, named by `process`):
// the leader itself with Landlock alone; in a sandbox bwrap's one child,
// orvane-confine as the sandbox's first process (bwrap passes no signal on
// and ends its sandbox at once, SIGKILL, when it is ended, so a stop goes
// past it), and the cgroup it made for its command, read while it runs.
struct Watch {
  pid_t pid = -1;
  Fd process;
  std::optional<std::filesystem::path> cgroup;
};

std::optional<Watch> watch_of(pid_t leader, const Fd& process) {
  std::optional<Watch> found;
  if (is_watch(leader)) {
    found = Watch{.pid = leader, .process = pidfd::open(leader), .cgroup = {}};
  } else {
    const auto children = proc::record(leader, "task/" + std::to_string(leader) + "/children");
    std::istringstream ids(children.value_or(""));
    for (pid_t child = 0; !found && ids >> child;) {
      if (!is_watch(child)) continue;
      Fd watch = pidfd::open(child);
      // Opened while it was still the leader's child: the descriptor names it.
      const auto relations = proc::relations_of(child);
      if (watch && relations && relations->parent == leader) found = Watch{.pid = child, .process = std::move(watch), .cgroup = {}};
    }
  }
  if (!found || !found->process) return std::nullopt;
  found->cgroup = cgroup::watch_cgroup(found->pid);
  // Still unreaped after the reads (the leader too): they were of the processes named.
  if (!pidfd::send(found->process, 0) || !pidfd::send(process, 0)) return std::nullopt;
  return found;
}

// Waits at most `grace` for the process of `process` to end.
void wait_end(const Fd& process, std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd ended{process.get(), POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(left));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
  }
}

// Ends what a watch still running holds, as its own end would have: its
// command's cgroup, else every process below it, each stopped before it
// or its children are killed (util/below.h; the watch is stopped first, so
// it neither reaps nor forks meanwhile, and stays the subreaper of what is
// below it), then the watch itself. A process below a killed watch would go on with
// nobody to end it.
void kill_held(const Watch& watch) {
  const auto deadline = Clock::now() + kHeldEndBound;
  if (watch.cgroup) cgroup::kill_all(*watch.cgroup, deadline);
  if (!pidfd::send(watch.process, SIGSTOP)) return;
  while (Clock::now() < deadline && proc::kill_below(watch.pid, deadline) > 0) ::usleep(500);
  pidfd::send(watch.process, SIGKILL);
}

// Ends the command led by `leader` (named by `process`, not yet reaped): its
// watch is asked (SIGTERM) and given `grace`; whatever it still holds then
// is ended here, and the leader's group killed while the leader is unreaped
// (so its id is still its own). Does not reap.
void end_leader(pid_t leader, const Fd& process, std::chrono::milliseconds grace) {
  std::optional<Watch> watch = watch_of(leader, process);
  if (pidfd::send(watch ? watch->process : process, SIGTERM)) wait_end(process, grace);
  if (watch && !pidfd::ended(watch->process)) kill_held(*watch);
  if (pidfd::send(process, 0)) ::killpg(leader, SIGKILL);
  // A cgroup the watch could not remove in time (its last processes were
  // still ending, or it was killed first) is removed once empty.
  if (watch && watch->cgroup) {
    cgroup::kill_all(*watch->cgroup, Clock::now() + kHeldEndBound);
    cgroup::remove(*watch->cgroup, Clock::now() + kCgroupRemoveBound);
  }
}

// How many other members of a group are held once its leader is reaped:
// one still in the group is enough to know the group is still the one led.
constexpr std::size_t kMembersHeld = 16;

std::vector<GroupMember> members_of_group(pid_t leader) {
  std::vector<GroupMember> members;
  if (!pidfd::available()) return members;
  for (const pid_t pid : proc::all_processes()) {
    if (members.size() >= kMembersHeld) break;
    if (pid == leader) continue;
    const auto relations = proc::relations_of(pid);
    if (!relations || relations->group != leader) continue;
    Fd process = pidfd::open(pid);
    // Opened, then found in the group still: the descriptor names a member.
    const auto again = proc::relations_of(pid);
    if (process && again && again->group == leader) members.push_back({pid, std::move(process)});
  }
  return members;
}

bool group_lives_on(pid_t group, const std::vector<GroupMember>& members) {
  for (const GroupMember& member : members) {
    if (!pidfd::send(member.process, 0)) continue;
    // Unreaped, so its record is its own: still in the group, it holds the
    // group's id, which no other group can take meanwhile.
    const auto relations = proc::relations_of(member.pid);
    if (relations && relations->group == group && pidfd::send(member.process, 0)) return true;
  }
  return false;
}

// process::end of a leader we hold no descriptor of (a kernel without
// pidfds): only a child of ours not yet reaped, whose id is its own until we
// reap it, is signalled by its id: asked (SIGTERM), given `grace`, then its
// group killed while it is still unreaped.
void end_by_id(pid_t leader, std::chrono::milliseconds grace) {
  const auto unreaped_child = [&] {
    siginfo_t info{};
    const auto relations = proc::relations_of(leader);
    return relations && relations->parent == ::getpid() &&
           ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
  };
  if (!unreaped_child()) return;
  ::kill(leader, SIGTERM);
  const auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == leader)
      break;
    ::usleep(5000);
  }
  if (unreaped_child()) ::killpg(leader, SIGKILL);
}

}  // namespace

Leader leader_of(const Child& child) {
  if (!child.valid()) return {};
  // Not yet waited on, its Child has not reaped it: the descriptor names it.
  Fd process = pidfd::open(child.pid());
  return Leader{.pid = child.pid(), .pidfd = std::make_shared<const Fd>(std::move(process))};
}

void end(const Leader& leader, std::chrono::milliseconds grace) {
  if (leader.pid <= 1) return;
  if (!pidfd::available()) return end_by_id(leader.pid, grace);
  if (!leader.pidfd || !pidfd::send(*leader.pidfd, 0)) return;
  end_leader(leader.pid, *leader.pidfd, grace);
}

void end(pid_t leader, std::chrono::milliseconds grace) {
  if (leader <= 1) return;
  end(Leader{.pid = leader, .pidfd = std::make_shared<const Fd>(pidfd::open(leader))}, grace);
}

Status write_to_child(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write_without_sigpipe(fd, data);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("write: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> write_some_to_child(int fd, std::string_view data) {
  for (;;) {
    const ssize_t written = write_without_sigpipe(fd, data);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return fail(std::string("write: ") + std::strerror(errno));
  }
}

std::string ExitStatus::describe() const {
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "exit code " + std::to_string(code);
}

Environment current_environment() {
  Environment variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return variables;
}

Result<Child> spawn(const Command& command) {
  if (command.argv.empty()) return fail(start_failure(command, "empty command"));
  const std::string program = TRY(find_program(command));

  SpawnSetup setup;
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);

  // The parent's pipe ends are O_CLOEXEC; dup2 gives the child plain copies.
  Fd child_ends[3];
  Fd parent_ends[3];
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    switch (modes[stream]) {
      case Stdio::inherit:
        break;
      case Stdio::null:
        posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        Pipe pipe = TRY(make_pipe(command.step.empty() ? "pipe" : command.step));
        if (stream == 0) {
          child_ends[stream] = std::move(pipe.read_end);
          parent_ends[stream] = std::move(pipe.write_end);
        } else {
          child_ends[stream] = std::move(pipe.write_end);
          parent_ends[stream] = std::move(pipe.read_end);
        }
        posix_spawn_file_actions_adddup2(&setup.actions, child_ends[stream].get(), stream);
        break;
      }
      case Stdio::merge_into_stdout:
        if (stream != 2) return fail(start_failure(command, "only stderr can merge into stdout"));
        posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
        break;
    }
  }
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd.c_str());
  // Beyond O_CLOEXEC on our own descriptors: libraries (libcurl's internal
  // socket pairs among them) open some without it, so the child closes every
  // descriptor above its three standard streams.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  std::vector<char*> argv;
  for (const auto& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (command.env) {
    for (const auto& [key, value] : *command.env) env_texts.push_back(key + "=" + value);
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int error = 0;
  rt::on_lasting_thread([&] {
    error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                        command.env ? envp.data() : environ);
  });
  if (error != 0) {
    if (error == ENOENT && !command.cwd.empty() && ::access(command.cwd.c_str(), F_OK) != 0)
      return fail(start_failure(command, "no such folder " + command.cwd));
    return fail(start_failure(command, errno_text(error)));
  }

  Child child;
  child.pid_ = pid;
  child.pidfd_ = pidfd::open(pid);
  child.stdin_ = std::move(parent_ends[0]);
  child.stdout_ = std::move(parent_ends[1]);
  child.stderr_ = std::move(parent_ends[2]);
  return child;
}

Child::Child() : end_(std::make_shared<ChildEnd>()) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      end_(std::exchange(other.end_, std::make_shared<ChildEnd>())) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    end_ = std::exchange(other.end_, std::make_shared<ChildEnd>());
  }
  return *this;
}

Child::~Child() {
  if (!valid()) return;
  bool reaped = false;
  {
    std::lock_guard lock(end_->mutex);
    reaped = end_->status.has_value();
  }
  if (reaped) {
    kill();
    return;
  }
  // A leader that runs is stopped as every stop does it, its watch asked
  // first (a group killed first would lose the watch and leave what the
  // command detached running); the wait for it never holds the event loop.
  if (rt::on_main_thread()) {
    (void)rt::spawn_blocking([child = Child(std::move(*this))]() mutable { (void)child.end(); });
    return;
  }
  (void)end();
}

namespace {

// Reaps the child `pid` once it has ended, keeping how in `end`. Requires:
// end.mutex is held.
KindedResult<std::optional<ExitStatus>, WaitFault> reap_into(pid_t pid, ChildEnd& end, bool block,
                                                              std::string_view step) {
  if (end.status) return end.status;
  const auto failed = [&] {
    const WaitFault kind = errno == ECHILD ? WaitFault::not_our_child : WaitFault::other;
    const std::string cause = errno_text(errno);
    if (!step.empty()) return fail(kind, std::string(step) + ": " + cause);
    return fail(kind, "wait for process " + std::to_string(pid) + ": " + cause);
  };
  // Seen ended first without reaping it: its id still names its group then,
  // whose other members are taken by descriptor before the reap lets the id go.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) != 0) {
    if (errno != EINTR) return failed();
  }
  if (info.si_pid != pid) return std::optional<ExitStatus>();
  end.left_in_group = members_of_group(pid);
  int raw = 0;
  pid_t done;
  while ((done = ::waitpid(pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done != pid) return failed();
  end.status = status_from_wait(raw);
  // A watch killed from outside leaves what it held to us.
  if (end.status->signal != 0) end_left_behind_soon();
  return end.status;
}

}  // namespace

KindedResult<std::optional<ExitStatus>, WaitFault> Child::reap(bool block, std::string_view step) {
  std::lock_guard lock(end_->mutex);
  return reap_into(pid_, *end_, block, step);
}

Result<std::optional<ExitStatus>> Child::try_wait(std::string_view step) { return plain(try_wait_kinded(step)); }

KindedResult<std::optional<ExitStatus>, WaitFault> Child::try_wait_kinded(std::string_view step) {
  if (!valid()) return fail(std::string(step.empty() ? "wait" : step) + ": no process");
  return reap(false, step);
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  if (!valid()) return fail("wait: no process");
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto status = TRY(reap(false));
    if (status) return status;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    // The pidfd turns readable when the process ends; without one, poll often.
    if (pidfd_) {
      pollfd watch{pidfd_.get(), POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10) * 1000));
    }
  }
}

Result<ExitStatus> Child::wait() {
  while (true) {
    auto status = TRY(wait_for(std::chrono::milliseconds(1000)));
    if (status) return *status;
  }
}

ExitStatus Child::kill() {
  if (!valid()) return ExitStatus{};
  {
    // Held, so that no reap comes between the look and the signal.
    std::lock_guard lock(end_->mutex);
    if (!end_->status) {
      ::killpg(pid_, SIGKILL);  // unreaped, its id is its group's
    } else if (group_lives_on(pid_, end_->left_in_group)) {
      ::killpg(pid_, SIGKILL);
    }
  }
  auto status = reap(true);
  if (status && *status) return **status;
  return ExitStatus{};
}

ExitStatus Child::end(std::chrono::milliseconds grace) {
  if (!valid()) return ExitStatus{};
  bool reaped = false;
  {
    std::lock_guard lock(end_->mutex);
    reaped = end_->status.has_value();
  }
  // Only a leader not yet reaped is asked: a reaped one's id, and what /proc
  // shows below it, may be someone else's by now.
  if (pidfd_) {
    if (!reaped) end_leader(pid_, pidfd_, grace);
  } else if (!reaped) {
    // Without pidfds: asked and its group killed while it is still unreaped,
    // as no member is held to kill the group by once it is.
    end_by_id(pid_, grace);
  }
  return kill();
}

void Child::release() {
  pid_ = -1;
  pidfd_.reset();
  end_ = std::make_shared<ChildEnd>();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

namespace {

// Whether the NUL-separated environment `/proc/<pid>/environ` holds `entry`.
// Bounded: a larger environment is read to its first 1 MiB.
bool environment_holds(const std::filesystem::path& process, std::string_view entry) {
  constexpr std::size_t kMostBytes = 1 << 20;
  Fd file(::open((process / "environ").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < kMostBytes) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    if (std::string_view(bytes).substr(start, end - start) == entry) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

namespace {

// How long end_left_behind takes at most.
constexpr std::chrono::milliseconds kLeftBehindBound{2000};

// Whether `pid` carries the mark of a student command (confine/mark.h): a
// system-call filter more than `ours`. Where the kernel does not count them
// (before 5.9), any filter while we run under none; running under one
// there, nothing can be told and nothing is marked.
bool marked_as_command(pid_t pid, const proc::Filters& ours) {
  const auto theirs = proc::filters_of(pid);
  if (!theirs) return false;
  if (ours.count && theirs->count) return *theirs->count > *ours.count;
  return ours.mode == 0 && theirs->mode == 2;
}

// Whether `pid`, handed to us, is what a student command left: it carries
// the command's mark (a filter nothing of it can shed), and not the entry
// of the program's own processes (own_processes.h), which no command's
// environment has. The mark alone does not tell: a daemon of the program's
// own (a browser the system opener started) may install a filter of its
// own. One that emptied its environment, or has ended, counts as marked.
// The one place the orphan sweep decides.
bool command_leftover(pid_t pid, const proc::Filters& ours) {
  return marked_as_command(pid, ours) && !environment_holds("/proc/" + std::to_string(pid), own_entry());
}

// Whether the mark can tell a command's processes from ours here.
bool mark_tells(const proc::Filters& ours) { return ours.count || ours.mode == 0; }

// The children of ours the kernel handed to us as a subreaper (listed among
// our first thread's), with the children of the program's other threads
// but the lasting one; without such lists, every child of ours.
std::vector<pid_t> children_handed_or_unknown(pid_t self) {
  if (!proc::lists_children()) {
    std::vector<pid_t> found;
    for (const pid_t pid : proc::all_processes()) {
      const auto relations = proc::relations_of(pid);
      if (relations && relations->parent == self) found.push_back(pid);
    }
    return found;
  }
  return proc::children_of_thread(self, self);
}

// The orphans of student commands handed to us, as a subreaper, by a watch
// that ended before them. Told apart from every child another part of the
// program started and may be waiting on, all of which fails at least one
// of these:
//  - the kernel hands an orphan to our first thread, and lists it among
//    that thread's children; every child of ours is started from the
//    runtime's lasting thread and listed among its children (the platform's
//    own processes, a web view's, may be the first thread's); without such
//    lists (an older kernel) every child of ours is looked at;
//  - an orphan of a student command is in a session of its own or its
//    command's (the watch starts each command in a new one), never in ours,
//    where every child started with a new group only stays (the helpers,
//    bwrap, a web view's processes);
//  - it carries the command's mark and not the entry of the program's own
//    processes (command_leftover), which everything the program starts
//    outside a command inherits: a daemon a helper, a web view or the
//    system opener left is never ended here, whether or not the program
//    runs with no new privileges (a launcher's, a service's or a
//    container's setting, which every child inherits) and whether or not
//    it runs under a system-call filter of its own.
// Answers their ids, each still a child of ours (only we can reap it, so
// the id is its own until we do).
std::vector<pid_t> orphans() {
  const pid_t self = ::getpid();
  const auto ours = proc::relations_of(self);
  const auto filters = proc::filters_of(self);
  if (!ours || !filters || !mark_tells(*filters)) return {};
  std::vector<pid_t> found;
  for (const pid_t child : children_handed_or_unknown(self)) {
    const auto relations = proc::relations_of(child);
    if (!relations || relations->parent != self || relations->session == ours->session) continue;
    if (command_leftover(child, *filters)) found.push_back(child);
  }
  return found;
}

// Kills and reaps the orphans handed to us, round after round (the
// children of one killed are handed to us in turn), until none is left or
// `deadline` has passed.
void end_orphans(Clock::time_point deadline) {
  for (bool first = true;; first = false) {
    const std::vector<pid_t> found = orphans();
    // One round at least, whatever the cgroups before took of the time.
    if (found.empty() || (!first && Clock::now() >= deadline)) return;
    for (const pid_t orphan : found) {
      const Fd process = pidfd::open(orphan);
      // Without pidfds: a child of ours not reaped yet, its id still its own.
      if (process) pidfd::send(process, SIGKILL);
      else if (!pidfd::available()) ::kill(orphan, SIGKILL);
      while (::waitpid(orphan, nullptr, WNOHANG) < 0 && errno == EINTR) {
      }
    }
    ::usleep(1000);
  }
}

// How long a child of ours is left a zombie before it is reaped here, and
// how often they are looked for. A child the program waits for itself is
// started from the lasting thread and never reaped here. The others are
// the orphans handed to us (a double-forked daemon, bwrap's own first
// process that outlives the bwrap that started it, a browser's launcher
// the system opener started) and the children the platform's libraries
// start from the event loop's thread (a web view's processes), which
// GLib's worker reaps the moment they end: a zombie of theirs still there
// seconds later is one nobody waits for.
constexpr std::chrono::milliseconds kUnwaitedAfter{5000};
constexpr std::chrono::milliseconds kZombieLook{2000};

// The reaper thread's state: the zombies handed to us, seen at each look
// (each by its id and start), and the children whose owners handed it the
// reap.
class Reaper {
 public:
  // Reaps every zombie child of ours, but the lasting thread's, that was a
  // zombie kUnwaitedAfter ago already.
  void reap_unwaited();
  // Reaps each handed child that has ended; forgets those reaped or dropped.
  void reap_handed();
  void hand(pid_t pid, std::weak_ptr<ChildEnd> end);
  // Starts the thread, once; `adopting`: it also reaps what is handed to
  // us as a subreaper (take_orphans), from then on.
  void start(bool adopting);

 private:
  struct Seen {
    unsigned long long started = 0;
    Clock::time_point since{};
  };
  void run();
  Mutex mutex_;
  std::map<pid_t, Seen> seen_ GUARDED_BY(mutex_);
  std::vector<std::pair<pid_t, std::weak_ptr<ChildEnd>>> handed_ GUARDED_BY(mutex_);
  bool adopting_ GUARDED_BY(mutex_) = false;
  bool started_ GUARDED_BY(mutex_) = false;
};

// The id of the runtime's lasting thread, which starts every child the
// program waits for itself.
pid_t lasting_thread_id() {
  static const pid_t id = [] {
    pid_t found = 0;
    rt::on_lasting_thread([&] { found = ::gettid(); });
    return found;
  }();
  return id;
}

// Reaps the zombie `pid` that started at `started`, through a descriptor
// when there is one, so that no later process of the same id is taken.
void reap_zombie(pid_t pid, unsigned long long started) {
  const Fd process = pidfd::open(pid);
  const auto relations = proc::relations_of(pid);
  if (!relations || relations->state != 'Z' || relations->started != started || relations->parent != ::getpid()) return;
  siginfo_t info{};
#ifdef P_PIDFD
  if (process && ::waitid(P_PIDFD, static_cast<id_t>(process.get()), &info, WEXITED | WNOHANG) == 0) return;
#endif
  // A kernel before 5.4: by id, still the zombie just read (only a reap frees it).
  (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
}

void Reaper::reap_unwaited() {
  const pid_t self = ::getpid();
  // Without the lists, the children the program waits for itself cannot
  // be told apart: none is reaped here.
  if (!proc::lists_children()) return;
  const pid_t lasting = lasting_thread_id();
  const auto now = Clock::now();
  std::map<pid_t, Seen> zombies;
  for (const pid_t thread : proc::threads_of(self)) {
    if (thread == lasting) continue;
    for (const pid_t child : proc::children_of_thread(self, thread)) {
      const auto relations = proc::relations_of(child);
      if (relations && relations->state == 'Z' && relations->parent == self)
        zombies[child] = Seen{.started = relations->started, .since = now};
    }
  }
  std::vector<std::pair<pid_t, unsigned long long>> due;
  {
    MutexLock lock(mutex_);
    for (auto& [pid, seen] : zombies) {
      const auto earlier = seen_.find(pid);
      if (earlier == seen_.end() || earlier->second.started != seen.started) continue;
      seen.since = earlier->second.since;
      if (now - seen.since >= kUnwaitedAfter) due.emplace_back(pid, seen.started);
    }
    seen_ = zombies;
  }
  for (const auto& [pid, started] : due) reap_zombie(pid, started);
}

void Reaper::hand(pid_t pid, std::weak_ptr<ChildEnd> end) {
  MutexLock lock(mutex_);
  handed_.emplace_back(pid, std::move(end));
}

void Reaper::reap_handed() {
  std::vector<std::pair<pid_t, std::weak_ptr<ChildEnd>>> handed;
  {
    MutexLock lock(mutex_);
    handed.swap(handed_);
  }
  std::vector<std::pair<pid_t, std::weak_ptr<ChildEnd>>> kept;
  for (auto& [pid, weak] : handed) {
    const std::shared_ptr<ChildEnd> end = weak.lock();
    if (!end) continue;  // its Child is gone, or let it go
    std::lock_guard taken(end->mutex);
    auto status = reap_into(pid, *end, false, {});
    if (status && !*status) kept.emplace_back(pid, std::move(weak));
  }
  MutexLock lock(mutex_);
  handed_.insert(handed_.end(), kept.begin(), kept.end());
}

void Reaper::start(bool adopting) {
  {
    MutexLock lock(mutex_);
    adopting_ = adopting_ || adopting;
    if (started_) return;
    started_ = true;
  }
  // Never joined: it looks until the process ends.
  auto thread = rt::spawn_thread("reaper", [this] { run(); });
  if (thread) thread->detach();
}

void Reaper::run() {
  const rt::CancelToken never;
  while (rt::sleep_for(kZombieLook, never)) {
    reap_handed();
    bool adopting = false;
    {
      MutexLock lock(mutex_);
      adopting = adopting_;
    }
    if (adopting) reap_unwaited();
  }
}

// Never destroyed: its thread looks at it until the process ends, static
// destructors and exit handlers included.
Reaper& reaper() {
  static Reaper* const state = new Reaper();
  return *state;
}

// Says once, on standard error, what this computer keeps from ending or
// reaping what is handed to us.
void say_what_is_missing() {
  if (!pidfd::available())
    std::fprintf(stderr,
                 "orvane: this kernel has no process descriptors (pidfd_open): children of ours are ended by "
                 "their ids while unreaped, and what they leave in their groups once reaped is not ended\n");
  if (!proc::lists_children())
    std::fprintf(stderr,
                 "orvane: this kernel does not list a process's children: orphans are found by reading every "
                 "process, and those nobody waits for stay until the program ends\n");
  const auto filters = proc::filters_of(::getpid());
  if (!filters || !mark_tells(*filters))
    std::fprintf(stderr,
                 "orvane: student commands cannot be told apart here (the program runs under a system-call "
                 "filter this kernel does not count): what a command leaves when its watch is killed is not "
                 "ended\n");
}

}  // namespace

void end_left_behind() {
  const auto deadline = Clock::now() + kLeftBehindBound;
  // Its members, once killed, are orphans of ours too, reaped below.
  if (const auto ours = cgroup::folder_of(0)) cgroup::end_left_behind(*ours, deadline);
  end_orphans(deadline);
}

void end_left_behind_soon() {
  (void)rt::spawn_blocking([] { end_left_behind(); });
}

void reap_unwaited() { reaper().reap_unwaited(); }

void Child::reap_when_ended() {
  if (!valid()) return;
  reaper().hand(pid_, end_);
  reaper().start(false);
}

std::string own_entry() { return std::string(kProgramOwnVariable) + "=" + std::to_string(::getpid()); }

void mark_own_environment() { ::setenv(kProgramOwnVariable, std::to_string(::getpid()).c_str(), 1); }

void take_orphans() {
  mark_own_environment();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  (void)rt::spawn_blocking([] {
    say_what_is_missing();
    end_left_behind();
  });
  reaper().start(true);
}

std::size_t kill_marked(std::string_view entry) {
  const pid_t self = ::getpid();
  std::size_t signalled = 0;
  for (int round = 0; round < 50; ++round) {
    std::size_t found = 0;
    for (const pid_t pid : proc::all_processes()) {
      if (pid == self || !environment_holds("/proc/" + std::to_string(pid), entry)) continue;
      if (::kill(pid, SIGKILL) == 0) ++found;
    }
    signalled += found;
    if (found == 0) break;
    ::usleep(20'000);
  }
  return signalled;
}

Result<Output> run_capture(const Command& command, const CaptureOptions& options) {
  return plain(run_capture_kinded(command, options));
}

KindedResult<Output, CaptureFault> run_capture_kinded(const Command& command, const CaptureOptions& options) {
  Command piped = command;
  piped.stdin_mode = Stdio::pipe;
  StreamOptions streaming;
  streaming.timeout = options.timeout;
  streaming.input = options.input;
  streaming.cancel = options.cancel;
  streaming.watch = options.watch;
  streaming.before_end = options.before_end;
  Output output;
  std::string* targets[2] = {&output.stdout_text, &output.stderr_text};
  auto status = run_streaming(piped, streaming, [&](int stream, std::string_view bytes) {
    std::string& target = *targets[stream];
    const std::size_t room = options.max_output_bytes > target.size() ? options.max_output_bytes - target.size() : 0;
    target.append(bytes.substr(0, std::min(room, bytes.size())));
  });
  if (!status) return std::unexpected(std::move(status.error()));
  output.status = *status;
  return output;
}

KindedResult<ExitStatus, CaptureFault> run_streaming(const Command& command, const StreamOptions& options,
                                                     const OutputSink& on_output) {
  Command piped = command;
  piped.stdout_mode = Stdio::pipe;
  piped.stderr_mode = Stdio::pipe;
  if (piped.stdin_mode == Stdio::pipe && options.input.empty()) piped.stdin_mode = Stdio::null;
  Child child = TRY(spawn(piped));
  const std::string& name = command.argv.front();

  Fd input = child.take_stdin();
  Fd streams[2] = {child.take_stdout(), child.take_stderr()};
  if (input) TRY_STATUS(set_nonblocking(input.get(), true));
  for (auto& stream : streams) TRY_STATUS(set_nonblocking(stream.get(), true));
  std::string_view pending_input = options.input;

  const auto started = Clock::now();
  std::optional<ExitStatus> status;
  std::optional<Clock::time_point> stop_reading;  // set once the leader has ended
  char buffer[65536];

  auto drain = [&](int index) {
    while (streams[index]) {
      const ssize_t got = ::read(streams[index].get(), buffer, sizeof buffer);
      if (got > 0) {
        on_output(index, std::string_view(buffer, static_cast<std::size_t>(got)));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      streams[index].reset();  // end of file or a read error
    }
  };

  while (streams[0] || streams[1] || !status) {
    const auto end_child = [&] {
      // A leader reaped already holds nothing, and its pid may be another's.
      if (options.before_end && !status) options.before_end(child.pid());
      child.end();
    };
    if (options.cancel != nullptr && options.cancel->is_cancelled()) {
      end_child();
      return fail(CaptureFault::cancelled, name + ": cancelled");
    }
    const auto now = Clock::now();
    long long wait_ms = 100;
    if (options.timeout && !status) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
      if (spent >= *options.timeout) {
        end_child();
        return fail(CaptureFault::timed_out,
                    name + ": timed out after " + std::to_string(options.timeout->count()) + " ms");
      }
      wait_ms = std::min<long long>(wait_ms, (*options.timeout - spent).count());
    }
    if (!status && options.watch && options.watch(child.pid())) {
      end_child();
      return fail(CaptureFault::watched, name + ": stopped by its watch");
    }
    if (!status) {
      status = TRY(child.try_wait());
      // Everything the leader wrote is in the pipes now; members it left
      // behind may hold them open, so they are read only a while longer.
      if (status) stop_reading = Clock::now() + options.after_exit;
    }
    if (stop_reading) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*stop_reading - now);
      if (left.count() <= 0) {
        drain(0);
        drain(1);
        break;
      }
      wait_ms = std::min<long long>(wait_ms, left.count());
    }
    pollfd watches[3];
    int count = 0;
    for (auto& stream : streams) {
      if (stream) watches[count++] = {stream.get(), POLLIN, 0};
    }
    if (input) watches[count++] = {input.get(), POLLOUT, 0};
    if (count == 0) {
      if (!status) status = TRY(child.wait_for(std::chrono::milliseconds(wait_ms)));
      continue;
    }
    ::poll(watches, static_cast<nfds_t>(count), static_cast<int>(wait_ms));
    drain(0);
    drain(1);
    if (input) {
      const ssize_t written = write_without_sigpipe(input.get(), pending_input);
      if (written > 0) pending_input.remove_prefix(static_cast<std::size_t>(written));
      else if (written < 0 && errno != EAGAIN && errno != EINTR) pending_input = {};
      if (pending_input.empty()) input.reset();
    }
  }
  // Whatever of the group is left (holding the pipes or not) ends with it.
  child.kill();
  return *status;
}

}  // namespace orvane::process
