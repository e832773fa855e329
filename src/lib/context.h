// The generated application context that start-up builds on its own thread
// and hands to the shell (see lib/config.h for its values).
#pragma once

#include "shell/records.h"

namespace orvane::run {

// The configuration, the embedded UI files and the window's command
// permissions. Never fails.
shell::AppContext inner();

}  // namespace orvane::run
