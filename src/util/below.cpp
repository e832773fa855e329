#include "util/below.h"

#include <signal.h>

#include <cerrno>

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/fd.h"
#include "util/pidfd.h"
#include "util/proc.h"

namespace orvane::proc {
namespace {

// Each process's children: the kernel's lists where it keeps them, else
// read once from every process's parent.
class Children {
 public:
  Children() : listed_(lists_children()) {
    if (listed_) return;
    for (const pid_t pid : all_processes())
      if (const auto relations = relations_of(pid)) by_parent_[relations->parent].push_back(pid);
  }
  std::vector<pid_t> of(pid_t parent) const {
    if (listed_) return children_of(parent);
    const auto found = by_parent_.find(parent);
    return found == by_parent_.end() ? std::vector<pid_t>{} : found->second;
  }

 private:
  bool listed_;
  std::unordered_map<pid_t, std::vector<pid_t>> by_parent_;
};

// The stopped processes not yet killed, by their descriptors.
class Stopped {
 public:
  ~Stopped() { kill_all(); }
  void add(Fd process) {
    held_.push_back(std::move(process));
    if (held_.size() >= kMostHeld) kill_all();
  }
  void kill_all() {
    for (const Fd& process : held_) pidfd::send(process, SIGKILL);
    killed_ += held_.size();
    held_.clear();
  }
  std::size_t killed() const { return killed_ + held_.size(); }

 private:
  std::vector<Fd> held_;
  std::size_t killed_ = 0;
};

}  // namespace

std::size_t kill_below(pid_t top, std::chrono::steady_clock::time_point deadline) {
  const Children children;
  Stopped stopped;
  std::unordered_set<pid_t> visited;
  std::vector<std::pair<pid_t, pid_t>> waiting;  // a child and the parent it was listed under
  for (const pid_t child : children.of(top)) waiting.emplace_back(child, top);
  while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto [pid, parent] = waiting.back();
    waiting.pop_back();
    if (visited.contains(pid)) continue;
    Fd process = pidfd::open(pid);
    if (!process) {
      if (errno == EMFILE || errno == ENFILE) break;  // the rest in the next round
      continue;                                        // ended and reaped meanwhile
    }
    // Still the child of the parent it was listed under, which is stopped
    // (or is `top`, which reaps nothing while we look), or handed to `top`
    // since (its parent killed in an earlier batch): either way the
    // descriptor names the process listed, not a later one given its id.
    const auto relations = relations_of(pid);
    if (!relations || (relations->parent != parent && relations->parent != top)) continue;
    visited.insert(pid);
    // An ended process waits only to be reaped, and has no children left.
    if (ended(pid, *relations)) continue;
    if (!pidfd::send(process, SIGSTOP)) continue;
    for (const pid_t child : children.of(pid)) waiting.emplace_back(child, pid);
    stopped.add(std::move(process));
  }
  return stopped.killed();
}

}  // namespace orvane::proc
