// The activity folder's git repository: opening it in the application's
// layout, staging and saving with the change fingerprint, pushing to and
// fetching from the team remote, resets, backups and the leader's takeover.
//
// Every operation is synchronous, works on a handle or a folder the caller
// gives and keeps no state between calls; team mode runs them on the blocking
// pool. Failures are texts "{context}: {cause}" (see owners.h).
#pragma once

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitsync/owners.h"
#include "util/result.h"

// Commit ids compare by value (git_oid is libgit2's plain C record).
inline bool operator==(const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; }

namespace orvane::gitsync {

inline constexpr std::string_view main_branch = "refs/heads/main";
inline constexpr std::string_view origin_main = "refs/remotes/origin/main";
inline constexpr std::string_view backup_prefix = "refs/orvane/backup/";
inline constexpr std::string_view role_file = "orvane-role";
inline constexpr std::string_view nested_folder = "orvane-nested";
inline constexpr std::string_view exclude_marker = "# orvane";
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

// 40 lowercase hexadecimal digits.
std::string to_hex(const git_oid& id);

// ---- Opening and the small accessors ----------------------------------------

// Opens exactly `folder`'s repository (no search upwards), creating it when
// there is none, and brings HEAD (symbolic to the unborn or existing main),
// remote origin (at `url`), `.gitignore` (written only when no entry of that
// name exists, not even a dangling link) and the exclude block into the
// layout. Contexts: "init", "HEAD", "origin", ".gitignore", "info/exclude".
Result<Repository> open(const std::filesystem::path& folder, std::string_view url);

// Opens exactly `folder`'s repository without creating one; error "{context}: …".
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
};

// Moves nested repositories into the git folder, then adds and updates every
// path except regular files over the size limit, and writes the index.
// Errors: "no working tree", "nested repo: …", "nested repo {path}: …",
// "index: …", "stage: …".
Result<Index> stage_all(git_repository* repository);

// Stages, then commits on main when the tree differs from main's; nullopt
// when it does not. Errors: those of stage_all, "commit: …", "signature: …".
Result<std::optional<git_oid>> commit_all(git_repository* repository, const Author& author,
                                          std::string_view message);

// The status list with the options every measurement here uses (untracked
// files recursed, no ignored files, no submodules, no renames).
Result<StatusList> status_list(git_repository* repository);

// Measures, commits per `mode`, and pushes main when origin/main lacks it.
Result<Saved> save_in(git_repository* repository, const std::vector<std::string>& headers,
                      const Author& author, std::string_view message, SaveMode mode);

// ---- The team remote --------------------------------------------------------

// Pushes main to origin (not forced). A refusal reported by the server:
// "push: refused ({message})"; afterwards origin/main equals main.
Status push(git_repository* repository, const std::vector<std::string>& headers);

// Fetches origin's main into origin/main (pruning it when the remote has no
// main); answers origin/main afterwards.
Result<std::optional<git_oid>> fetch(git_repository* repository, const std::vector<std::string>& headers);

}  // namespace orvane::gitsync
