#include "selftest/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "runtime/student_env.h"
#include "runtime/student_shell.h"
#include "selftest/channel.h"
#include "util/fd.h"
#include "util/rt.h"
#include "util/spawn_setup.h"
#include "util/utf8.h"

namespace orvane::selftest {
namespace {

using Clock = std::chrono::steady_clock;

// The shell, reaped on every path: a shell still running when its owner goes
// is killed first (the run's own paths have always ended or killed it).
class Shell {
 public:
  explicit Shell(pid_t pid) : pid_(pid) {}
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // The exit status when the shell has ended (then reaped), nothing while it
  // runs, or an errno when asking failed.
  std::optional<int> poll(int& error) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return std::nullopt;
    if (got < 0) {
      error = errno;
      if (error == EINTR) return std::nullopt;
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return status;
  }
  // SIGKILL to the shell alone, then reaps it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Reads `pipe` to its end and sends its text: "" when the bytes are not
// valid UTF-8; a read error ends the stream with what was read before it.
void read_stream(Fd pipe, const std::shared_ptr<TextChannel>& channel) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::size_t room = kStreamLimit - std::min(kStreamLimit, bytes.size());
    bytes.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  // A cut at the limit may split a character: that part is not the stream's fault.
  if (bytes.size() >= kStreamLimit) bytes.resize(bytes.size() - utf8::incomplete_tail_length(bytes));
  pipe.reset();
  channel->send(utf8::is_valid(bytes) ? std::move(bytes) : std::string());
  channel->sender_done();
}

// Starts a detached reader of `pipe`; when no thread can start, the channel
// simply hears that this sender is gone.
void start_reader(std::string name, Fd pipe, const std::shared_ptr<TextChannel>& channel) {
  auto shared_pipe = std::make_shared<Fd>(std::move(pipe));
  auto thread = rt::spawn_thread(std::move(name), [shared_pipe, channel] {
    read_stream(std::move(*shared_pipe), channel);
  });
  if (thread) {
    thread->detach();
  } else {
    channel->sender_done();
  }
}

}  // namespace

process::Environment base_env() {
  process::Environment kept;
  for (std::string_view name : kBaseVariables) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value != nullptr && utf8::is_valid(value)) kept.emplace_back(std::string(name), value);
  }
  return kept;
}

CommandOutcome run_command(const std::string& command_line, const std::filesystem::path& workspace,
                           const process::Environment& student_env, std::chrono::seconds limit) {
  process::Environment environment;
  for (auto& [name, value] : base_env()) runtime::set_variable(environment, name, value);
  for (const auto& [name, value] : student_env) runtime::set_variable(environment, name, value);
  runtime::set_variable(environment, "CI", "1");

  auto spawn_failed = [](std::string_view cause) {
    return CommandOutcome{.success = false, .output = fmt::format("spawn failed: {}", cause)};
  };
  auto out = make_pipe();
  if (!out) return spawn_failed(out.error());
  auto err = make_pipe();
  if (!err) return spawn_failed(err.error());

  SpawnSetup setup;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write_end.get(), 2);
  posix_spawn_file_actions_addchdir_np(&setup.actions, workspace.c_str());
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Confined as every student command is (runtime/student_shell.h); the
  // student environment names the runtime root.
  std::string runtime_root;
  for (const auto& [name, value] : student_env)
    if (name == "ORVANE_RUNTIMES") runtime_root = value;
  const runtime::SandboxSupport& support = runtime::sandbox_support();
  std::vector<std::string> arguments =
      runtime::student_argv({"/bin/sh", "-c", command_line}, workspace, runtime_root, {}, support);
  runtime::seal_environment(environment, support.form, workspace);
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  auto argv = pointers(arguments);
  auto envp = pointers(variables);
  pid_t pid = -1;
  int error = 0;
  // From the lasting thread, so the sandbox dies with this process and not
  // with the thread that runs the check.
  rt::on_lasting_thread([&] {
    error = ::posix_spawn(&pid, arguments.front().c_str(), &setup.actions, &setup.attributes, argv.data(),
                          envp.data());
  });
  out->write_end.reset();
  err->write_end.reset();
  if (error != 0) return spawn_failed(std::strerror(error));
  Shell shell(pid);

  auto channel = std::make_shared<TextChannel>(2);
  start_reader("selftest-out", std::move(out->read_end), channel);
  start_reader("selftest-err", std::move(err->read_end), channel);

  const auto start = Clock::now();
  bool success = false;
  bool timed_out = false;
  while (true) {
    int wait_error = 0;
    if (auto status = shell.poll(wait_error)) {
      success = *status >= 0 && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
      break;
    }
    if (Clock::now() - start > limit) {
      shell.kill();
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::string output;
  for (int text = 0; text < 2; ++text)
    if (auto received = channel->receive_for(std::chrono::seconds(5))) output += *received;

  if (timed_out)
    return CommandOutcome{.success = false, .output = fmt::format("TIMEOUT after {}s\n{}", limit.count(), output)};
  return CommandOutcome{.success = success, .output = std::move(output)};
}

}  // namespace orvane::selftest
