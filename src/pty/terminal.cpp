#include "pty/terminal.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "util/hang_up_grace.h"
#include "util/proc.h"
#include "util/process.h"
#include "util/rt.h"

namespace orvane::pty {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

Status set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return fail(errno_text(errno));
  return {};
}

// What the child reports through its error pipe when a step fails before
// the program runs: the step and errno.
struct ChildFailure {
  int step = 0;
  int error = 0;
};
enum Step { kTerminal = 1, kFolder = 2, kExec = 3 };

[[noreturn]] void report_and_exit(int report, int step) {
  ChildFailure failure{step, errno};
  [[maybe_unused]] ssize_t ignored = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void run_child(int slave, int report, const char* folder, const char* program, char* const* argv,
                            char* const* envp) {
  auto give_up = [report](int step) { report_and_exit(report, step); };
  // A session of its own with the slave as its controlling terminal on 0-2.
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) give_up(kTerminal);
  for (int stream = 0; stream < 3; ++stream)
    if (::dup2(slave, stream) < 0) give_up(kTerminal);
  if (slave > 2) ::close(slave);
  if (::chdir(folder) != 0) give_up(kFolder);
  // The defaults for every signal, nothing blocked: Ctrl-C and job control
  // work as in any terminal, whatever our own threads block or ignore.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of ours beyond 0-2 reaches the shell: descriptors opened without
  // O_CLOEXEC by libraries are closed at exec as well.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program, argv, envp);
  report_and_exit(report, kExec);
}

}  // namespace

Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols) {
  int master = -1, slave = -1;
  winsize size{.ws_row = rows, .ws_col = cols, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return fail(errno_text(errno));
  PtyPair pair{Fd(master), Fd(slave)};
  TRY_STATUS(set_cloexec(pair.master.get()));
  TRY_STATUS(set_cloexec(pair.slave.get()));
  return pair;
}

Status set_size(int master, std::uint16_t rows, std::uint16_t cols) {
  winsize size{.ws_row = rows, .ws_col = cols, .ws_xpixel = 0, .ws_ypixel = 0};
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return fail(errno_text(errno));
  return {};
}

Result<pid_t> start_shell(const ShellCommand& command, const Fd& slave) {
  // Everything the child needs is made before fork: it may not allocate.
  std::vector<std::string> entries;
  entries.reserve(command.environment.size());
  for (const auto& [name, value] : command.environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = command.program;
  std::vector<std::string> words{command.program};
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string folder = command.folder.string();

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));
  Fd report_read(ends[0]), report_write(ends[1]);

  // Forked on the lasting thread, so a shell that dies with its parent dies
  // with this process and not with the thread that opened the terminal.
  // Signals stay blocked across fork, so no handler of ours runs in the
  // child before it has put the defaults back.
  pid_t pid = -1;
  int fork_error = 0;
  rt::on_lasting_thread([&] {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = ::fork();
    if (pid == 0) run_child(slave.get(), report_write.get(), folder.c_str(), program.c_str(), argv.data(), envp.data());
    fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
  if (pid < 0) return fail("fork: " + errno_text(fork_error));

  report_write.reset();
  ChildFailure failure;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    reap_shell(pid);
    switch (failure.step) {
      case kTerminal: return fail("controlling terminal: " + errno_text(failure.error));
      case kFolder: return fail("chdir " + folder + ": " + errno_text(failure.error));
      default: return fail("exec " + program + ": " + errno_text(failure.error));
    }
  }
  return pid;
}

std::string terminal_name(int master) {
  char name[128] = {};
  if (::ptsname_r(master, name, sizeof name) != 0) return {};
  return name;
}

bool shell_ended(pid_t shell) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == shell;
}

namespace {

bool holds_terminal(const std::filesystem::path& process, const std::string& terminal) {
  std::error_code error;
  for (std::filesystem::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd->path(), unreadable) == terminal) return true;
  }
  return false;
}

}  // namespace

namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until `deadline` at most for the process of `pidfd` to end (it
// turns readable then, reaped or not). Answers whether it has.
bool ends_by(int pidfd, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long>(left, 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

void hang_up(pid_t shell, bool leader_hears) {
  if (shell <= 0) return;
  const pid_t self = ::getpid();
  // The watch hears it before its shell (which ends on it at once): the
  // leader, or in a sandbox the leader's child.
  std::vector<pid_t> first, then;
  for (const pid_t pid : proc::all_processes()) {
    if (pid == self || (pid == shell && !leader_hears)) continue;
    const auto relations = proc::relations_of(pid);
    if (!relations || relations->session != shell) continue;
    (pid == shell || relations->parent == shell ? first : then).push_back(pid);
  }
  std::sort(first.begin(), first.end(), [shell](pid_t a, pid_t b) { return a == shell && b != shell; });
  first.insert(first.end(), then.begin(), then.end());
  for (const pid_t pid : first) {
    // Looked at again through a descriptor of that very process: an id freed
    // meanwhile and taken by another is not signalled.
    const Fd member(open_pidfd(pid));
    const auto still = proc::relations_of(pid);
    if (member && still && still->session == shell) ::syscall(SYS_pidfd_send_signal, member.get(), SIGHUP, nullptr, 0);
  }
}

namespace {

// SIGKILL to every process but ours of the session `session` (none: -1) or
// holding the terminal `terminal` (none: empty).
void kill_session_or_holders(pid_t session, const std::string& terminal) {
  const pid_t self = ::getpid();
  for (const pid_t pid : proc::all_processes()) {
    if (pid == self) continue;
    const auto relations = session > 0 ? proc::relations_of(pid) : std::nullopt;
    const bool member = relations && relations->session == session;
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    if (member || (!terminal.empty() && holds_terminal(process, terminal))) ::kill(pid, SIGKILL);
  }
}

}  // namespace

void end_session(pid_t shell, const std::string& terminal) {
  if (shell <= 0) return;
  process::end(shell);
  kill_session_or_holders(shell, terminal);
}

void kill_holders(pid_t shell, const std::string& terminal) {
  if (shell <= 0) return;
  kill_session_or_holders(-1, terminal);
}

void ShellProcess::close() {
  MutexLock turn(turn_);
  if (reaped_) return;
  // Hung up as a terminal is closed: an interactive shell ignores a stop's
  // SIGTERM but obeys this, and hangs up its jobs as it ends; its watch,
  // hung up too, lets what is left end by itself until the grace counted
  // from the hang-up is over, then ends it. What does not obey is ended
  // below, once that same grace is over.
  const Fd leader(open_pidfd(shell_));
  const auto grace_over = std::chrono::steady_clock::now() + hang_up_grace();
  hang_up(shell_, watch_leads_);
  // A shell that obeyed took its watch with it, which ended all it had
  // started: what is left of the session is ended, and what still holds
  // the terminal is left to the reader, which looks once the shell is gone.
  if (leader && ends_by(leader.get(), grace_over)) {
    end_session(shell_, {});
    return;
  }
  end_session(shell_, terminal_);
}

void ShellProcess::kill_holders() {
  MutexLock turn(turn_);
  if (reaped_) return;
  pty::kill_holders(shell_, terminal_);
}

void ShellProcess::reap() {
  // Waited for first without reaping, so that an end may still use its id
  // meanwhile; only the reap itself takes the turn.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(shell_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  MutexLock turn(turn_);
  if (reaped_) return;
  reap_shell(shell_);
  reaped_ = true;
}

void reap_shell(pid_t shell) {
  if (shell <= 0) return;
  int status = 0;
  while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
  }
  // A watch killed from outside leaves what the terminal ran to us.
  if (WIFSIGNALED(status)) process::end_left_behind_soon();
}

}  // namespace orvane::pty
