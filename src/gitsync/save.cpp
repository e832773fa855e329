// Staging (nested repositories moved aside, the size filter), commits on
// main, and save_in with its change fingerprint.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "gitsync/gitsync.h"
#include "gitsync/inside.h"
#include "gitsync/loose_check.h"
#include "gitsync/plain_staging.h"
#include "util/siphash.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/walltime.h"

namespace orvane::gitsync {

namespace fs = std::filesystem;

namespace {

std::uint64_t now_millis() {
  const std::int64_t millis = walltime::unix_millis();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// Moves a nested repository's `.git` (in the open folder `holder`, at
// `location` below the work tree) into the git folder's `orvane-nested`,
// both reached by descriptor: a folder on the way swapped for a link never
// moves anything from or to outside the activity folder.
Status move_nested(const Folders& folders, const NestedGit& entry) {
  std::string location = utf8::decode_lossy(entry.relative);
  location = text::replace(text::replace(location, "/", "_"), "\\", "_");
  const std::string name = location + "-" + std::to_string(now_millis());
  const inside::Entered nested = inside::enter(*folders.git, std::string(nested_folder), true);
  if (!nested.folder) return fail(io_err("nested repo", nested.error));
  // Two locations can give one name ("a/b" and "a_b") within a millisecond;
  // a plain rename would let the second replace the first.
  if (::renameat2(entry.holder.get(), ".git", nested.folder->fd.get(), name.c_str(), RENAME_NOREPLACE) != 0)
    return fail(io_err("nested repo " + (folders.root.path / entry.relative / ".git").string(), errno));
  return {};
}

// What the size filter decided for the paths of one staging: adding and then
// updating the index both ask about every tracked path, and the file is
// looked at once.
struct SizeFilter {
  const fs::path& work_tree;
  std::unordered_map<std::string, int> decided;
};

// libgit2's per-path filter: 0 stages the path, 1 skips it.
int size_filter(const char* path, const char*, void* payload) {
  auto& filter = *static_cast<SizeFilter*>(payload);
  const auto [known, added] = filter.decided.try_emplace(path, 0);
  if (!added) return known->second;
  struct stat info;
  const fs::path full = filter.work_tree / path;
  if (::lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) > size_limit)
    known->second = 1;
  return known->second;
}

// What git_index_add_all does for the pathspec "*": every change between the
// index and the work tree, untracked files included, staged (or dropped when
// gone) unless the size filter skips it. The changes are taken from the diff
// directly: the library's own walk prepares each one as a patch first, which
// looks up the diff attributes of every path (a realpath and a stat of every
// .gitattributes above it) only to stage the path anyway. A regular file no
// filter can apply to is staged plainly (see plain_staging.h). `known`, when
// given, is a status list just taken of the same index and work tree, whose
// index-to-work-tree changes are that diff's: they are used instead of
// walking the work tree a second time. Answers whether every change was
// staged plainly.
std::expected<bool, int> add_changes(git_repository* repository, git_index* index, SizeFilter& filter,
                                     git_status_list* known) {
  std::vector<const git_diff_delta*> deltas;
  Diff diff;
  if (known != nullptr) {
    const std::size_t entries = git().status_list_entrycount(known);
    deltas.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const git_status_entry* entry = git().status_byindex(known, i);
      if (entry != nullptr && entry->index_to_workdir != nullptr) deltas.push_back(entry->index_to_workdir);
    }
  } else {
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    git_diff* raw = nullptr;
    if (const int error = git().diff_index_to_workdir(&raw, repository, index, &options); error != 0)
      return std::unexpected(error);
    diff.reset(raw);
    const std::size_t count = git().diff_num_deltas(diff.get());
    deltas.reserve(count);
    for (std::size_t i = 0; i < count; ++i) deltas.push_back(git().diff_get_delta(diff.get(), i));
  }
  std::optional<PlainStager> plain = PlainStager::for_save(repository, index);
  bool all_plain = plain.has_value();
  for (const git_diff_delta* delta : deltas) {
    // The kinds the library's walk passes over without these options.
    if (delta == nullptr || delta->status == GIT_DELTA_UNMODIFIED || delta->status == GIT_DELTA_IGNORED ||
        delta->status == GIT_DELTA_UNREADABLE)
      continue;
    const char* path = delta->old_file.path;
    const bool exists = (delta->new_file.flags & GIT_DIFF_FLAG_EXISTS) != 0;
    const bool regular =
        delta->new_file.mode == GIT_FILEMODE_BLOB || delta->new_file.mode == GIT_FILEMODE_BLOB_EXECUTABLE;
    if (plain && exists && regular && std::string_view(path) == delta->new_file.path) {
      const auto added = plain->add(path);
      if (!added) return std::unexpected(added.error());
      if (*added != PlainAdd::fallback) continue;
    }
    if (exists) all_plain = false;
    if (size_filter(path, path, &filter) > 0) continue;
    const int error = exists ? git().index_add_bypath(index, delta->new_file.path) : git().index_remove_bypath(index, path);
    if (error != 0) return std::unexpected(error);
  }
  return all_plain;
}

const char* entry_path(const git_status_entry* entry) {
  if (entry->head_to_index != nullptr) return entry->head_to_index->old_file.path;
  if (entry->index_to_workdir != nullptr) return entry->index_to_workdir->old_file.path;
  return nullptr;
}

struct Measured {
  bool changed = false;
  std::uint64_t fingerprint = 0;
  std::vector<std::string> too_large;
};

// The fingerprint of the folder's changes: paths, status flags, sizes and
// modification times of changed entries; file contents are never read.
Measured measure(git_status_list* list, const fs::path& work_tree) {
  Measured measured;
  SipHasher13 hasher;
  const std::size_t count = git().status_list_entrycount(list);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git().status_byindex(list, i);
    if (entry == nullptr || entry->status == GIT_STATUS_CURRENT || (entry->status & GIT_STATUS_IGNORED)) continue;
    const char* raw_path = entry_path(entry);
    if (raw_path == nullptr) continue;
    const std::string_view path = raw_path;
    if (!utf8::is_valid(path)) continue;
    struct stat info;
    const bool readable = ::lstat((work_tree / path).c_str(), &info) == 0;
    if (readable && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > size_limit) {
      measured.too_large.emplace_back(path);
      continue;
    }
    hasher.write(path);
    hasher.write_u8(0xFF);
    hasher.write_u32_le(static_cast<std::uint32_t>(entry->status));
    measured.changed = true;
    if (!readable) continue;
    hasher.write_u64_le(static_cast<std::uint64_t>(info.st_size));
    if (info.st_mtim.tv_sec >= 0) {
      hasher.write_u64_le(1);
      const unsigned __int128 nanos =
          static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u + static_cast<unsigned>(info.st_mtim.tv_nsec);
      hasher.write_u128_le(nanos);
    } else {
      hasher.write_u64_le(0);
    }
  }
  measured.fingerprint = hasher.finish();
  return measured;
}

}  // namespace

namespace {

// Whether the index holds a submodule entry: the status list leaves those
// out, where staging must see them.
bool has_gitlink(git_index* index) {
  const std::size_t count = git().index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git().index_get_byindex(index, i);
    if (entry != nullptr && entry->mode == GIT_FILEMODE_COMMIT) return true;
  }
  return false;
}

// stage_all, given the status list save_in just measured when there is one.
Result<Index> stage_changes(git_repository* repository, std::string_view context, git_status_list* known) {
  const char* work_tree_text = git().repository_workdir(repository);
  if (work_tree_text == nullptr) return fail("no working tree");
  const fs::path work_tree = fs::path(work_tree_text).lexically_normal();
  // The work tree path ends in "/": normalising keeps a trailing empty name.
  const fs::path root = work_tree.has_filename() ? work_tree : work_tree.parent_path();

  // The walk that finds nested repositories also checks the ignore and
  // attribute files libgit2 is about to read.
  TRY_STATUS(guard_configured_files(repository, "stage"));
  const Folders folders = TRY(open_folders(root, "stage"));
  if (!folders.git) return fail(io_err("nested repo", ENOENT));
  std::vector<NestedGit> nested;
  TRY_STATUS(guard_work_tree(folders, "stage", &nested));
  for (const NestedGit& entry : nested) TRY_STATUS(move_nested(folders, entry));

  git_index* raw = nullptr;
  if (git().repository_index(&raw, repository) != 0) return fail(err("index"));
  Index index(raw);
  char star[] = "*";
  char* patterns[] = {star};
  const git_strarray pathspec = {patterns, 1};
  SizeFilter filter{root, {}};
  // A nested repository moved aside just now changed what the list saw.
  if (!nested.empty() || has_gitlink(index.get())) known = nullptr;
  const auto all_plain = add_changes(repository, index.get(), filter, known);
  if (!all_plain) return fail(err("stage"));
  // Updating the tracked paths walks the work tree again and finds no change
  // the diff above did not already stage, except around what only the
  // library stages (links, nested repositories, filtered files): it runs
  // when one of those was met or plain staging was off.
  if (!*all_plain && git().index_update_all(index.get(), &pathspec, size_filter, &filter) != 0)
    return fail(err("stage"));
  if (git().index_write(index.get()) != 0) return fail(err("index"));
  // A tree written from the index names every blob of it, staged now or
  // long ago: one that cannot be read back is stored again first, so that
  // whatever the tree is recorded as (a save, a backup) can be restored.
  TRY_STATUS(restore_unreadable_blobs(repository, index.get(), context));
  return index;
}

Result<std::optional<git_oid>> commit_changes(git_repository* repository, const Author& author,
                                              std::string_view message, git_status_list* known) {
  Index index = TRY(stage_changes(repository, "save", known));
  git_oid tree_id;
  if (write_staged_tree(&tree_id, repository, index.get()) != 0) return fail(err("commit"));

  Commit parent;
  if (auto main = head(repository)) {
    git_commit* raw = nullptr;
    if (git().commit_lookup(&raw, repository, &*main) == 0) parent.reset(raw);
  }
  if (parent && git().oid_equal(git().commit_tree_id(parent.get()), &tree_id)) return std::optional<git_oid>();

  git_tree* raw_tree = nullptr;
  if (git().tree_lookup(&raw_tree, repository, &tree_id) != 0) return fail(err("commit"));
  Tree tree(raw_tree);
  Signature stamp = TRY(signature(author));
  if (has_nul(message)) return fail("commit: " + std::string(nul_byte_cause));
  const std::string message_text(message);
  const git_commit* parents[] = {parent.get()};
  git_oid id;
  if (git().commit_create(&id, repository, "HEAD", stamp.get(), stamp.get(), nullptr, message_text.c_str(), tree.get(),
                        parent ? 1 : 0, parents) != 0)
    return fail(err("commit"));
  return std::optional<git_oid>(id);
}

}  // namespace

Result<Index> stage_all(git_repository* repository, std::string_view context) {
  return stage_changes(repository, context, nullptr);
}

Result<std::optional<git_oid>> commit_all(git_repository* repository, const Author& author, std::string_view message) {
  return commit_changes(repository, author, message, nullptr);
}

Result<StatusList> status_list(git_repository* repository) {
  TRY_STATUS(guard_work_tree(repository, "status"));
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw = nullptr;
  if (git().status_list_new(&raw, repository, &options) != 0) return fail(err("status"));
  return StatusList(raw);
}

Result<Saved> save_in(git_repository* repository, std::string_view url, const std::vector<std::string>& headers,
                      const Author& author, std::string_view message, SaveMode mode) {
  const char* work_tree = git().repository_workdir(repository);
  if (work_tree == nullptr) return fail("no working tree");
  StatusList list = TRY(status_list(repository));
  Measured measured = measure(list.get(), work_tree);

  Saved saved;
  saved.too_large = std::move(measured.too_large);
  if (measured.changed) {
    bool commit_now = false;
    switch (mode.kind) {
      case SaveMode::Kind::now: commit_now = true; break;
      case SaveMode::Kind::if_unchanged: commit_now = measured.fingerprint == mode.fingerprint; break;
      case SaveMode::Kind::never: break;
    }
    if (commit_now) {
      saved.commit = TRY(commit_changes(repository, author, message, list.get()));
    } else {
      saved.pending = measured.fingerprint;
    }
  }

  saved.head = head(repository);
  if (saved.head) {
    git_oid tracked;
    const bool same = git().reference_name_to_id(&tracked, repository, std::string(origin_main).c_str()) == 0 &&
                      git().oid_equal(&tracked, &*saved.head);
    // Runs in every mode, so a commit whose earlier push failed goes out now.
    if (!same) TRY_STATUS(push(repository, url, headers));
  }
  return saved;
}

}  // namespace orvane::gitsync
