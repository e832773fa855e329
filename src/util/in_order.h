// Slow work that must keep the order it was handed over in: the file work of
// calls that answer on the main thread, where a later call must find an
// earlier one's change made. Each lane runs its jobs one at a time, oldest
// first, on util/rt's blocking pool; different lanes run side by side, and
// nothing here is held while a job runs.
#pragma once

#include <functional>
#include <string>

namespace orvane::rt {

// Runs `job` on the blocking pool once every job handed earlier to `lane`
// has run. Never waits: callable from the event loop's thread. An exception
// escaping the job is reported as a blocking job's is, and the lane goes on.
void spawn_blocking_in_order(std::string lane, std::move_only_function<void()> job);

}  // namespace orvane::rt
