// The steps orvane-git runs: one request of the program's (gitsync/step_wire.h)
// answered with the functions of gitsync/ and the team's follower job.
#pragma once

#include "gitsync/step_wire.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::git_helper {

// The answer's value. Error: the step's own, or "unknown step {step}".
Result<ordered_json> run_step(const gitsync::wire::Request& request);

}  // namespace orvane::git_helper
