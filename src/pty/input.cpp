#include "pty/input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/rt.h"

namespace orvane::pty {

Result<std::shared_ptr<InputQueue>> InputQueue::start(Fd master) {
  std::shared_ptr<InputQueue> queue(new InputQueue());
  queue->stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!queue->stop_) return fail(std::strerror(errno));
  TRY_STATUS(set_nonblocking(master.get(), true));
  auto thread = TRY(rt::spawn_thread("pty-writer", [queue, master = std::move(master)]() mutable {
    queue->run(std::move(master));
  }));
  thread.detach();
  return queue;
}

InputQueue::~InputQueue() = default;

Status InputQueue::push(std::string data) {
  std::lock_guard lock(mutex_);
  if (failure_) {
    std::string failure = std::move(*failure_);
    failure_.reset();
    return fail(std::move(failure));
  }
  if (closed_) return fail("no such terminal");
  if (data.empty()) return {};
  pending_.push_back(std::move(data));
  wake_.notify_one();
  return {};
}

void InputQueue::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    pending_.clear();
  }
  wake_.notify_one();
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
}

void InputQueue::run(Fd master) {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || !pending_.empty(); });
      if (closed_) return;
      chunk = std::move(pending_.front());
      pending_.pop_front();
    }
    auto written = write_whole(master.get(), chunk);
    if (written && !*written) return;
    if (!written) {
      // The bytes after a failed write would arrive out of context: the
      // failure and the loss are told to the next pty_write.
      std::lock_guard lock(mutex_);
      failure_ = written.error();
      pending_.clear();
    }
  }
}

Result<bool> InputQueue::write_whole(int master, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::write(master, data.data(), data.size());
    if (count > 0) {
      data.remove_prefix(static_cast<std::size_t>(count));
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) {
      const int error = errno;
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      return fail(std::strerror(error));
    }
    // The terminal is full: its program has not read its input yet.
    pollfd waits[2] = {{master, POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return fail(std::strerror(errno));
    if (waits[1].revents != 0) return false;
  }
  return true;
}

}  // namespace orvane::pty
