#include "confine/tree.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/proc.h"

namespace orvane::confine {
namespace {

using Clock = std::chrono::steady_clock;

// What /proc/<pid>/stat says of a process: its parent, and when it started
// (which tells it from a later process given the same id).
struct Seen {
  pid_t parent = 0;
  unsigned long long started = 0;
};

std::optional<Seen> seen(pid_t pid) {
  const auto text = proc::record(pid, "stat");
  if (!text) return std::nullopt;
  // The command's name, in parentheses, may hold anything: the fields
  // follow its last closing one ("… ) state parent … starttime …").
  const std::size_t end = text->rfind(')');
  if (end == std::string::npos || end + 2 > text->size()) return std::nullopt;
  std::istringstream fields(text->substr(end + 2));
  std::string skipped;
  Seen process;
  fields >> skipped >> process.parent;
  for (int field = 5; field < 22; ++field) fields >> skipped;
  fields >> process.started;
  if (!fields) return std::nullopt;
  return process;
}

// The processes below us as /proc shows them, looked at again and again.
// Whether a process is below us never changes while it lives (a process
// whose parent ends goes to us or to another subreaper below us; none
// outside can come below us), so a process is placed once; an id is read
// again only to tell whether it still names the same process (ids are
// reused, quickly on a busy computer): every round for those below us,
// which are signalled, every few rounds for the others.
class Below {
 public:
  // Looks again: every process below us now, in no order.
  const std::vector<pid_t>& look() {
    const pid_t self = ::getpid();
    const bool check_all = rounds_++ % 8 == 0;
    const std::vector<pid_t> listed = proc::all_processes();
    std::unordered_set<pid_t> present(listed.begin(), listed.end());
    std::erase_if(known_, [&](const auto& entry) { return !present.contains(entry.first); });
    Fresh fresh;  // the ids read in this look; nullopt: gone meanwhile
    for (const pid_t pid : listed) {
      const auto known = known_.find(pid);
      if (known != known_.end() && !known->second.below && !check_all) continue;
      const auto process = seen(pid);
      if (known != known_.end()) {
        if (process && process->started == known->second.started) continue;
        known_.erase(known);
      }
      fresh[pid] = process;
    }
    for (const auto& [pid, process] : fresh) place(pid, self, fresh, 0);
    found_.clear();
    for (const auto& [pid, known] : known_)
      if (known.below) found_.push_back(pid);
    return found_;
  }

 private:
  struct Known {
    bool below = false;
    unsigned long long started = 0;
  };
  using Fresh = std::unordered_map<pid_t, std::optional<Seen>>;
  enum class Place { below, outside, unknown };

  // Where `pid` is. A line of parents that reaches a process gone meanwhile
  // is unknown and looked at again next time (its children have been
  // handed to us or to a subreaper by then), never taken as outside.
  Place place(pid_t pid, pid_t self, const Fresh& fresh, int depth) {
    if (const auto known = known_.find(pid); known != known_.end())
      return known->second.below ? Place::below : Place::outside;
    const auto process = fresh.find(pid);
    if (process == fresh.end() || !process->second) return Place::unknown;
    const pid_t parent = process->second->parent;
    Place where = Place::outside;  // the first process, the kernel's, or a loop
    if (parent == self) where = Place::below;
    else if (parent > 0 && depth < 100'000) where = place(parent, self, fresh, depth + 1);
    if (where != Place::unknown) known_[pid] = Known{where == Place::below, process->second->started};
    return where;
  }

  std::unordered_map<pid_t, Known> known_;
  std::vector<pid_t> found_;
  unsigned rounds_ = 0;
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

// Stops every process below us, line by line of the kernel's lists of
// children: each is stopped before its own children are read, so it adds
// none to its list after the read but one whose fork was already under
// way, and that one, like the children of any that ends on the way, is
// handed to us once its parent is killed and found in the next round. Far
// quicker than reading every process's parent, so a process that forks and
// ends at once is caught within a few rounds, even on a busy computer.
std::vector<pid_t> stop_line_by_line(Clock::time_point deadline) {
  std::vector<pid_t> stopped;
  std::unordered_set<pid_t> visited;
  std::vector<pid_t> waiting = proc::children_of(::getpid());
  while (!waiting.empty() && Clock::now() < deadline) {
    const pid_t pid = waiting.back();
    waiting.pop_back();
    if (!visited.insert(pid).second) continue;
    ::kill(pid, SIGSTOP);
    stopped.push_back(pid);
    std::ranges::copy(proc::children_of(pid), std::back_inserter(waiting));
  }
  return stopped;
}

}  // namespace

void end_tree(const OwnCgroup* cgroup, Clock::time_point deadline) {
  if (cgroup != nullptr) cgroup->end_all(deadline);
  // Nothing below us at all (the usual end): no need to look at /proc.
  if (!reap_ended()) return;
  const bool listed = proc::lists_children();
  Below below;
  while (Clock::now() < deadline) {
    // Whatever we found is gone once no child of ours is left.
    if (!reap_ended()) return;
    std::vector<pid_t> found;
    if (listed) {
      found = stop_line_by_line(deadline);
    } else {
      // All stopped before any is killed: none forks while the others are
      // signalled (a fork under way when the stop arrives is undone), and
      // none is left stopped. Whatever one forked before its stop is found
      // in the next round, handed to us once its parent is gone.
      found = below.look();
      for (const pid_t pid : found) ::kill(pid, SIGSTOP);
    }
    for (const pid_t pid : found) ::kill(pid, SIGKILL);
    // A moment for the killed to end, without a wait that could outlast
    // the bound (a process in an uninterruptible wait ends only after it).
    // Nothing found while a child is left: one that hopped to a new process
    // while we looked, found in the next round.
    std::this_thread::sleep_for(std::chrono::microseconds(found.empty() ? 100 : 500));
  }
}

}  // namespace orvane::confine
