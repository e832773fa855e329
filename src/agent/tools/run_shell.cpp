#include "agent/tools/run_shell.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "runtime/student_env.h"
#include "runtime/student_shell.h"
#include "util/process.h"
#include "util/rt.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace orvane::agent {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadBytes = 8192;
constexpr milliseconds kPollPeriod{50};
constexpr milliseconds kDrainTime{500};

// The bytes of both pipes in the order they arrived, held to the first
// kShellHeadBytes and the last kShellTailBytes while the readers keep
// reading. Shared by the two reader threads and the waiting loop; the readers
// may outlive the call (a background program holding a pipe), so it is held
// by shared pointers.
class Collector {
 public:
  // Adds a piece; false once the answer has been taken (the reader stops).
  bool append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (taken_) return false;
    if (head_.size() < kShellHeadBytes) {
      const std::size_t room = std::min(kShellHeadBytes - head_.size(), bytes.size());
      head_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
    }
    if (!bytes.empty()) {
      tail_.append(bytes);
      // Trimmed in large steps so a long stream costs few moves.
      if (tail_.size() > 2 * kShellTailBytes) drop_tail_front(tail_.size() - kShellTailBytes);
    }
    return true;
  }

  void reader_ended() {
    {
      std::lock_guard lock(mutex_);
      --readers_;
    }
    changed_.notify_all();
  }

  // Waits until both readers have ended or `deadline` passes, in waits of at
  // most 100 ms.
  void wait_for_readers(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    while (readers_ > 0 && Clock::now() < deadline) {
      changed_.wait_until(lock, std::min(deadline, Clock::now() + milliseconds(100)));
    }
  }

  // The kept bytes as text (invalid UTF-8 replaced), with the marker line
  // where output was left out. Readers stop at their next piece.
  std::string take() {
    std::lock_guard lock(mutex_);
    taken_ = true;
    if (tail_.size() > kShellTailBytes) drop_tail_front(tail_.size() - kShellTailBytes);
    if (left_out_ == 0) return utf8::decode_lossy(head_ + tail_);
    // Cut at whole characters on both sides of the gap.
    std::size_t cut = utf8::incomplete_tail_length(head_);
    head_.resize(head_.size() - cut);
    std::size_t skip = 0;
    while (skip < tail_.size() && skip < 3 && (static_cast<unsigned char>(tail_[skip]) & 0xC0) == 0x80) ++skip;
    tail_.erase(0, skip);
    const std::uint64_t left_out = left_out_ + cut + skip;
    return utf8::decode_lossy(head_) + "\n[… " + std::to_string(left_out) +
           " bytes of output left out here …]\n" + utf8::decode_lossy(tail_);
  }

 private:
  void drop_tail_front(std::size_t count) {
    tail_.erase(0, count);
    left_out_ += count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string head_;
  std::string tail_;
  std::uint64_t left_out_ = 0;
  int readers_ = 2;
  bool taken_ = false;
};

void read_pipe(Fd pipe, const std::shared_ptr<Collector>& collector) {
  char buffer[kReadBytes];
  while (true) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (!collector->append(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
  }
  pipe.reset();
  collector->reader_ended();
}

// One reader thread per pipe, left to end by itself. When no thread can be
// started the pipe is closed at once and counts as ended: the command then
// loses that stream instead of blocking the answer.
void start_reader(std::string name, Fd pipe, const std::shared_ptr<Collector>& collector) {
  auto shared_pipe = std::make_shared<Fd>(std::move(pipe));
  auto thread = rt::spawn_thread(std::move(name), [shared_pipe, collector] {
    read_pipe(std::move(*shared_pipe), collector);
  });
  if (thread) {
    thread->detach();
  } else {
    shared_pipe->reset();
    collector->reader_ended();
  }
}

}  // namespace

ToolResult run_shell(const std::string& command_line, std::uint64_t limit_seconds, const std::filesystem::path& folder,
                     const std::filesystem::path& runtime_root, const CancelPoll& cancelled,
                     const RunningHook& running) {
  if (text::is_blank(command_line)) return ToolResult::failure("command is required");

  process::Command command = runtime::student_shell(command_line, folder, runtime_root);
  command.stdin_mode = process::Stdio::null;
  command.stdout_mode = process::Stdio::pipe;
  command.stderr_mode = process::Stdio::pipe;
  // Nothing may wait for an answer from the student at a prompt.
  process::Environment& environment = *command.env;
  runtime::set_variable(environment, "CI", "1");
  runtime::never_prompt(environment);
  runtime::set_variable(environment, "PIP_NO_INPUT", "1");
  runtime::set_variable(environment, "PYTHONUNBUFFERED", "1");
  runtime::set_variable(environment, "GIT_TERMINAL_PROMPT", "0");
  // Marks every process of this command: one that left the group (setsid,
  // a double fork) is still found and ended with the rest on time-out and
  // cancel.
  const std::string mark = std::string(kRunMarkName) + "=" + uuid::v4();
  runtime::set_variable(environment, kRunMarkName, mark.substr(kRunMarkName.size() + 1));

  command.step = "could not start the shell";
  auto started = process::spawn(command);
  if (!started) return ToolResult::failure(started.error());
  process::Child child = std::move(*started);
  if (running) running(child.process_group());

  auto collector = std::make_shared<Collector>();
  start_reader("shell-stdout", child.take_stdout(), collector);
  start_reader("shell-stderr", child.take_stderr(), collector);

  const auto start = Clock::now();
  const auto limit = std::chrono::seconds(limit_seconds);
  std::optional<process::ExitStatus> status;
  std::string note;
  while (true) {
    constexpr std::string_view kWaitStep = "error waiting for the command";
    auto waited = child.try_wait_kinded(kWaitStep);
    if (!waited) {
      note = "[" + waited.error().text + "]";
      // A child that is no longer ours (ECHILD) cannot be reaped, and its id
      // may name someone else's group by now; any other failure still leaves
      // our child running, so it is ended and reaped.
      if (waited.error().kind == process::WaitFault::not_our_child) {
        child.release();
      } else {
        (void)child.end();
      }
      break;
    }
    if (*waited) {
      status = **waited;
      // A cancel of the run ends the group at once through the running
      // command's record, so the command may be seen ended before the check:
      // by the signal itself, or with the 128 + signal that its sandbox or
      // watch passes on.
      const bool by_signal = status->signal != 0 || status->code > 128;
      if (by_signal && cancelled && cancelled()) {
        note = "[stopped by the student]";
        process::kill_marked(mark);
      }
      break;
    }
    if (cancelled && cancelled()) {
      (void)child.end();
      process::kill_marked(mark);
      note = "[stopped by the student]";
      break;
    }
    if (Clock::now() - start > limit) {
      (void)child.end();
      process::kill_marked(mark);
      note = fmt::format(fmt::runtime(kTimedOutNote), limit_seconds);
      break;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }

  collector->wait_for_readers(Clock::now() + kDrainTime);
  if (running) running(std::nullopt);
  // The leader is reaped, and what the command started ended with it (its
  // sandbox, or orvane-confine's watch): its group id may name another's
  // group by now, so it is let go rather than killed.
  if (status) child.release();

  const std::string output = text::replace(collector->take(), "\r\n", "\n");
  bool ok = false;
  if (note.empty() && status && status->signal == 0 && status->code >= 0) {
    note = "[exit code " + std::to_string(status->code) + "]";
    ok = status->code == 0;
  } else if (note.empty()) {
    note = "[ended]";
  }
  const std::string shown = text::is_blank(output) ? std::string("(no output)") : std::string(text::trim_end(output));
  return {ok, "$ " + command_line + "\n" + shown + "\n" + note, std::nullopt};
}

}  // namespace orvane::agent
