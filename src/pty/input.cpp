#include "pty/input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/rt.h"

namespace orvane::pty {
namespace {

// What one record of the queue holds besides its bytes.
constexpr std::size_t kPieceRecord = sizeof(std::string) + 32;

// How often a full terminal is tried again without word from the system:
// a writer never waits for the next key to go on.
constexpr std::chrono::milliseconds kRoomLook{100};

}  // namespace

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
  // Into the room the last piece already holds (and is counted for).
  if (!pending_.empty() && data.size() < kPieceBytes &&
      pending_.back().bytes.capacity() - pending_.back().bytes.size() >= data.size()) {
    pending_.back().bytes += data;
    return {};
  }
  Piece piece;
  if (data.size() < kPieceBytes) {
    piece.bytes.reserve(kPieceBytes);
    piece.bytes.append(data);
  } else {
    piece.bytes = std::move(data);
    piece.bytes.shrink_to_fit();  // a text parsed from a call holds up to twice its size
  }
  piece.cost = piece.bytes.capacity() + kPieceRecord;
  if (piece.cost > kLimit - waiting_) return fail("terminal input is full");
  waiting_ += piece.cost;
  pending_.push_back(std::move(piece));
  wake_.notify_one();
  return {};
}

void InputQueue::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    std::deque<Piece>().swap(pending_);
    waiting_ = 0;
  }
  wake_.notify_one();
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(stop_.get(), &one, sizeof one);
}

void InputQueue::run(Fd master) {
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || !pending_.empty(); });
      if (closed_) return;
      piece = std::move(pending_.front());
      pending_.pop_front();
    }
    auto written = write_whole(master.get(), piece.bytes);
    std::lock_guard lock(mutex_);
    if (closed_ || (written && !*written)) return;
    waiting_ -= piece.cost;
    if (!written) {
      // The bytes after a failed write would arrive out of context: the
      // failure and the loss are told to the next pty_write.
      failure_ = written.error();
      std::deque<Piece>().swap(pending_);
      waiting_ = 0;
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
    if (!TRY(wait_for_room(master, kRoomLook))) return false;
  }
  return true;
}

Result<bool> InputQueue::wait_for_room(int master, std::chrono::milliseconds limit) {
  pollfd waits[2] = {{master, POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
  if (::poll(waits, 2, static_cast<int>(limit.count())) < 0 && errno != EINTR) return fail(std::strerror(errno));
  return waits[1].revents == 0;
}

}  // namespace orvane::pty
