// A lock rule the compiler checks: a mutex and a scoped lock that clang's
// thread-safety analysis (-Wthread-safety) understands, and the attributes
// that say which mutex guards a field and which one a function takes or needs.
// A state object declares its fields GUARDED_BY their mutex, so a read or
// write without the lock is a compile error in the clang check (ctest -L
// threads); under GCC the attributes expand to nothing and the types are
// plain std::mutex wrappers.
#pragma once

#include <mutex>
#include <utility>

#if defined(__clang__)
#define ORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORVANE_THREAD_ATTRIBUTE(x)
#endif

// The type is a lock (the analysis calls it a capability).
#define CAPABILITY(x) ORVANE_THREAD_ATTRIBUTE(capability(x))
// The type takes a lock in its constructor and releases it in its destructor.
#define SCOPED_CAPABILITY ORVANE_THREAD_ATTRIBUTE(scoped_lockable)
// The field is read and written only with the lock held.
#define GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(guarded_by(x))
// What the pointer points to is read and written only with the lock held.
#define PT_GUARDED_BY(x) ORVANE_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The caller must hold the lock.
#define REQUIRES(...) ORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it).
#define EXCLUDES(...) ORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function takes the lock and returns holding it.
#define ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function releases a lock the caller held.
#define RELEASE(...) ORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function takes the lock only when it answers the first argument.
#define TRY_ACQUIRE(...) ORVANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The function answers a reference to the lock named.
#define RETURN_CAPABILITY(x) ORVANE_THREAD_ATTRIBUTE(lock_returned(x))

namespace orvane {

// std::mutex as a capability. Held through a MutexLock; `lock` and `unlock`
// are there for the lock type and for the rare hand-over that a scope cannot
// express.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope, as std::lock_guard does.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// One value under its own lock: `get` answers a copy, `set` replaces it, each
// holding the lock for that step only.
template <typename T>
class Guarded {
 public:
  T get() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return value_;
  }
  void set(T value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable Mutex mutex_;
  T value_ GUARDED_BY(mutex_){};
};

}  // namespace orvane
