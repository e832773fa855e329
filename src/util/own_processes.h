// The processes the program starts outside a student command carry an entry
// in their environment that no command's does (the student environment
// removes it): with the command's system-call mark, how the orphan sweep
// tells what a command left from a daemon of the program's own that runs
// under a filter of its own (a browser the system opener started).
#pragma once

#include <string>

namespace orvane::process {

inline constexpr const char* kProgramOwnVariable = "ORVANE_PROGRAM_OWN";

// "ORVANE_PROGRAM_OWN={our id}": the entry the program's own processes carry.
std::string own_entry();

// Puts own_entry() in this process's environment, where everything it starts
// inherits it. Once, at the start (take_orphans), before other threads read
// the environment.
void mark_own_environment();

}  // namespace orvane::process
