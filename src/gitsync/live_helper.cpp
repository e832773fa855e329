#include "gitsync/live_helper.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gitsync/step_wire.h"

namespace orvane::gitsync {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How much of the helper's standard error is kept for an error text.
constexpr std::size_t kSaidBytes = 500;
// How often the watch looks, and the longest one poll waits.
constexpr std::chrono::milliseconds kTick{100};
// How long a helper whose answer ended, or whose input was closed, is given
// to end before it is killed.
constexpr std::chrono::milliseconds kEndingWait{2000};
constexpr std::chrono::milliseconds kRetireWait{500};

// One read of what `fd` holds now into `into`, keeping at most `most` bytes
// in all (the rest is dropped). False at its end or on a read error.
bool read_now(const Fd& fd, std::string& into, std::size_t most) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    const std::size_t room = most > into.size() ? most - into.size() : 0;
    into.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    return true;
  }
}

// The most an answer's frame takes: the answer and its length's line.
constexpr std::size_t kAnswerFrame = wire::kAnswerLimit + 32;

}  // namespace

LiveHelper::LiveHelper(process::Child child, bool in_sandbox, std::string started_for)
    : child_(std::move(child)), in_sandbox_(in_sandbox), started_for_(std::move(started_for)), last_used_(Clock::now()) {
  input_ = child_.take_stdin();
  output_ = child_.take_stdout();
  errors_ = child_.take_stderr();
}

Result<LiveHelper> LiveHelper::start(process::Command command, bool in_sandbox, std::string started_for) {
  command.stdin_mode = process::Stdio::pipe;
  command.stdout_mode = process::Stdio::pipe;
  command.stderr_mode = process::Stdio::pipe;
  LiveHelper helper(TRY(process::spawn(command)), in_sandbox, std::move(started_for));
  // One that ends by itself when idle is reaped then, not at the next step.
  helper.child_.reap_when_ended();
  for (const Fd* fd : {&helper.input_, &helper.output_, &helper.errors_}) TRY_STATUS(set_nonblocking(fd->get(), true));
  return helper;
}

void LiveHelper::end_now(const Exchange& how) {
  if (how.before_end) how.before_end(child_.pid());
  (void)child_.end();
}

Reply LiveHelper::ended_reply(std::string said) {
  input_.reset();
  auto status = child_.wait_for(kEndingWait);
  Reply reply;
  reply.said = std::move(said);
  if (!status || !*status) {
    reply.status = child_.kill();
  } else {
    reply.status = **status;
  }
  reply.fault = reply.status.code == wire::kIdleEnd ? Reply::Fault::never_read : Reply::Fault::ended;
  return reply;
}

Reply LiveHelper::ask(std::string_view request_text, const Exchange& how) {
  const std::string frame = wire::framed(request_text);
  std::string_view unsent = frame;
  std::string received;
  std::string said;
  const auto started = Clock::now();
  auto next_look = started;
  const auto stopped = [&](Reply::Fault fault) {
    end_now(how);
    Reply reply;
    reply.fault = fault;
    return reply;
  };
  for (;;) {
    if (how.cancel != nullptr && how.cancel->is_cancelled()) return stopped(Reply::Fault::cancelled);
    const auto now = Clock::now();
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    if (spent >= how.limit) return stopped(Reply::Fault::timed_out);
    if (how.watch && now >= next_look) {
      next_look = now + kTick;
      if (how.watch(child_.pid())) return stopped(Reply::Fault::watched);
    }
    pollfd fds[3] = {{output_.get(), POLLIN, 0}, {errors_ ? errors_.get() : -1, POLLIN, 0},
                     {!unsent.empty() && input_ ? input_.get() : -1, POLLOUT, 0}};
    const auto wait = std::min<std::chrono::milliseconds>(kTick, how.limit - spent);
    if (::poll(fds, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      end_now(how);
      Reply reply;
      reply.fault = Reply::Fault::other;
      reply.said = std::string("poll: ") + std::strerror(errno);
      return reply;
    }
    if (fds[2].revents != 0) {
      auto written = process::write_some_to_child(input_.get(), unsent.substr(0, 65536));
      // A helper gone already: what it said, and how it ended, come below.
      if (!written) {
        unsent = {};
      } else {
        unsent.remove_prefix(*written);
      }
    }
    if (fds[1].revents != 0 && !read_now(errors_, said, kSaidBytes)) errors_.reset();
    if (fds[0].revents == 0) continue;
    const bool open = read_now(output_, received, kAnswerFrame);
    auto answer = wire::take_frame(received, wire::kAnswerLimit);
    if (!answer || received.size() >= kAnswerFrame || (*answer && (*answer)->used != received.size())) {
      // Not the helper's own answer: it can be trusted with no other.
      return stopped(Reply::Fault::malformed);
    }
    if (*answer) {
      last_used_ = Clock::now();
      Reply reply;
      reply.answer = std::move((*answer)->text);
      return reply;
    }
    if (!open) {
      if (errors_) (void)read_now(errors_, said, kSaidBytes);
      return ended_reply(std::move(said));
    }
  }
}

bool LiveHelper::ended() {
  auto status = child_.try_wait();
  return !status || status->has_value();
}

void LiveHelper::retire() {
  input_.reset();
  auto status = child_.wait_for(kRetireWait);
  if (!status || !*status) (void)child_.kill();
}

}  // namespace orvane::gitsync
