#include "confine/tree.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/proc.h"

namespace orvane::confine {
namespace {

using Clock = std::chrono::steady_clock;

// The processes below us as /proc shows them, looked at again and again.
// Whether a process is below us never changes while it lives (a process
// whose parent ends goes to us or to another subreaper below us; none
// outside can come below us), so each id is read once while it is listed;
// only an id that left the listing and came back is read again.
class Below {
 public:
  // Looks again: every process below us now, in no order.
  const std::vector<pid_t>& look() {
    const pid_t self = ::getpid();
    const std::vector<pid_t> listed = proc::all_processes();
    std::unordered_set<pid_t> present(listed.begin(), listed.end());
    std::erase_if(known_, [&](const auto& entry) { return !present.contains(entry.first); });
    Parents parents;  // of the ids new since the last look; nullopt: gone meanwhile
    for (const pid_t pid : listed) {
      if (known_.contains(pid)) continue;
      const auto relations = proc::relations_of(pid);
      parents[pid] = relations ? std::optional<pid_t>(relations->parent) : std::nullopt;
    }
    for (const auto& [pid, parent] : parents) classify(pid, self, parents, 0);
    found_.clear();
    for (const auto& [pid, below] : known_)
      if (below) found_.push_back(pid);
    return found_;
  }

 private:
  using Parents = std::unordered_map<pid_t, std::optional<pid_t>>;
  enum class Place { below, outside, unknown };

  // Where `pid` is. A line of parents that reaches a process gone meanwhile
  // is unknown and looked at again next time (its children have been
  // handed to us or to a subreaper by then), never taken as outside.
  Place classify(pid_t pid, pid_t self, const Parents& parents, int depth) {
    if (const auto known = known_.find(pid); known != known_.end()) return known->second ? Place::below : Place::outside;
    const auto parent = parents.find(pid);
    if (parent == parents.end() || !parent->second) return Place::unknown;
    Place place = Place::outside;  // the first process, the kernel's, or a loop
    if (*parent->second == self) place = Place::below;
    else if (*parent->second > 0 && depth < 100'000) place = classify(*parent->second, self, parents, depth + 1);
    if (place != Place::unknown) known_[pid] = place == Place::below;
    return place;
  }

  std::unordered_map<pid_t, bool> known_;  // id → whether it is below us
  std::vector<pid_t> found_;
};

// Reaps every child that has ended. False when we have no child left at
// all, so nothing is below us.
bool reap_ended() {
  while (true) {
    const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
    if (ended > 0) continue;
    if (ended < 0 && errno == EINTR) continue;
    return !(ended < 0 && errno == ECHILD);
  }
}

}  // namespace

void end_tree(const OwnCgroup* cgroup) {
  const auto deadline = Clock::now() + kTreeEndBound;
  if (cgroup != nullptr) cgroup->end_all(deadline);
  // Nothing below us at all (the usual end): no need to look at /proc.
  if (!reap_ended()) return;
  Below below;
  while (Clock::now() < deadline) {
    if (!reap_ended()) return;
    const std::vector<pid_t>& found = below.look();
    // Children that /proc does not show cannot be ended from here.
    if (found.empty()) return;
    // All stopped before any is killed: none forks while the others are
    // signalled (a fork under way when the stop arrives is undone), and
    // none is left stopped. Whatever one forked before its stop is found in
    // the next round, handed to us once its parent is gone.
    for (const pid_t pid : found) ::kill(pid, SIGSTOP);
    for (const pid_t pid : found) ::kill(pid, SIGKILL);
    // A moment for the killed to end, without a wait that could outlast
    // the bound (a process in an uninterruptible wait ends only after it).
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace orvane::confine
