#include "util/rt.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "util/main_thread.h"

namespace orvane::rt {
namespace detail {
namespace {

class Pool;
// Hands the start of one of `pool`'s workers to the worker starter; false
// when there is none.
bool start_elsewhere(Pool& pool);

// An elastic pool: a job goes to an idle worker, or to a new worker while
// fewer than `limit` exist (else it waits in the queue). Workers idle for
// kIdleTimeout end.
class Pool {
 public:
  explicit Pool(std::size_t limit) : limit_(limit) {}

  void submit(Job job) {
    std::unique_lock lock(mutex_);
    ++pending_;
    queue_.push_back(std::move(job));
    if (queue_.size() <= idle_) {
      // Woken after the lock is let go, so the worker does not wake only to
      // wait for it.
      lock.unlock();
      work_ready_.notify_one();
      return;
    }
    if (workers_ >= limit_) return;
    ++workers_;
    lock.unlock();
    if (on_main_thread() && start_elsewhere(*this)) return;
    start_worker();
  }

  // Starts one worker counted in `workers_` already.
  void start_worker() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (...) {
      // No thread could be started: an existing worker (if any) takes the job later.
      report_exception("starting a worker", std::current_exception());
      std::lock_guard relock(mutex_);
      --workers_;
    }
  }

 private:
  static constexpr auto kIdleTimeout = std::chrono::seconds(20);

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      const bool has_work = work_ready_.wait_for(lock, kIdleTimeout, [this] { return !queue_.empty(); });
      --idle_;
      if (!has_work) {
        --workers_;
        return;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        report_exception("task", std::current_exception());
      }
      job = nullptr;
      lock.lock();
      if (--pending_ == 0) all_done_.notify_all();
    }
  }

 public:
  // Waits until every job submitted so far (and every job those submit) has
  // ended, or until `deadline`; answers whether the pool went idle.
  bool wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return all_done_.wait_until(lock, deadline, [this] { return pending_ == 0; });
  }

 private:

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> queue_;
  std::condition_variable all_done_;
  std::size_t idle_ = 0;
  std::size_t workers_ = 0;
  std::size_t pending_ = 0;  // queued or running
};

// Tasks are expected to block (network, child processes), so their pool is
// bounded only as a guard against runaway spawning.
constexpr std::size_t kTaskWorkerLimit = 10000;

// Starting a thread maps its stack, which waits its turn for the process's
// memory map: while the window starts, with WebKit's threads and ours
// faulting pages in on a loaded machine, one start held the event loop's
// thread 130-180 ms. So the loop's thread never starts a worker itself: it
// hands the start to this thread, which does nothing else, and goes on.
class WorkerStarter {
 public:
  WorkerStarter() {
    try {
      std::thread([this] {
        pthread_setname_np(pthread_self(), "worker-starter");
        loop();
      }).detach();
      running_ = true;
    } catch (...) {
      report_exception("starting the worker starter", std::current_exception());
    }
  }

  // Answers false when there is no starter (the caller starts it then).
  bool start(Pool& pool) {
    if (!running_) return false;
    {
      std::lock_guard lock(mutex_);
      wanted_.push_back(&pool);
    }
    wanted_ready_.notify_one();
    return true;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wanted_ready_.wait(lock, [this] { return !wanted_.empty(); });
      Pool* pool = wanted_.front();
      wanted_.pop_front();
      lock.unlock();
      pool->start_worker();
      lock.lock();
    }
  }

  bool running_ = false;  // set once, before any start
  std::mutex mutex_;
  std::condition_variable wanted_ready_;
  std::deque<Pool*> wanted_;  // one entry per worker to start
};

struct Runtime {
  Pool tasks{kTaskWorkerLimit};
  Pool blocking{kBlockingLimit};
  WorkerStarter starter;
};

// Created on first use and never destroyed: detached workers may still be
// blocked in I/O when the process exits.
Runtime& runtime() {
  static Runtime& instance = *new Runtime();
  return instance;
}

bool start_elsewhere(Pool& pool) { return runtime().starter.start(pool); }

}  // namespace

void submit(PoolKind pool, Job job) {
  Runtime& shared = runtime();
  (pool == PoolKind::tasks ? shared.tasks : shared.blocking).submit(std::move(job));
}

}  // namespace detail

void spawn_detached(std::move_only_function<void()> function) {
  detail::submit(detail::PoolKind::tasks, std::move(function));
}

bool wait_idle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  detail::Runtime& shared = detail::runtime();
  // A blocking job may spawn a task and the reverse: go round until both
  // pools are idle at once.
  while (true) {
    const bool tasks_idle = shared.tasks.wait_idle(deadline);
    const bool blocking_idle = shared.blocking.wait_idle(deadline);
    if (!tasks_idle || !blocking_idle) return false;
    if (shared.tasks.wait_idle(std::chrono::steady_clock::now())) return true;
  }
}

namespace {

// The lasting thread: one thread, started on first use, that runs what it is
// handed one job at a time and never ends. Never destroyed, as the runtime.
class LastingThread {
 public:
  LastingThread() {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "lasting");
      id_ = std::this_thread::get_id();
      started_.set_value();
      loop();
    }).detach();
    started_.get_future().wait();
  }

  void run(std::move_only_function<void()> function) {
    if (std::this_thread::get_id() == id_) {
      function();
      return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([&function, &done] {
        try {
          function();
          done.set_value();
        } catch (...) {
          done.set_exception(std::current_exception());
        }
      });
    }
    work_ready_.notify_one();
    finished.get();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_ready_.wait(lock, [this] { return !queue_.empty(); });
      detail::Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::promise<void> started_;
  std::thread::id id_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<detail::Job> queue_;
};

LastingThread& lasting_thread() {
  static LastingThread& instance = *new LastingThread();
  return instance;
}

}  // namespace

void on_lasting_thread(std::move_only_function<void()> function) { lasting_thread().run(std::move(function)); }

namespace detail {

void report_exception(std::string_view what, std::exception_ptr error) noexcept {
  std::string detail = "unknown exception";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    detail = exception.what();
  } catch (...) {
  }
  std::fprintf(stderr, "orvane: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(), detail.c_str());
  std::fflush(stderr);
}

}  // namespace detail

struct CancelToken::State {
  std::mutex mutex;
  std::condition_variable woken;
  std::atomic<bool> cancelled{false};
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->woken.notify_all();
}

bool CancelToken::is_cancelled() const { return state_->cancelled.load(); }

bool sleep_for(std::chrono::milliseconds duration, const CancelToken& token) {
  std::unique_lock lock(token.state_->mutex);
  const bool cancelled = token.state_->woken.wait_for(lock, duration, [&] { return token.state_->cancelled.load(); });
  return !cancelled;
}

void Notify::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  wake_.notify_one();
}

void Notify::wait() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return permit_; });
  permit_ = false;
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!wake_.wait_for(lock, timeout, [this] { return permit_; })) return false;
  permit_ = false;
  return true;
}

struct Thread::State {
  pthread_t handle{};
};

namespace {

struct ThreadStart {
  std::string name;
  std::move_only_function<void()> function;
};

void* run_thread(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  try {
    start->function();
  } catch (...) {
    detail::report_exception("thread " + start->name, std::current_exception());
  }
  return nullptr;
}

}  // namespace

Thread::Thread() noexcept = default;

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) join();
}

void Thread::join() {
  pthread_join(state_->handle, nullptr);
  state_.reset();
}

void Thread::detach() {
  pthread_detach(state_->handle);
  state_.reset();
}

Result<Thread> spawn_thread(std::string name, std::move_only_function<void()> function, std::size_t stack_bytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_bytes > 0) {
    const int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (error != 0) {
      pthread_attr_destroy(&attributes);
      return fail("start thread " + name + ": " + std::strerror(error));
    }
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(function)});
  Thread thread;
  thread.state_ = std::make_unique<Thread::State>();
  const int error = pthread_create(&thread.state_->handle, &attributes, run_thread, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    thread.state_.reset();
    return fail("start thread " + name + ": " + std::strerror(error));
  }
  start.release();  // the thread owns it now
  return thread;
}

}  // namespace orvane::rt
