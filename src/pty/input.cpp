#include "pty/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

// Ctrl-C, Ctrl-\ and Ctrl-Z: the keys a line discipline makes signals of.
bool interrupt_key(char key) {
  return key == '\x03' || key == '\x1c' || key == '\x1a';
}

bool control_key(char key) {
  return static_cast<unsigned char>(key) < 0x20 || key == '\x7f';
}

// The room held for `more` bytes still to come in pieces: each piece of at
// least kPieceBytes costs its bytes and its record, a last short one at most
// a piece's capacity and its record.
std::size_t room_for(std::size_t more) {
  if (more == 0) return 0;
  return more + InputQueue::kPieceBytes + kPieceRecord * (more / InputQueue::kPieceBytes + 2);
}

// Where the terminal's line discipline makes `key` a signal and flushes its
// input with it, what the terminal holds of earlier input is flushed first:
// a terminal full of a paste its program does not read would otherwise
// never take the key. The terminal's program side is reached through the
// master (TIOCGPTPEER), never by its name.
void flush_before_signal(int master, char key) {
  termios modes{};
  if (::tcgetattr(master, &modes) != 0) return;
  if (!(modes.c_lflag & ISIG) || (modes.c_lflag & NOFLSH)) return;
  const auto byte = static_cast<cc_t>(key);
  if (byte != modes.c_cc[VINTR] && byte != modes.c_cc[VQUIT] && byte != modes.c_cc[VSUSP]) return;
  Fd peer(::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (peer) ::tcflush(peer.get(), TCIFLUSH);
}

}  // namespace

Result<std::shared_ptr<InputQueue>> InputQueue::start(Fd master) {
  std::shared_ptr<InputQueue> queue(new InputQueue());
  queue->wake_writer_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!queue->wake_writer_) return fail(std::strerror(errno));
  TRY_STATUS(set_nonblocking(master.get(), true));
  auto thread = TRY(rt::spawn_thread("pty-writer", [queue, master = std::move(master)]() mutable {
    queue->run(std::move(master));
  }));
  thread.detach();
  return queue;
}

InputQueue::~InputQueue() = default;

Status InputQueue::push(std::string data, std::size_t more) {
  if (data.size() == 1 && interrupt_key(data[0])) return interrupt(data[0]);
  std::lock_guard lock(mutex_);
  if (failure_) {
    std::string failure = std::move(*failure_);
    failure_.reset();
    return fail(std::move(failure));
  }
  if (closed_) return fail("no such terminal");
  if (data.empty()) return {};
  // A key stands apart from an input sent in pieces: it neither uses nor
  // ends the room that input holds.
  const bool key = data.size() == 1 && control_key(data[0]);
  const bool joins = !pending_.empty() && data.size() < kPieceBytes &&
                     pending_.back().bytes.capacity() - pending_.back().bytes.size() >= data.size();
  const std::size_t cost = joins ? 0 : std::max(data.size(), kPieceBytes) + kPieceRecord;
  const std::size_t held = continuing_ && !key ? reserved_ : 0;  // this input's own room
  const std::size_t reserve = key ? 0 : room_for(more);
  const std::size_t limit = kLimit + (key ? kKeyRoom : 0);
  const std::size_t others = waiting_ - held;
  if (cost + reserve > held && cost + reserve - held > limit - std::min(limit, waiting_)) {
    return fail("terminal input is full");
  }
  if (!key) {
    reserved_ = reserve;
    continuing_ = more > 0;
  }
  waiting_ = others + cost + reserve;
  if (joins) {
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
  piece.cost = cost;
  pending_.push_back(std::move(piece));
  wake_.notify_one();
  return {};
}

Status InputQueue::interrupt(char key) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("no such terminal");
    std::deque<Piece>().swap(pending_);
    waiting_ = writing_;
    reserved_ = 0;
    continuing_ = false;
    interrupt_ = key;
    ++epoch_;
  }
  wake_.notify_one();
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_writer_.get(), &one, sizeof one);
  return {};
}

void InputQueue::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    std::deque<Piece>().swap(pending_);
    waiting_ = 0;
    reserved_ = 0;
  }
  wake_.notify_one();
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_writer_.get(), &one, sizeof one);
}

void InputQueue::run(Fd master) {
  for (;;) {
    Piece piece;
    std::uint64_t epoch = 0;
    std::optional<char> key;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || interrupt_ || !pending_.empty(); });
      if (closed_) return;
      epoch = epoch_;
      if (interrupt_) {
        key = interrupt_;
        interrupt_.reset();
      } else {
        piece = std::move(pending_.front());
        pending_.pop_front();
        writing_ = piece.cost;
      }
    }
    if (key) {
      flush_before_signal(master.get(), *key);
      piece.bytes.assign(1, *key);
    }
    auto written = write_whole(master.get(), piece.bytes, epoch);
    std::lock_guard lock(mutex_);
    if (closed_) return;
    waiting_ -= writing_;
    writing_ = 0;
    if (!written) {
      // The bytes after a failed write would arrive out of context: the
      // failure and the loss are told to the next pty_write.
      failure_ = written.error();
      std::deque<Piece>().swap(pending_);
      waiting_ = 0;
      reserved_ = 0;
      continuing_ = false;
    }
  }
}

bool InputQueue::current(std::uint64_t epoch) {
  std::lock_guard lock(mutex_);
  return !closed_ && epoch_ == epoch;
}

Result<bool> InputQueue::write_whole(int master, std::string_view data, std::uint64_t epoch) {
  while (!data.empty()) {
    const ssize_t count = ::write(master, data.data(), data.size());
    if (count > 0) {
      data.remove_prefix(static_cast<std::size_t>(count));
      if (!current(epoch)) return false;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) {
      const int error = errno;
      if (!current(epoch)) return false;
      return fail(std::strerror(error));
    }
    // The terminal is full: its program has not read its input yet.
    TRY_STATUS(wait_for_room(master, kRoomLook));
    if (!current(epoch)) return false;
  }
  return true;
}

Status InputQueue::wait_for_room(int master, std::chrono::milliseconds limit) {
  pollfd waits[2] = {{master, POLLOUT, 0}, {wake_writer_.get(), POLLIN, 0}};
  if (::poll(waits, 2, static_cast<int>(limit.count())) < 0 && errno != EINTR) return fail(std::strerror(errno));
  if (waits[1].revents != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t ignored = ::read(wake_writer_.get(), &count, sizeof count);
  }
  return {};
}

}  // namespace orvane::pty
