// The one place threads come from: the task pool, the blocking pool, named
// long-lived threads, the lasting thread that starts child processes,
// cancellable sleeps and a one-permit notifier.
//
// The runtime is process-wide and created on first use (a function-local
// object that is never destroyed, so workers blocked in I/O cannot hang the
// process at exit). Work is never lost silently: an exception escaping a task
// or thread is written to stderr ("orvane: task failed: ...") and, for
// spawned tasks, also handed to whoever calls Task::get().
//
// Our tasks are plain blocking functions (they wait on curl, child processes
// and locks), so both pools are elastic: a queued task gets an idle worker or
// a new one, and a task that blocks never holds back another. The blocking
// pool is for short file, repository and CPU work; it runs at most
// kBlockingLimit jobs at once and queues the rest. A worker that work handed
// over by the event loop's thread needs is started by the runtime's worker
// starter, never by that thread: a start waits for the process's memory map.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.h"

namespace orvane::rt {

inline constexpr std::size_t kBlockingLimit = 64;

// A cancellation flag shared by every copy of the token. Thread-safe.
class CancelToken {
 public:
  CancelToken();
  // Sets the flag and wakes every sleep_for/wait_for waiting on this token.
  void cancel() const;
  bool is_cancelled() const;

 private:
  friend bool sleep_for(std::chrono::milliseconds, const CancelToken&);
  struct State;
  std::shared_ptr<State> state_;
};

// Sleeps `duration`. Answers true when the whole time passed, false as soon as
// `token` is cancelled (at once when it already is).
bool sleep_for(std::chrono::milliseconds duration, const CancelToken& token);

// One-permit notifier: notify() stores a single permit (several notifies
// before a wait still store one) and wakes one waiter; a wait consumes it.
// Thread-safe; not copyable.
class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  // Waits until a permit is stored, then consumes it.
  void wait();
  // Answers true when a permit was consumed within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool permit_ = false;
};

// The result of spawned work. Move-only; get() may be called once.
template <typename T>
class Task {
 public:
  Task() = default;
  explicit Task(std::future<T> future) : future_(std::move(future)) {}

  bool valid() const { return future_.valid(); }
  bool ready() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  void wait() const { future_.wait(); }
  // True when the work finished within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const {
    return future_.wait_for(timeout) == std::future_status::ready;
  }
  // Waits and answers the value; rethrows the work's exception.
  T get() { return future_.get(); }

 private:
  std::future<T> future_;
};

namespace detail {
using Job = std::move_only_function<void()>;
enum class PoolKind { tasks, blocking };
void submit(PoolKind pool, Job job);
// Writes "orvane: {what} failed: {exception text}" to stderr.
void report_exception(std::string_view what, std::exception_ptr error) noexcept;

template <typename F>
auto submit_with_result(PoolKind pool, F&& function) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  std::promise<R> promise;
  Task<R> task(promise.get_future());
  submit(pool, [promise = std::move(promise), function = std::forward<F>(function), pool]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        function();
        promise.set_value();
      } else {
        promise.set_value(function());
      }
    } catch (...) {
      report_exception(pool == PoolKind::tasks ? "task" : "blocking task", std::current_exception());
      promise.set_exception(std::current_exception());
    }
  });
  return task;
}
}  // namespace detail

// Waits until no task or blocking job is queued or running (those they start
// included), at most `limit`. Answers false when work was still going on.
// For harnesses and tests that must not end while work they started runs.
bool wait_idle(std::chrono::milliseconds limit);

// Runs `function` as a task of the runtime. The handle may be dropped.
template <typename F>
auto spawn(F&& function) {
  return detail::submit_with_result(detail::PoolKind::tasks, std::forward<F>(function));
}

// Runs `function` as a task of the runtime with no handle, for work whose
// end nobody waits for: it skips the handle's one-time setting of the result
// (a wake system call per task). An exception it throws is reported as a
// task's is.
void spawn_detached(std::move_only_function<void()> function);

// Runs `function` on the blocking pool. The handle may be dropped.
template <typename F>
auto spawn_blocking(F&& function) {
  return detail::submit_with_result(detail::PoolKind::blocking, std::forward<F>(function));
}

// Runs `function` on the process's lasting thread, which lives until the
// process ends, and waits for it to return; at once when called on that
// thread. Child processes are started there: the kernel sends a parent-death
// signal (bwrap's --die-with-parent, orvane-confine's) when the *thread* that
// started the child ends, and pool workers end when idle, so a child started
// there dies with the process and never with the thread that asked for it.
// `function` must be short and must not wait on other work of the runtime.
// An exception it throws is rethrown here.
void on_lasting_thread(std::move_only_function<void()> function);

// A named long-lived thread (readers, supervisors, accept loops). Move-only;
// the destructor joins a thread that was neither joined nor detached.
class Thread {
 public:
  Thread() noexcept;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return state_ != nullptr; }
  // Waits for the thread to end. Requires: joinable().
  void join();
  // Lets the thread run on by itself.
  void detach();

  struct State;

 private:
  friend Result<Thread> spawn_thread(std::string, std::move_only_function<void()>, std::size_t);
  std::unique_ptr<State> state_;
};

// Starts a thread named `name` (the first 15 bytes are shown by the system)
// running `function`, with a stack of `stack_bytes` (0: the system default).
// Error: "start thread {name}: {strerror}". Keep the Thread or detach() it:
// dropping it joins, which waits for the thread to end.
[[nodiscard]] Result<Thread> spawn_thread(std::string name, std::move_only_function<void()> function,
                            std::size_t stack_bytes = 0);

}  // namespace orvane::rt
