#include "util/request_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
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

class Loop {
 public:
  Loop(Fd listener, Fd events, RequestLimits limits, RequestSize size, RequestHandler handler,
       std::shared_ptr<Answering> answering)
      : listener_(std::move(listener)),
        events_(std::move(events)),
        limits_(limits),
        size_(std::move(size)),
        handler_(std::move(handler)),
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
  // -1 (no limit) when none is being read.
  int wait_ms() const {
    if (order_.empty()) return -1;
    const auto left = reading_.at(order_.front()).last_read + limits_.silence - Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60'000));
  }

  void accept_all() {
    while (true) {
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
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
      rt::spawn_detached([handler = handler_, answering = answering_, next = std::move(next)]() mutable {
        struct Ended {
          Answering& answering;
          ~Ended() {
            answering.running.fetch_sub(1);
            if (!answering.wanted.exchange(false)) return;
            const std::uint64_t one = 1;
            (void)!::write(answering.wake.get(), &one, sizeof one);
          }
        } ended{*answering};
        handler(std::move(next.connection), std::move(next.received));
      });
    }
  }

  Fd listener_;
  Fd events_;
  RequestLimits limits_;
  RequestSize size_;
  RequestHandler handler_;
  std::shared_ptr<Answering> answering_;
  std::vector<char> piece_;
  std::string first_bytes_;  // what read_at_once read of a request not yet whole
  std::unordered_map<int, Reading> reading_;
  std::list<int> order_;  // descriptors being read, least recently active first
  std::size_t buffered_ = 0;
  std::deque<Ready> waiting_;
};

}  // namespace

Status serve_requests(Fd listener, std::string name, RequestLimits limits, RequestSize size,
                      RequestHandler handler) {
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
                                     std::move(handler), std::move(answering));
  auto thread = TRY(rt::spawn_thread(std::move(name), [loop] { loop->run(); }));
  thread.detach();
  return {};
}

}  // namespace orvane::socket
