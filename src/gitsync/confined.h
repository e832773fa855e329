// The repository steps as the program runs them: in the helper program
// orvane-git, beside the program, one per activity folder answering that
// folder's steps in turn (a step waits while another of its folder runs),
// started at the folder's first step and retired after an idle minute (it
// also ends by itself then), or when it was stopped, ended or answered
// something malformed: the next step starts a fresh one. A backup's export,
// which also writes the backups folder, has a helper of its own for that
// step alone. The helper confines itself once, at its start, to the
// activity folder (Landlock: the folder writable, the system and the
// student's git settings readable, nothing else) and bounds its memory before
// libgit2 opens anything. Where Landlock cannot confine it (none, or ABI 1,
// which refuses every move of a file between folders, as libgit2 makes for
// each object) it runs in a sandbox of its own instead (runtime/sandbox.h:
// the same folders, seen through bwrap's mount namespace) where bwrap can make
// one, else unconfined. libgit2 opens by path: a `.git`, a work-tree folder
// or an ignore file that a command of the student's swaps for a link or a pipe
// while a step runs then leads nowhere the helper may go, and a step that
// waits on a pipe is stopped once it is seen waiting there. The answers are
// the records of gitsync.h. Each call blocks: the blocking pool's, never the
// main thread's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitsync/gitsync.h"
#include "gitsync/step_wire.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/process.h"
#include "util/result.h"

namespace orvane::gitsync::confined {

// How long one step may take before the helper is stopped.
inline constexpr std::chrono::milliseconds kStepTime{std::chrono::seconds(wire::kStepSeconds)};

// The helper program beside the running one.
std::filesystem::path helper_program();

// How the helper is started for `request`, a step named `step` in its
// errors: the one place its command line and environment are made (git's
// variables of the session left out, but for a GIT_CONFIG_GLOBAL, which the
// helper is given as the activity's copy of the settings it names,
// runtime::git_settings_folder, written here; wire::kParentVariable naming this
// process unless bwrap starts it, in a sandbox of its own where Landlock
// cannot confine it). Errors: "export: {reason}" when the backups folder
// cannot be made.
struct HelperCommand {
  process::Command command;
  bool in_sandbox = false;
};
Result<HelperCommand> helper_command(const wire::Request& request, std::string_view step);

// How many helpers this process has started so far (a step on a folder
// whose helper lives starts none).
std::uint64_t helper_starts();

// Ends the helpers of the steps running now (each such step then answers
// "{step}: stopped as the program ends", after removing what its helper
// left), waits at most `limit` until no step runs, then retires the helpers
// between steps. For the program's end (a step started after it runs as
// usual, and its helper ends with the program); blocks.
void stop_all(std::chrono::milliseconds limit);

// Runs one request in the folder's helper; answers its value. A helper that
// ended idle just as the request came, without reading it, gives way to a
// fresh one once. Errors: the step's own,
// "{step}: took longer than {n} s and was stopped", "{step}: waited on a pipe
// and was stopped", "{step}: the repository helper ended by signal {n}",
// "{step}: the repository helper failed: …", "{step}: stopped as the program
// ends", "repository helper: malformed answer".
// A helper seen waiting to open (or read) a named pipe at two looks a second
// apart is stopped then, not at its bound. A helper stopped or ended by a
// signal leaves no lock file it held open (read from its descriptors before
// it is ended; gitsync/helper_watch.h, inside.h's remove_held_locks: a lock
// the student's own git made, even while the step ran, stays), and when a
// name libgit2 opens is then a pipe, socket or device the error names it
// instead: "save: waited on {name}, a pipe; nothing was saved", "backup:
// waited on {name}, a pipe; no backup was made", else "{step}: waited on
// {name}, a pipe, and was stopped" ("a socket", "a device" for those).
Result<json> run(const wire::Request& request, std::chrono::milliseconds limit = kStepTime);
// run, for a step answering a save's record.
Result<Saved> run_saved(const wire::Request& request, std::chrono::milliseconds limit = kStepTime);

// The steps of gitsync.h, each in the helper.
Result<Saved> leader_step(const LeaderStep& step);
Result<Saved> save_order(const TeamRemote& remote, const std::string& message);
Result<Saved> discard_work(const std::filesystem::path& folder, const std::string& message);
Result<Saved> revert_commit(const TeamRemote& remote, const std::string& sha, const std::string& message);
// The folder's head from git's plain files (gitsync/inside.h, plain_head),
// the helper asked only when they do not tell it.
std::optional<std::string> folder_head(const std::filesystem::path& folder);
Result<std::vector<Backup>> list_backups(const std::filesystem::path& folder);
Result<std::filesystem::path> export_backup(const std::filesystem::path& folder, std::string_view activity_id,
                                            std::string_view name);
// export_backup, then the folder opened as gitsync::team_backup_export does.
Result<ordered_json> team_backup_export(const shell::App& app, const std::filesystem::path& folder,
                                        std::string_view activity_id, std::string_view name);

}  // namespace orvane::gitsync::confined
