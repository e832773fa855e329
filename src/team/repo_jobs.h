// The repository jobs of team mode that bring the activity folder in line
// with the team: the follower's sync (and, with orders, the revert). Plain
// functions over the folder's repository; the team loop runs them on the
// blocking pool and awaits them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "gitsync/gitsync.h"
#include "util/result.h"

namespace orvane::team {

// The repository arguments every job of a loop gets.
struct GitArgs {
  std::filesystem::path folder{};
  std::string url{};                  // the team repository; empty when unusable
  std::vector<std::string> headers{};  // "Cookie: …" when the class site has a cookie
  gitsync::Author author{};
};

// The follower's job: move to another team repository when origin changed,
// open, mark the role "follower", fetch main, then write the starter into a
// folder just moved to an empty team repository, or reset the folder to the
// team's main (keeping what it would lose as a backup). Answers head and
// the backup. Errors: those of gitsync, "starter: {cause}".
Result<gitsync::Saved> follower_job(const GitArgs& args, const std::string& title);

}  // namespace orvane::team

namespace orvane::team {

// A revert's commit id: up to 40 hexadecimal digits of either case, zeros
// filled in. Error: "revert: bad commit id {sha}".
Result<git_oid> parse_revert_id(const std::string& sha);

// The revert job: undoes the plain commit `sha` (up to 40 hex digits, zeros
// filled in) on main with a new commit of `message`, checks it out and
// pushes. Errors: "revert: bad commit id {sha}", "되돌리려는 커밋이 이 폴더의
// 기록에 없어요", "revert: no commits yet", "revert: only a plain commit can be
// undone", "되돌리려는 변경이 그 뒤의 변경과 겹쳐서 자동으로 되돌릴 수 없어요",
// "되돌릴 것이 없어요 (이미 되돌려졌어요)", "revert: {cause}", and those of the
// signature and the push.
Result<gitsync::Saved> revert_job(const GitArgs& args, const std::string& sha, const std::string& message);

// The save job of a finished order: open, then commit everything and push.
Result<gitsync::Saved> save_job(const GitArgs& args, const std::string& message);

// The discard job: what returning to main would lose kept as a backup of
// `message`, added files removed, the folder checked out and reset to main.
// A folder without main is left alone. Errors: "open: {cause}", "discard:
// {cause}", and those of backup_as and remove_added.
Result<gitsync::Saved> discard_job(const std::filesystem::path& folder, const std::string& message);

}  // namespace orvane::team
