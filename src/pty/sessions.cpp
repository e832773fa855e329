#include "pty/sessions.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "activity/activity_dir.h"
#include "pty/shell_command.h"
#include "pty/terminal.h"
#include "pty/utf8_stream.h"
#include "runtime/info.h"
#include "runtime/paths.h"
#include "util/json.h"
#include "util/process.h"
#include "util/run_blocking.h"

namespace orvane::pty {
namespace {

// The reader's events that the page has not finished running yet.
class InFlight {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (count_ > 0) --count_;
    }
    wake_.notify_all();
  }
  void wait_below(std::size_t limit) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return count_ < limit; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t count_ = 0;
};

// Ends (as every student command is stopped) and reaps a started shell
// unless the terminal took it over.
struct ShellGuard {
  pid_t pid = -1;
  ~ShellGuard() {
    if (pid > 0) {
      process::end(pid);
      reap_shell(pid);
    }
  }
};

// Requires: the state's lock is held.
std::shared_ptr<Session> remove_terminal(std::unordered_map<std::uint32_t, std::shared_ptr<Session>>& terminals,
                                         std::uint32_t id) {
  auto found = terminals.find(id);
  if (found == terminals.end()) return nullptr;
  auto session = std::move(found->second);
  terminals.erase(found);
  return session;
}

Result<Fd> duplicate(const Fd& fd) {
  Fd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!copy) return fail(std::strerror(errno));
  return copy;
}

// A descriptor that turns readable when `shell` ends (empty where the
// system has none; the reader then looks every kExitCheckMs).
Fd exit_notice(pid_t shell) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, shell, 0))); }
constexpr int kExitCheckMs = 250;

// Reads one terminal's output until it ends: at the terminal's end of data,
// or once the shell has ended and what it left has been read. A background
// job may hold the terminal after the shell is gone; it is not waited for
// but ended with the rest of what holds the terminal. The output descriptor
// is non-blocking (it shares its file with the writer's), so an empty read
// waits for data or for the shell's end.
void read_terminal(const shell::App& app, const std::shared_ptr<PtyState>& state, Fd output,
                   std::uint32_t id, const std::shared_ptr<ShellProcess>& shell) {
  auto in_flight = std::make_shared<InFlight>();
  std::vector<char> buffer(kReadSize);
  Utf8Stream stream;
  const Fd ended = exit_notice(shell->pid());
  (void)set_nonblocking(output.get(), true);
  bool shell_gone = false;
  for (;;) {
    in_flight->wait_below(kEventsInFlight);
    const ssize_t count = ::read(output.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EAGAIN) {
      if (shell_gone) break;
      pollfd waits[2] = {{output.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
      ::poll(waits, ended ? 2 : 1, ended ? -1 : kExitCheckMs);
      if (shell_ended(shell->pid())) {
        shell_gone = true;
        // The shell is a zombie until reaped below, so its id is still its own.
        shell->kill_holders();
      }
      continue;
    }
    // 0, or EIO once the shell and everything holding its terminal are
    // gone, or any other error: the terminal has ended.
    if (count <= 0) break;
    std::string text = stream.push(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (text.empty()) continue;
    ordered_json payload;
    payload["id"] = id;
    payload["data"] = std::move(text);
    in_flight->add();
    app.emit_reported("pty-output", payload, [in_flight] { in_flight->finish(); });
  }
  // Dropped outside the lock: closing the session ends its writer.
  std::shared_ptr<Session> session = state->take(id);
  session.reset();
  (void)app.emit("pty-exit", json(id));
  // Our last handle of the terminal goes before the wait, so a shell that
  // still runs (after a failed read) is hung up rather than waited for.
  output.reset();
  shell->reap();
}

Result<runtime::RuntimeInfo> prepare_runtimes(const std::filesystem::path& folder) {
  // The shell has no resource-folder lookup: the runtime archive is searched
  // by the environment and beside the program.
  return rt::run_blocking([folder] { return runtime::prepare(std::nullopt, folder); }, rt::fail_with_what);
}

}  // namespace

Result<std::uint32_t> spawn(const shell::App& app, const std::shared_ptr<PtyState>& state, std::uint16_t cols,
                            std::uint16_t rows, const std::string& workspace) {
  const std::filesystem::path folder = TRY(activity::activity_dir(workspace));
  const std::uint64_t page = state->page();
  runtime::RuntimeInfo info = TRY(prepare_runtimes(folder));

  auto opened = open_pty(rows, cols);
  if (!opened) return fail("open pty: " + opened.error());
  PtyPair pair = std::move(*opened);
  ShellCommand command = TRY(shell_command(info.root, folder));
  auto started = start_shell(command, pair.slave);
  if (!started) return fail("spawn shell: " + started.error());
  ShellGuard guard{*started};
  pair.slave.reset();

  auto output = duplicate(pair.master);
  if (!output) return fail("pty reader: " + output.error());
  auto input = duplicate(pair.master);
  if (!input) return fail("pty writer: " + input.error());
  auto writer = InputQueue::start(std::move(*input));
  if (!writer) return fail("pty writer: " + writer.error());

  const std::uint32_t id = state->new_id();
  auto session = std::make_shared<Session>();
  session->master = std::move(pair.master);
  session->writer = std::move(*writer);
  auto shell = std::make_shared<ShellProcess>(*started, terminal_name(session->master.get()), command.watch_leads);
  session->close = [shell] { shell->close(); };
  // The page that asked ended while the shell started: nobody would see it.
  if (!state->add(id, std::move(session), page)) return fail("the page that asked for the terminal has ended");

  auto reader = rt::spawn_thread("pty-reader", [app, state, output = std::move(*output), id, shell]() mutable {
    read_terminal(app, state, std::move(output), id, shell);
  });
  if (!reader) {
    state->take(id).reset();
    return fail("pty reader: " + reader.error());
  }
  guard.pid = -1;  // the reader reaps it
  reader->detach();
  return id;
}

Status write(PtyState& state, std::uint32_t id, std::string data, std::size_t more) {
  std::shared_ptr<Session> session = state.find(id);
  if (!session) return fail("no such terminal");
  std::shared_ptr<InputQueue> writer = session->writer;
  session.reset();
  if (!writer) return fail("no such terminal");
  return writer->push(std::move(data), more);
}

Status resize(PtyState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  std::shared_ptr<Session> session = state.find(id);
  if (!session) return fail("no such terminal");
  return set_size(session->master.get(), rows, cols);
}

namespace {

// Closes the session's shell with all it started, then drops the session
// (closing it ends its writer), on the blocking pool: the close waits for
// the shell's watch or sandbox. No lock is held meanwhile.
rt::Task<void> close_on_pool(std::shared_ptr<Session> session) {
  return rt::spawn_blocking([session = std::move(session)]() mutable {
    if (session->close) session->close();
    session.reset();
  });
}

}  // namespace

void close_terminal(PtyState& state, std::uint32_t id) {
  if (std::shared_ptr<Session> session = state.take(id)) close_on_pool(std::move(session));
}

std::size_t close_sessions(std::vector<std::shared_ptr<Session>> sessions, std::chrono::milliseconds limit) {
  std::vector<rt::Task<void>> ends;
  for (auto& session : sessions) ends.push_back(close_on_pool(std::move(session)));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& end : ends) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !end.wait_for(left)) break;
  }
  return ends.size();
}

void close_all(PtyState& state, std::chrono::milliseconds limit) { close_sessions(state.take_all(), limit); }

std::size_t close_page_terminals(PtyState& state, std::chrono::milliseconds limit) {
  return close_sessions(state.take_page(), limit);
}

std::uint32_t PtyState::new_id() { return next_id_.fetch_add(1) + 1; }

std::uint32_t PtyState::last_id() const { return next_id_.load(); }

std::uint64_t PtyState::page() {
  MutexLock lock(mutex_);
  return page_;
}

bool PtyState::add(std::uint32_t id, std::shared_ptr<Session> session, std::uint64_t page) {
  MutexLock lock(mutex_);
  if (page != page_) return false;
  terminals_.insert_or_assign(id, std::move(session));
  return true;
}

std::shared_ptr<Session> PtyState::find(std::uint32_t id) {
  MutexLock lock(mutex_);
  auto found = terminals_.find(id);
  return found == terminals_.end() ? nullptr : found->second;
}

std::vector<std::uint32_t> PtyState::ids() {
  MutexLock lock(mutex_);
  std::vector<std::uint32_t> open;
  open.reserve(terminals_.size());
  for (const auto& entry : terminals_) open.push_back(entry.first);
  return open;
}

std::shared_ptr<Session> PtyState::take(std::uint32_t id) {
  MutexLock lock(mutex_);
  return remove_terminal(terminals_, id);
}

std::vector<std::shared_ptr<Session>> PtyState::take_all() {
  MutexLock lock(mutex_);
  std::vector<std::shared_ptr<Session>> taken;
  taken.reserve(terminals_.size());
  for (auto& [id, session] : terminals_) taken.push_back(std::move(session));
  terminals_.clear();
  return taken;
}

std::vector<std::shared_ptr<Session>> PtyState::take_page() {
  MutexLock lock(mutex_);
  ++page_;
  std::vector<std::shared_ptr<Session>> taken;
  taken.reserve(terminals_.size());
  for (auto& [id, session] : terminals_) taken.push_back(std::move(session));
  terminals_.clear();
  return taken;
}

}  // namespace orvane::pty
