// The runs of a development server: restart, the supervising thread, its
// children and their reader threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "devserver/install.h"
#include "devserver/output.h"
#include "devserver/state.h"
#include "runtime/own_folder.h"
#include "runtime/student_env.h"
#include "runtime/student_shell.h"
#include "util/files.h"
#include "util/rt.h"
#include "util/socket.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::devserver {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kInstallLine = "npm install --no-audit --no-fund";
constexpr std::string_view kDevLine = "npm run dev";
constexpr std::size_t kLogLines = 200;
constexpr milliseconds kInstallPoll{200};
constexpr milliseconds kRunPoll{300};

// The child's shell copies its standard input (a pipe only our supervising
// thread writes to) to descriptor 3; the background cat reads it until end of
// file, which comes when this process ends for any reason, and then signals
// the whole group. "wait" keeps the shell, and its exit status, as long as
// the command runs.
std::string in_wrapper(std::string_view line) {
  return "exec 3<&0; " + std::string(line) + " & child=$!; (cat <&3 >/dev/null; kill 0) & wait $child";
}

// "If current: change; notify": the change is made under the state lock only
// while `generation` owns the state, and notify follows when it was made.
template <typename Change>
bool update(DevApp& app, std::uint64_t generation, Change&& change) {
  bool made = false;
  {
    MutexLock lock(app.mutex);
    if (app.inner.generation == generation) {
      change(app.inner);
      made = true;
    }
  }
  if (made && app.notify) app.notify();
  return made;
}

// Ends the run as failed with `message`.
void fail_run(DevApp& app, std::uint64_t generation, std::string message) {
  update(app, generation, [&](DevApp::Inner& inner) {
    inner.leader.reset();
    inner.url.reset();
    inner.status = DevStatus::failed;
    inner.message = std::move(message);
  });
}

// A superseded run's child: ended with everything it started (its watch or
// sandbox asked first, then its group killed), its wrapper let go, the
// leader reaped.
void end_spawned(Spawned& spawned) {
  (void)spawned.child.end();
  spawned.input.reset();
}

// The run's log file `dev.log` of the held own folder, or none with the
// reason it could not be opened. Opened by name in that folder, never
// through a link, and only a regular file: opening a FIFO for writing would
// wait for a reader for good.
std::shared_ptr<RunLog> open_run_log(const inside::Folder& own, std::string& why_not) {
  const int raw = inside::open_file(own, "dev.log", O_WRONLY | O_CREAT | O_APPEND, 0666);
  Fd file(raw < 0 ? -1 : raw);
  if (!file) {
    why_not = raw == -ENXIO ? "not a regular file" : std::strerror(-raw);
  } else if (::ftruncate(file.get(), 0) != 0) {
    why_not = std::strerror(errno);
  } else {
    return std::make_shared<RunLog>(std::move(file));
  }
  return std::make_shared<RunLog>();
}

// A port the system considers free right now, on 127.0.0.1; the listener is
// closed again, so nothing reserves it until the server takes it.
Result<std::uint16_t> free_port() {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(std::strerror(errno));
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(std::strerror(errno));
  return ntohs(address.sin_port);
}

// One output line as read (without its "\n"): decoded, trailing white space
// (a CR among it) removed; its URLs collected; then recorded.
void take_line(DevApp& app, std::uint64_t generation, RunLog& log_file, RunUrls& urls, std::string_view raw) {
  const std::string decoded = utf8::decode_lossy(raw);
  const std::string_view line = text::trim_end(decoded);
  {
    MutexLock lock(urls.mutex);
    if (!urls.closed) {
      for (auto& url : loopback_urls(without_ansi(line))) urls.urls.push_back(std::move(url));
    }
  }
  app.line(generation, log_file, line);
}

// The body of a reader thread: the pipe line by line until its end.
void read_lines(const std::shared_ptr<DevApp>& app, std::uint64_t generation, Fd pipe,
                const std::shared_ptr<RunLog>& log_file, const std::shared_ptr<RunUrls>& urls) {
  std::string pending;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      take_line(*app, generation, *log_file, *urls, std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) take_line(*app, generation, *log_file, *urls, pending);
}

// What a run remembers between discovery passes.
struct Discovery {
  std::uint16_t port = 0;
  std::optional<Clock::time_point> default_answered{};  // first answer of the default URL
};

// One discovery pass: the preferred URL from the output (on our port), the
// default URL, then every URL from the output; the first that answers wins.
// A URL from the output is taken at once; the default one only after it has
// answered for 3 s (a server printing nothing), so that a server that moves
// to another port and says so is not mistaken for a stray listener.
void discover(DevApp& app, std::uint64_t generation, RunUrls& urls, Discovery& discovery) {
  std::vector<std::string> listed;
  {
    MutexLock lock(urls.mutex);
    listed = urls.urls;
  }
  const std::string port_mark = ":" + std::to_string(discovery.port) + "/";
  const std::string default_url = "http://127.0.0.1:" + std::to_string(discovery.port) + "/";
  struct Candidate {
    std::string url;
    bool from_output;
  };
  std::vector<Candidate> candidates;
  for (const auto& url : listed) {
    if (url.find(port_mark) != std::string::npos) {
      candidates.push_back({url, true});
      break;
    }
  }
  candidates.push_back({default_url, false});
  for (const auto& url : listed) candidates.push_back({url, true});

  // The probes run without any lock: readers keep recording meanwhile.
  const Candidate* answered = nullptr;
  std::vector<std::string_view> tried;
  for (const auto& candidate : candidates) {
    if (std::find(tried.begin(), tried.end(), candidate.url) != tried.end()) continue;
    tried.push_back(candidate.url);
    if (socket::probe(candidate.url)) {
      answered = &candidate;
      break;
    }
  }
  if (!answered) {
    discovery.default_answered.reset();
    return;
  }
  if (!answered->from_output) {
    const auto now = Clock::now();
    if (!discovery.default_answered) {
      discovery.default_answered = now;
      return;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *discovery.default_answered).count() <= 2) return;
  }

  const std::string url = answered->url;
  // Written with no lock held (a slow disk must not hold up whoever reads
  // the state), before the state says running; a run superseded meanwhile
  // takes its address back, so none is left behind.
  (void)runtime::write_own_file(app.dir, "dev-url", url + "\n");
  const bool accepted = update(app, generation, [&](DevApp::Inner& inner) {
    inner.status = DevStatus::running;
    inner.url = url;
  });
  if (!accepted) runtime::remove_own_file(app.dir, "dev-url");
  if (accepted) {
    MutexLock lock(urls.mutex);
    urls.closed = true;
  }
}

// The server's process has ended: its address is withdrawn 300 ms later and
// the end becomes the state.
void server_ended(DevApp& app, std::uint64_t generation, const process::ExitStatus& status) {
  std::this_thread::sleep_for(kRunPoll);
  const bool made = update(app, generation, [&](DevApp::Inner& inner) {
    inner.leader.reset();
    inner.url.reset();
    inner.status = status.code == 0 ? DevStatus::stopped : DevStatus::failed;
    inner.message = status.signal != 0 ? std::string("the dev server was stopped")
                                       : "the dev server exited (code " + std::to_string(status.code) + ")";
  });
  // After the lock: the state says the address is gone before the file does.
  if (made) runtime::remove_own_file(app.dir, "dev-url");
}

// The install step of a run; answers whether the run goes on.
bool install(const std::shared_ptr<DevApp>& app, std::uint64_t generation, const std::shared_ptr<RunLog>& log_file) {
  update(*app, generation, [](DevApp::Inner& inner) { inner.status = DevStatus::installing; });
  // A deployment may be installing this folder: wait for it, while this run
  // is still wanted; it may have left nothing to install.
  std::optional<InstallHold> hold;
  while (!hold) {
    if (!app->current(generation)) return false;
    auto held = try_hold_install(app->dir);
    if (!held) {
      fail_run(*app, generation, "npm install failed: " + held.error());
      return false;
    }
    hold = std::move(*held);
    if (!hold) std::this_thread::sleep_for(kInstallPoll);
  }
  if (!needs_install(app->dir)) return true;
  app->line(generation, *log_file, "$ " + std::string(kInstallLine));
  // The install runs in the wrapper too: npm must not go on writing
  // node_modules after we are gone, while the next start installs there.
  auto spawned = DevApp::spawn(app, runtime::student_shell(in_wrapper(kInstallLine), app->dir, app->root), generation, log_file);
  if (!spawned) return false;
  std::optional<process::ExitStatus> status;
  while (true) {
    if (!app->current(generation)) {
      end_spawned(*spawned);
      return false;
    }
    auto exited = spawned->child.try_wait();
    if (!exited) break;  // cannot be waited on: a failed install
    if (*exited) {
      status = **exited;
      std::this_thread::sleep_for(kInstallPoll);
      update(*app, generation, [](DevApp::Inner& inner) { inner.leader.reset(); });
      break;
    }
    std::this_thread::sleep_for(kInstallPoll);
  }
  spawned->input.reset();
  if (status && status->success()) return true;
  fail_run(*app, generation, "npm install failed");
  return false;
}

// The dev server's part of a run, from its start to its end.
void watch_server(const std::shared_ptr<DevApp>& app, std::uint64_t generation, Spawned& spawned, std::uint16_t port) {
  Discovery discovery{.port = port};
  while (true) {
    if (!app->current(generation)) {
      end_spawned(spawned);
      return;
    }
    auto exited = spawned.child.try_wait();
    if (!exited) {
      fail_run(*app, generation, exited.error());
      return;
    }
    if (*exited) {
      server_ended(*app, generation, **exited);
      return;
    }
    bool running = false;
    {
      MutexLock lock(app->mutex);
      running = app->inner.status == DevStatus::running;
    }
    if (!running) discover(*app, generation, *spawned.urls, discovery);
    std::this_thread::sleep_for(kRunPoll);
  }
}

}  // namespace

void DevApp::restart(const std::shared_ptr<DevApp>& app) {
  std::uint64_t generation = 0;
  std::optional<process::Leader> running;
  {
    MutexLock lock(app->mutex);
    generation = ++app->inner.generation;
    running = std::exchange(app->inner.leader, std::nullopt);
    app->inner.status = DevStatus::starting;
    app->inner.url.reset();
    app->inner.message.reset();
  }
  if (app->notify) app->notify();
  // The old run ends, with everything it started, before the new one
  // starts: on the new run's thread, since the end waits for the command's
  // watch or sandbox and the caller may be the main thread.
  auto thread = rt::spawn_thread("dev-supervise", [app, generation, running] {
    if (running) process::end(*running);
    supervise(app, generation);
  });
  if (thread) {
    thread->detach();
  } else {
    if (running) process::end(*running);
    fail_run(*app, generation, "could not start: " + thread.error());
  }
}

void DevApp::supervise(const std::shared_ptr<DevApp>& app, std::uint64_t generation) {
  // The run's log and address live in the activity's own folder, reached
  // without following links; a link there stops the run with its reason.
  auto orvane = runtime::own_folder(app->dir);
  if (!orvane) {
    fail_run(*app, generation, orvane.error());
    return;
  }
  (void)inside::remove(*orvane, "dev-url");
  std::string log_refused;
  auto log_file = open_run_log(*orvane, log_refused);

  update(*app, generation, [](Inner& inner) { inner.log.clear(); });
  // The run goes on without its file; the student and the agent learn why.
  if (!log_refused.empty()) app->line(generation, *log_file, ".orvane/dev.log could not be written: " + log_refused);

  if (needs_install(app->dir) && !install(app, generation, log_file)) return;

  auto port = free_port();
  if (!port) {
    fail_run(*app, generation, "no free port: " + port.error());
    return;
  }
  update(*app, generation, [](Inner& inner) { inner.status = DevStatus::starting; });
  app->line(generation, *log_file, "$ " + std::string(kDevLine) + "   (PORT=" + std::to_string(*port) + ")");

  process::Command command = runtime::student_shell(in_wrapper(kDevLine), app->dir, app->root);
  runtime::set_variable(*command.env, "PORT", std::to_string(*port));
  auto spawned = spawn(app, std::move(command), generation, log_file);
  if (!spawned) return;
  watch_server(app, generation, *spawned, *port);
}

std::optional<Spawned> DevApp::spawn(const std::shared_ptr<DevApp>& app, process::Command command,
                                     std::uint64_t generation, const std::shared_ptr<RunLog>& log_file) {
  command.stdin_mode = process::Stdio::pipe;
  command.stdout_mode = process::Stdio::pipe;
  command.stderr_mode = process::Stdio::pipe;
  if (!command.env) command.env = process::current_environment();
  process::Environment& env = *command.env;
  runtime::set_variable(env, "NO_COLOR", "1");
  runtime::set_variable(env, "FORCE_COLOR", "0");
  runtime::never_prompt(env);
  runtime::set_variable(env, "npm_config_update_notifier", "false");
  runtime::set_variable(env, "BROWSER", "none");
  runtime::remove_variable(env, "ORVANE_DATA_DIR");
  for (const auto& [name, value] : app->env) runtime::set_variable(env, name, value);

  auto started = process::spawn(command);
  if (!started) {
    fail_run(*app, generation, "could not start: " + started.error());
    return std::nullopt;
  }
  Spawned spawned{.child = std::move(*started), .input = {}, .urls = std::make_shared<RunUrls>()};
  spawned.input = spawned.child.take_stdin();
  bool owned = false;
  {
    MutexLock lock(app->mutex);
    if (app->inner.generation == generation) {
      app->inner.leader = process::leader_of(spawned.child);
      owned = true;
    }
  }
  if (!owned) {
    end_spawned(spawned);
    return std::nullopt;
  }
  if (app->notify) app->notify();

  Fd streams[2] = {spawned.child.take_stdout(), spawned.child.take_stderr()};
  const char* names[2] = {"dev-stdout", "dev-stderr"};
  for (int index = 0; index < 2; ++index) {
    auto reader = rt::spawn_thread(names[index], [app, generation, pipe = std::move(streams[index]), log_file,
                                                  urls = spawned.urls]() mutable {
      read_lines(app, generation, std::move(pipe), log_file, urls);
    });
    if (!reader) {
      // Output nobody reads would block the server: it cannot run.
      end_spawned(spawned);
      fail_run(*app, generation, "could not start: " + reader.error());
      return std::nullopt;
    }
    reader->detach();
  }
  return spawned;
}

void DevApp::line(std::uint64_t generation, RunLog& log_file, std::string_view text) {
  // A superseded run's late lines would land in the newer run's dev.log.
  if (!current(generation)) return;
  {
    MutexLock lock(log_file.mutex);
    if (log_file.file) (void)write_all(log_file.file.get(), std::string(text) + "\n");
  }
  std::string cleaned = without_ansi(text);
  MutexLock lock(mutex);
  if (inner.generation != generation) return;
  inner.log.push_back(std::move(cleaned));
  while (inner.log.size() > kLogLines) inner.log.pop_front();
}

}  // namespace orvane::devserver
