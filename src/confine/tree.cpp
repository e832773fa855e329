#include "confine/tree.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "util/below.h"

namespace orvane::confine {
namespace {

using Clock = std::chrono::steady_clock;

// How long one round past the deadline may take.
constexpr std::chrono::milliseconds kLeftRound{500};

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

void kill_tree(const OwnCgroup* cgroup, Clock::time_point deadline) {
  if (cgroup != nullptr) cgroup->kill_all(deadline);
  const pid_t self = ::getpid();
  const Clock::time_point last = std::max(deadline, Clock::now() + kLeftEndBound);
  // Whatever we found is gone once no child of ours is left: with nothing
  // below us at all (the usual end) /proc is never read.
  while (reap_ended() && Clock::now() < last) {
    // Past `deadline`, round by round.
    const std::size_t killed = proc::kill_below(self, std::max(deadline, Clock::now() + kLeftRound));
    // A moment for the killed to end, without a wait that could outlast
    // the bound (a process in an uninterruptible wait ends only after it).
    // Nothing found while a child is left: one that hopped to a new process
    // while we looked, found in the next round.
    std::this_thread::sleep_for(std::chrono::microseconds(killed == 0 ? 100 : 500));
  }
}

}  // namespace orvane::confine
