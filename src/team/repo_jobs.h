// The follower's repository job of team mode: it brings the activity folder
// in line with the team's main. The team loop runs it in the repository
// helper (follower_step) on the blocking pool and awaits it; the jobs of
// orders (save, discard, revert) are gitsync's.
#pragma once

#include <string>

#include "gitsync/gitsync.h"
#include "util/result.h"

namespace orvane::team {

// The follower's job: move to another team repository when origin changed,
// open, mark the role "follower", fetch main, then write the starter into a
// folder just moved to an empty team repository, or reset the folder to the
// team's main (keeping what it would lose as a backup). Answers head and
// the backup. Errors: those of gitsync, "starter: {cause}".
Result<gitsync::Saved> follower_job(const gitsync::TeamRemote& team, const std::string& title);

// follower_job, run in the repository helper (gitsync/confined.h).
Result<gitsync::Saved> follower_step(const gitsync::TeamRemote& team, const std::string& title);

}  // namespace orvane::team
