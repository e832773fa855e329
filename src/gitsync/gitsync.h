// The activity folder's git repository: opening it in the application's
// layout, staging and saving with the change fingerprint, pushing to and
// fetching from the team remote, resets, backups, the leader's takeover and
// the jobs of team orders (save, discard, revert).
//
// Every operation is synchronous, works on a handle or a folder the caller
// gives and keeps no state between calls; team mode runs them on the blocking
// pool. Failures are texts "{context}: {cause}" (see owners.h).
#pragma once

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitsync/owners.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

// Commit ids compare by value (git_oid is libgit2's plain C record).
inline bool operator==(const git_oid& a, const git_oid& b) { return orvane::gitsync::git().oid_equal(&a, &b) != 0; }

namespace orvane::gitsync {

inline constexpr std::string_view main_branch = "refs/heads/main";
inline constexpr std::string_view origin_main = "refs/remotes/origin/main";
inline constexpr std::string_view backup_prefix = "refs/orvane/backup/";
inline constexpr std::string_view role_file = "orvane-role";
inline constexpr std::string_view nested_folder = "orvane-nested";
inline constexpr std::string_view exclude_marker = "# orvane";
// The cause when `.git` is not the activity folder's own real folder (a
// "gitdir:" file, a link, a git folder whose parts or work tree lie elsewhere).
inline constexpr std::string_view not_own_git_folder =
    ".git is not a folder of this activity's own (a file or a link pointing elsewhere); it is not used";
// A regular file larger than this is never staged, fingerprinted, counted as
// a loss or deleted by the clean-up of untracked files.
inline constexpr std::uint64_t size_limit = 52'428'800;
inline constexpr std::string_view fallback_name = "Orvane";
inline constexpr std::string_view fallback_email = "orvane@localhost";

// The twelve ignore lines, each ending in a line feed.
inline constexpr std::string_view ignore_text =
    ".venv/\nvenv/\nnode_modules/\n__pycache__/\ndist/\nbuild/\n.next/\n.cache/\n*.log\n.data/\n.orvane/\n.env*\n";

// The folders the nested-repository walk never enters (at any depth).
inline constexpr std::string_view skipped_folders[] = {
    ".venv", "venv", "node_modules", "__pycache__", "dist", "build", ".next", ".cache", ".data", ".orvane"};

struct Author {
  std::string name{};
  std::string email{};
};

// 40 lowercase hexadecimal digits, written without the library (the program
// formats the helper's answers without ever loading it).
std::string to_hex(const git_oid& id);

// A hash of an object id for unordered containers: its first bytes, already
// uniformly spread.
struct IdHash {
  std::size_t operator()(const git_oid& id) const {
    std::size_t value;
    std::memcpy(&value, id.id, sizeof value);
    return value;
  }
};

// ---- Opening and the small accessors ----------------------------------------

// Opens exactly `folder`'s repository (no search upwards) when `.git` is a
// real folder inside it, creating it when there is none; any other `.git`
// fails "init: {not_own_git_folder}" with nothing outside touched. Then
// brings HEAD (symbolic to the unborn or existing main), remote origin (at
// `url`), `.gitignore` (written only when no entry of that name exists, not
// even a dangling link) and the exclude block (never written through a link)
// into the layout. Contexts: "init", "HEAD", "origin", ".gitignore", "info/exclude".
Result<Repository> open(const std::filesystem::path& folder, std::string_view url);

// Opens exactly `folder`'s repository without creating one, only when `.git`
// is a real folder inside it; error "{context}: …" ("{context}:
// {not_own_git_folder}" for a `.git` file or link).
Result<Repository> open_existing(const std::filesystem::path& folder, std::string_view context);

// What main resolves to; nullopt when unborn or unresolvable.
std::optional<git_oid> head(git_repository* repository);

// The folder's main as 40 hex digits; nullopt without a repository or main.
std::optional<std::string> folder_head(const std::filesystem::path& folder);

// The role file's text, trimmed; nullopt when it cannot be read.
std::optional<std::string> last_role(git_repository* repository);

// Writes the role file (the role alone) unless it already says exactly
// that. Error: "role: {strerror}".
Status set_role(git_repository* repository, std::string_view role);

// The commit identity stamped now; a blank name or e-mail falls back to
// "Orvane" and the placeholder address. Error: "signature: {cause}".
Result<Signature> signature(const Author& author);

// ---- Staging and saving -----------------------------------------------------

// How save_in treats the changes it measures.
struct SaveMode {
  enum class Kind { now, if_unchanged, never };
  Kind kind = Kind::now;
  std::uint64_t fingerprint = 0;  // for if_unchanged
  static SaveMode now() { return {Kind::now, 0}; }
  static SaveMode if_unchanged(std::uint64_t fingerprint) { return {Kind::if_unchanged, fingerprint}; }
  static SaveMode never() { return {Kind::never, 0}; }
};

struct Saved {
  std::optional<std::uint64_t> pending{};  // measured, not committed
  std::vector<std::string> too_large{};    // changed files over the size limit
  std::optional<git_oid> commit{};         // made by this call
  std::optional<git_oid> head{};           // main at the end
  std::optional<git_oid> backup{};         // made before a reset (takeover only)
  std::vector<std::string> plain_links{};  // links of a checked-out team tree that lead out, made plain files
};

// Moves nested repositories into the git folder, then adds and updates every
// path except regular files over the size limit, and writes the index; then
// stores again each blob of the index that cannot be read back
// (restore_unreadable_blobs, its errors worded with `context`). Every tree
// the program records of the work tree, a save's or a backup's, is written
// from this index. Errors: "no working tree", "nested repo: …", "nested repo
// {path}: …", "index: …", "stage: …", "{context}: …".
Result<Index> stage_all(git_repository* repository, std::string_view context);

// Stages, then commits on main when the tree differs from main's; nullopt
// when it does not. Errors: those of stage_all, "commit: …", "signature: …".
Result<std::optional<git_oid>> commit_all(git_repository* repository, const Author& author,
                                          std::string_view message);

// The status list with the options every measurement here uses (untracked
// files recursed, no ignored files, no submodules, no renames).
Result<StatusList> status_list(git_repository* repository);

// Measures, commits per `mode`, and pushes main to `url` when origin/main
// lacks it.
Result<Saved> save_in(git_repository* repository, std::string_view url, const std::vector<std::string>& headers,
                      const Author& author, std::string_view message, SaveMode mode);

// ---- The team remote --------------------------------------------------------
// Both connect to `url` exactly as given, whatever the repository's settings
// say of origin or of rewriting URLs, and send `headers` to that host alone.

// Pushes main to the team remote at `url` (not forced). A refusal reported by
// the server: "push: refused ({message})"; afterwards origin/main equals main.
Status push(git_repository* repository, std::string_view url, const std::vector<std::string>& headers);

// Fetches main of the team remote at `url` into origin/main (pruning it when
// the remote has no main); answers origin/main afterwards.
Result<std::optional<git_oid>> fetch(git_repository* repository, std::string_view url,
                                     const std::vector<std::string>& headers);

struct Reset {
  std::optional<git_oid> backup{};        // nullopt when nothing would be lost
  std::vector<std::string> plain_links{};  // links of the commit checked out as plain files
};

// Makes main, index and work tree equal to commit `id`, after keeping what
// would be lost as a backup. A link of the commit that leads out of the
// folder (outside_links) is never made: the work tree holds a plain file
// with the link's text there, and its path is answered. Ignored files and
// untracked files over the size limit stay.
Result<Reset> reset_to(git_repository* repository, const git_oid& id);

// Forced checkout of a team tree: the work tree becomes `tree`, except that
// each of its links that leads out of the folder (outside_links) is a plain
// file holding the link's text; their paths are answered, and then the
// index is `tree` itself. Every checkout of a team's commit goes through
// here. Errors: "{context}: …", "links: …".
Result<std::vector<std::string>> check_out_team_tree(git_repository* repository, const git_tree* tree,
                                                     std::string_view context);

// The paths of `tree`'s links that, once checked out, would lead out of the
// work tree: an absolute target, ".." above the top, or a way through
// another link of the tree that does; also a link whose text no link could
// hold. Errors: "links: …".
Result<std::vector<std::string>> outside_links(git_repository* repository, const git_tree* tree);

// `tree` with each of `links` (paths of link entries) made a plain file
// holding the link's text. Errors: "links: …".
Result<Tree> with_plain_files(git_repository* repository, const git_tree* tree,
                              const std::vector<std::string>& links);

// Deletes untracked regular files within the size limit and the folders they
// leave empty (never the work tree). Links and larger files stay.
// Errors: "no working tree", "status: …", "discard: {strerror}".
Status remove_added(git_repository* repository);

// Moves the folder to another team repository: the staged content kept as a
// parentless backup (its blobs checked as a save's are, stage_all), the tracked files removed, main, origin/main and the
// role file gone, origin at `url`. False when there is nothing to move (no
// repository, no origin, origin already at `url`). A URL the remote cannot
// take fails with "remote: …" before anything is touched.
Result<bool> retarget(const std::filesystem::path& folder, std::string_view url);

// True when `descendant` equals `ancestor` or descends from it; any failure
// counts as false.
bool contains_commit(const git_oid& ancestor, git_repository* repository, const git_oid& descendant);

// The leader's takeover: retarget, open, record the role, fetch, then keep
// its own newer main (a leader before whose main contains the remote's) or
// reset to the remote's main, or seed an empty remote; then save Now.
Result<Saved> become_leader(const std::filesystem::path& folder, std::string_view url,
                            const std::vector<std::string>& headers, const Author& author, std::string_view title);

// The inputs of the lead pass's repository job.
struct LeaderStep {
  std::filesystem::path folder{};
  std::string url{};
  std::vector<std::string> headers{};
  Author author{};
  std::string title{};
  SaveMode mode{};
  bool takeover = false;
};

// With the takeover flag: become_leader; otherwise open and save_in with
// "Save changes" and the step's mode.
Result<Saved> leader_step(const LeaderStep& step);

// ---- Team orders ------------------------------------------------------------

// A folder and its team remote, as the team loop hands them to a job.
struct TeamRemote {
  std::filesystem::path folder{};
  std::string url{};                   // the team repository; empty when unusable
  std::vector<std::string> headers{};  // "Cookie: …" when the class site has a cookie
  Author author{};
};

// The save of a finished order: open, then commit everything and push.
Result<Saved> save_order(const TeamRemote& remote, const std::string& message);

// Puts a failed or stopped order's work aside: what returning to main would
// lose kept as a backup of `message`, added files removed, the folder
// checked out (check_out_team_tree; its plain links answered) and reset to
// main. A folder without main is left alone.
// Errors: "open: {cause}", "discard: {cause}", and those of backup_as and
// remove_added.
Result<Saved> discard_work(const std::filesystem::path& folder, const std::string& message);

// A revert's commit id: up to 40 hexadecimal digits of either case, zeros
// filled in. Error: "revert: bad commit id {sha}".
Result<git_oid> parse_revert_id(const std::string& sha);

// Undoes the plain commit `sha` (up to 40 hex digits, zeros filled in) on
// main with a new commit of `message`, checks it out (check_out_team_tree;
// its plain links answered; the commit keeps the links) and pushes. Errors:
// "revert: bad commit id {sha}", "되돌리려는 커밋이 이 폴더의 기록에 없어요",
// "revert: no commits yet", "revert: only a plain commit can be undone",
// "되돌리려는 변경이 그 뒤의 변경과 겹쳐서 자동으로 되돌릴 수 없어요",
// "되돌릴 것이 없어요 (이미 되돌려졌어요)", "revert: {cause}", and those of
// the signature and the push.
Result<Saved> revert_commit(const TeamRemote& remote, const std::string& sha, const std::string& message);

// ---- Backups ----------------------------------------------------------------

// Keeps what moving the folder to `target` would lose: a backup commit of the
// staged work tree (parent main), or main itself when only its commits would
// be lost; nullopt when nothing would be. Every blob the backup names can be
// read back: one that cannot is stored again from its file first
// (restore_unreadable_blobs), or the backup fails before any file is
// touched. Errors: "backup: …", "status: …", "no working tree" and those of
// stage_all and signature.
Result<std::optional<git_oid>> backup_as(git_repository* repository, const git_oid& target, std::string_view message);

// Creates refs/orvane/backup/{ms, 13 digits} at `id` and prunes the oldest
// so that 20 remain. Error: "backup: …".
Status record_backup(git_repository* repository, const git_oid& id);

// One listed backup, as the page sees it.
struct Backup {
  std::string name{};          // after refs/orvane/backup/
  std::uint64_t at_ms = 0;     // the name as a number, else 0
  std::string message{};       // trimmed; empty when not UTF-8
  std::size_t files = 0;       // files differing from the first parent (or an empty tree)
};

// {"name","atMs","message","files"} in that order.
ordered_json to_json(const Backup& backup);
// An array of to_json(backup), in the list's order.
ordered_json to_json(const std::vector<Backup>& backups);

// The folder's backups, newest first (stable for equal times). Errors:
// "작업 폴더가 아니에요", "open: …", "backups: …".
Result<std::vector<Backup>> list_backups(const std::filesystem::path& folder);

// The folder a backup is exported to: `backups` beside the workspace, then
// the activity id, then the name.
std::filesystem::path export_folder(std::string_view activity_id, std::string_view name);

// The folder every export goes below: `backups` beside the workspace (the
// one the repository helper may write besides the activity folder).
std::filesystem::path backups_folder();

// Whether a backup's tree path may be written below the export folder: no
// empty, "." or ".." component and no leading "/" (a tree from the team
// remote may hold any of them).
bool export_path_allowed(std::string_view path);

// Writes the files a backup added or changed into export_folder(…) and
// answers that folder. Paths that would leave the folder are passed over and
// no link at a file's name is followed. Errors: "작업 폴더가 아니에요",
// "bad backup name", "open: …", "그 백업이 없어요", "export: …",
// "이 백업에는 남길 파일이 없어요".
Result<std::filesystem::path> export_backup(const std::filesystem::path& folder, std::string_view activity_id,
                                            std::string_view name);

// The body of the command team_backup_export: export_backup, then the folder
// opened with the system's file manager (the files are written; one that does
// not open changes nothing); answers the folder's display text.
Result<ordered_json> team_backup_export(const shell::App& app, const std::filesystem::path& folder,
                                        std::string_view activity_id, std::string_view name);

}  // namespace orvane::gitsync
