#include "util/request_server.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/rt.h"

namespace orvane::socket {
namespace {

using Clock = std::chrono::steady_clock;

// What the loop shares with the handlers' tasks: how many run, whether the
// loop waits for one to end (requests are waiting for a free place), and
// the descriptor that then wakes it when one ends.
struct Answering {
  std::atomic<std::size_t> running{0};
  std::atomic<bool> wanted{false};
  Fd wake;
};

// A connection whose request is still arriving.
struct Reading {
  Fd connection;
  std::string received;
  std::optional<std::size_t> needed;
  Clock::time_point last_read;
  std::list<int>::iterator in_order;
};

struct Ready {
  Fd connection;
  std::string received;
};

// A client that leaves while a file is sent must cost a failed send, not the
// process, and sendfile has no flag for that: SIGPIPE is blocked for this
// thread while it sends, and a pending one (only a failed send with EPIPE
// makes one) is taken back before the mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~SigpipeBlocked() {
    const timespec no_wait{0, 0};
    while (broken_pipe && ::sigtimedwait(&pipe_signal_, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  bool broken_pipe = false;

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
};

enum class Sent {
  all,
  blocked,  // the socket has no room: go on when it has (only when not waiting)
  failed,   // the peer left, or the file ended early: see `error`
};

// What of a reply has gone so far.
struct Progress {
  std::size_t sent = 0;  // of reply.bytes
  off_t offset = 0;      // in reply.file
};

// Sends what is left of `reply` after `progress`: the bytes first, held back
// (MSG_MORE) when the file follows, so that they leave with its first bytes.
// With `wait` false it stops as soon as the socket takes no more (the loop
// holds a non-blocking socket); with `wait` true it blocks until all is sent.
Sent send_part(int fd, const Reply& reply, Progress& progress, bool wait, std::string& error) {
  const bool file_follows = reply.file && reply.file_length > 0;
  while (progress.sent < reply.bytes.size()) {
    const ssize_t sent = ::send(fd, reply.bytes.data() + progress.sent, reply.bytes.size() - progress.sent,
                                MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT) | (file_follows ? MSG_MORE : 0));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::blocked;
    if (sent < 0) {
      error = std::string("write: ") + std::strerror(errno);
      return Sent::failed;
    }
    progress.sent += static_cast<std::size_t>(sent);
  }
  if (!file_follows) return Sent::all;
  SigpipeBlocked quiet;
  while (static_cast<std::uint64_t>(progress.offset) < reply.file_length) {
    const ssize_t sent = ::sendfile(fd, reply.file.get(), &progress.offset,
                                    reply.file_length - static_cast<std::uint64_t>(progress.offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::blocked;
    if (sent < 0 && errno == EPIPE) quiet.broken_pipe = true;
    if (sent < 0) {
      error = std::string("send file: ") + std::strerror(errno);
      return Sent::failed;
    }
    if (sent == 0) {
      error = "send file: the file ended early";
      return Sent::failed;
    }
  }
  return Sent::all;
}

// A reply the loop is sending, and how far it has gone.
struct Sending {
  Fd connection;
  Reply reply;
  Progress progress;
  Clock::time_point last_sent;
  std::list<int>::iterator in_order;
};

// Sends what is left of the loop's reply without blocking.
Sent send_some(Sending& entry) {
  std::string error;
  return send_part(entry.connection.get(), entry.reply, entry.progress, false, error);
}

class Loop {
 public:
  Loop(Fd listener, Fd events, RequestLimits limits, RequestSize size, RequestHandler handler, QuickAnswer quick,
       std::shared_ptr<Answering> answering)
      : listener_(std::move(listener)),
        events_(std::move(events)),
        limits_(limits),
        size_(std::move(size)),
        handler_(std::move(handler)),
        quick_(std::move(quick)),
        answering_(std::move(answering)),
        piece_(limits_.read_size) {}

  void run() {
    std::array<epoll_event, 256> ready;
    while (true) {
      const int count = ::epoll_wait(events_.get(), ready.data(), static_cast<int>(ready.size()), wait_ms());
      if (count < 0 && errno != EINTR) {
        ::usleep(10'000);  // cannot happen with a valid set; never spin
        continue;
      }
      for (int i = 0; i < count; ++i) {
        const int fd = ready[static_cast<std::size_t>(i)].data.fd;
        if (fd == listener_.get()) {
          accept_all();
        } else if (fd == answering_->wake.get()) {
          std::uint64_t ended = 0;
          (void)::read(fd, &ended, sizeof ended);
        } else if (sending_.contains(fd)) {
          send_on(fd);
        } else {
          read_from(fd);
        }
      }
      close_silent();
      start_waiting();
    }
  }

 private:
  // Milliseconds until the least recently active connection falls silent;
  // -1 (no limit) when none is being read or sent to.
  int wait_ms() const {
    if (order_.empty() && send_order_.empty()) return -1;
    auto first = Clock::time_point::max();
    if (!order_.empty()) first = reading_.at(order_.front()).last_read;
    if (!send_order_.empty()) first = std::min(first, sending_.at(send_order_.front()).last_sent);
    const auto left = first + limits_.silence - Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60'000));
  }

  void accept_all() {
    while (true) {
      // Non-blocking when the loop may send the reply itself; a task gets
      // its connection blocking.
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | (quick_ ? SOCK_NONBLOCK : 0)));
      if (!connection) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && !order_.empty()) {
          drop(order_.front());  // a descriptor for the newcomer
          continue;
        }
        if (errno == EMFILE || errno == ENFILE) ::usleep(10'000);  // the listener stays ready: do not spin
        return;
      }
      while (reading_.size() >= limits_.reading && !order_.empty()) drop(order_.front());
      // A request that arrived with its connection is taken at once, without
      // a round through the set.
      if (read_at_once(connection)) continue;
      const int fd = connection.get();
      epoll_event watch{};
      watch.events = EPOLLIN;
      watch.data.fd = fd;
      if (::epoll_ctl(events_.get(), EPOLL_CTL_ADD, fd, &watch) != 0) continue;
      order_.push_back(fd);
      buffered_ += first_bytes_.size();
      std::optional<std::size_t> needed = first_bytes_.empty() ? std::nullopt : size_(first_bytes_);
      reading_.emplace(fd, Reading{.connection = std::move(connection),
                                   .received = std::move(first_bytes_),
                                   .needed = needed,
                                   .last_read = Clock::now(),
                                   .in_order = std::prev(order_.end())});
      first_bytes_.clear();
    }
  }

  // Reads what a new connection has brought; true when that is a whole
  // request (handed over) or the peer already left. Anything else is read
  // on through the set, this read's bytes kept.
  bool read_at_once(Fd& connection) {
    const ssize_t got = ::recv(connection.get(), piece_.data(), piece_.size(), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (got < 0) {
      first_bytes_.clear();
      return false;
    }
    first_bytes_.assign(piece_.data(), static_cast<std::size_t>(got));
    const std::optional<std::size_t> needed = size_(first_bytes_);
    if (!needed || first_bytes_.size() < *needed) return false;
    waiting_.push_back(Ready{std::move(connection), std::move(first_bytes_)});
    first_bytes_.clear();
    return true;
  }

  // One read per readiness: the set is level-triggered, so what is left
  // comes back at the next wait, and no connection reads ahead of the others.
  void read_from(int fd) {
    const auto found = reading_.find(fd);
    if (found == reading_.end()) return;
    Reading& entry = found->second;
    const ssize_t got = ::recv(fd, piece_.data(), piece_.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got < 0) return drop(fd);
    if (got == 0) return entry.needed ? hand_over(fd) : drop(fd);
    entry.received.append(piece_.data(), static_cast<std::size_t>(got));
    buffered_ += static_cast<std::size_t>(got);
    entry.last_read = Clock::now();
    order_.splice(order_.end(), order_, entry.in_order);
    if (!entry.needed) entry.needed = size_(entry.received);
    if (entry.needed && entry.received.size() >= *entry.needed) return hand_over(fd);
    while (buffered_ > limits_.buffered && !order_.empty()) drop(order_.front());
  }

  void close_silent() {
    const auto now = Clock::now();
    while (!order_.empty() && reading_.at(order_.front()).last_read + limits_.silence <= now) drop(order_.front());
    while (!send_order_.empty() && sending_.at(send_order_.front()).last_sent + limits_.silence <= now) {
      (void)take_sending(send_order_.front());
      answered();
    }
  }

  // Closes a connection that is being read, without a word.
  void drop(int fd) { (void)take(fd); }

  Reading take(int fd) {
    auto node = reading_.extract(fd);
    order_.erase(node.mapped().in_order);
    buffered_ -= node.mapped().received.size();
    return std::move(node.mapped());
  }

  void hand_over(int fd) {
    Reading entry = take(fd);
    ::epoll_ctl(events_.get(), EPOLL_CTL_DEL, fd, nullptr);
    waiting_.push_back(Ready{std::move(entry.connection), std::move(entry.received)});
  }

  // Starts answering waiting requests while places are free: each takes one
  // place until its task ends or the loop has sent its reply.
  void start_waiting() {
    while (!waiting_.empty()) {
      if (answering_->running.load() >= limits_.answering) {
        // Asked for before it is looked at again, so that a task ending in
        // between either is seen here or sees the ask and wakes the loop.
        answering_->wanted.store(true);
        if (answering_->running.load() >= limits_.answering) return;
      }
      answering_->running.fetch_add(1);
      Ready next = std::move(waiting_.front());
      waiting_.pop_front();
      if (quick_) {
        if (std::optional<Reply> reply = quick_(next.received)) {
          send_from_loop(std::move(next.connection), std::move(*reply));
          continue;
        }
        if (!set_nonblocking(next.connection.get(), false)) {
          answered();
          continue;
        }
      }
      run_task([handler = handler_, next = std::move(next)]() mutable {
        handler(std::move(next.connection), std::move(next.received));
      });
    }
  }

  // Runs `work` as a task holding the place already taken for it, and gives
  // the place back when the work ends.
  void run_task(std::move_only_function<void()> work) {
    rt::spawn_detached([answering = answering_, work = std::move(work)]() mutable {
      struct Ended {
        Answering& answering;
        ~Ended() {
          answering.running.fetch_sub(1);
          if (!answering.wanted.exchange(false)) return;
          const std::uint64_t one = 1;
          (void)!::write(answering.wake.get(), &one, sizeof one);
        }
      } ended{*answering};
      work();
    });
  }

  // Gives back a place the loop held: the loop itself starts what waits.
  void answered() { answering_->running.fetch_sub(1); }

  // Sends a reply as far as the socket takes it at once; the rest goes when
  // the socket has room (EPOLLOUT).
  void send_from_loop(Fd connection, Reply reply) {
    Sending entry;
    entry.connection = std::move(connection);
    entry.reply = std::move(reply);
    const Sent sent = send_some(entry);
    if (sent == Sent::all) return sent_all(std::move(entry));
    if (sent == Sent::failed) return answered();
    const int fd = entry.connection.get();
    epoll_event watch{};
    watch.events = EPOLLOUT;
    watch.data.fd = fd;
    if (::epoll_ctl(events_.get(), EPOLL_CTL_ADD, fd, &watch) != 0) return answered();
    send_order_.push_back(fd);
    entry.last_sent = Clock::now();
    entry.in_order = std::prev(send_order_.end());
    sending_.emplace(fd, std::move(entry));
  }

  void send_on(int fd) {
    Sending& entry = sending_.at(fd);
    const Progress before = entry.progress;
    const Sent sent = send_some(entry);
    if (sent == Sent::blocked) {
      if (entry.progress.sent != before.sent || entry.progress.offset != before.offset) {
        entry.last_sent = Clock::now();
        send_order_.splice(send_order_.end(), send_order_, entry.in_order);
      }
      return;
    }
    Sending done = take_sending(fd);
    if (sent == Sent::failed) return answered();
    sent_all(std::move(done));
  }

  Sending take_sending(int fd) {
    auto node = sending_.extract(fd);
    send_order_.erase(node.mapped().in_order);
    return std::move(node.mapped());
  }

  // Closes a connection whose reply has gone, at once when nothing more
  // comes from the client; else a task reads and drops the rest first.
  void sent_all(Sending entry) {
    int pending = 0;
    const int fd = entry.connection.get();
    if (!entry.reply.linger && (::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0)) return answered();
    run_task([connection = std::move(entry.connection)] { close_after_reply(connection.get(), true); });
  }

  Fd listener_;
  Fd events_;
  RequestLimits limits_;
  RequestSize size_;
  RequestHandler handler_;
  QuickAnswer quick_;
  std::shared_ptr<Answering> answering_;
  std::vector<char> piece_;
  std::string first_bytes_;  // what read_at_once read of a request not yet whole
  std::unordered_map<int, Reading> reading_;
  std::list<int> order_;  // descriptors being read, least recently active first
  std::size_t buffered_ = 0;
  std::deque<Ready> waiting_;
  std::unordered_map<int, Sending> sending_;
  std::list<int> send_order_;  // replies being sent, least recently progressed first
};

}  // namespace

Status serve_requests(Fd listener, std::string name, RequestLimits limits, RequestSize size,
                      RequestHandler handler, QuickAnswer quick) {
  const std::string where = "start thread " + name + ": ";
  Fd events(::epoll_create1(EPOLL_CLOEXEC));
  if (!events) return fail(where + std::strerror(errno));
  auto answering = std::make_shared<Answering>();
  answering->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!answering->wake) return fail(where + std::strerror(errno));
  TRY_STATUS(set_nonblocking(listener.get(), true));
  for (const int fd : {listener.get(), answering->wake.get()}) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = fd;
    if (::epoll_ctl(events.get(), EPOLL_CTL_ADD, fd, &watch) != 0) return fail(where + std::strerror(errno));
  }
  auto loop = std::make_shared<Loop>(std::move(listener), std::move(events), limits, std::move(size),
                                     std::move(handler), std::move(quick), std::move(answering));
  auto thread = TRY(rt::spawn_thread(std::move(name), [loop] { loop->run(); }));
  thread.detach();
  return {};
}

Status send_reply(int connection, const Reply& reply) {
  Progress progress;
  std::string error;
  if (send_part(connection, reply, progress, true, error) == Sent::failed) return fail(error);
  return {};
}

void close_after_reply(int connection, bool more_may_come) {
  int pending = 0;
  if (!more_may_come && (::ioctl(connection, FIONREAD, &pending) != 0 || pending == 0)) return;
  ::shutdown(connection, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  std::array<char, 4096> sink;
  for (std::size_t drained = 0; drained < 1024 * 1024;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd watch{connection, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t got = ::recv(connection, sink.data(), sink.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return;
    drained += static_cast<std::size_t>(got);
  }
}

}  // namespace orvane::socket
