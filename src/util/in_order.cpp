#include "util/in_order.h"

#include <deque>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "util/mutex.h"
#include "util/rt.h"

namespace orvane::rt {
namespace {

using LaneJob = std::move_only_function<void()>;

// The lanes with work: a lane is in the map while one blocking job drains it.
class Lanes {
 public:
  // Queues the job; answers true when the lane had no drainer (the caller
  // starts one).
  bool push(const std::string& lane, LaneJob job) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto [queue, fresh] = lanes_.try_emplace(lane);
    queue->second.push_back(std::move(job));
    return fresh;
  }

  // The lane's next job, or nothing when it is empty (the lane is then
  // forgotten and the drainer ends).
  std::optional<LaneJob> next(const std::string& lane) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto queue = lanes_.find(lane);
    if (queue->second.empty()) {
      lanes_.erase(queue);
      return std::nullopt;
    }
    LaneJob job = std::move(queue->second.front());
    queue->second.pop_front();
    return job;
  }

 private:
  Mutex mutex_;
  std::unordered_map<std::string, std::deque<LaneJob>> lanes_ GUARDED_BY(mutex_);
};

// Process-wide, as the runtime is; never destroyed, so a drainer still
// running at exit finds it.
Lanes& lanes() {
  static Lanes& instance = *new Lanes();
  return instance;
}

void drain(const std::string& lane) {
  while (std::optional<LaneJob> job = lanes().next(lane)) {
    try {
      (*job)();
    } catch (...) {
      detail::report_exception("blocking task", std::current_exception());
    }
  }
}

}  // namespace

void spawn_blocking_in_order(std::string lane, std::move_only_function<void()> job) {
  if (!lanes().push(lane, std::move(job))) return;
  detail::submit(detail::PoolKind::blocking, [lane = std::move(lane)] { drain(lane); });
}

}  // namespace orvane::rt
