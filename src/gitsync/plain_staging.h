// Staging a file without libgit2's per-file filter lookup, where no filter
// can apply to it: the file is read once, hashed, written as a loose object
// and entered with the stat data libgit2 itself would record, so the index,
// the blobs and the trees come out exactly as git_index_add_bypath makes them.
//
// libgit2 loads the filter list of every file it adds (the attribute files
// of each parent folder, info/attributes, the global and system attribute
// files, each with a realpath of the file) and re-lists the pack folder for
// each new blob; here the repository-wide part is decided once per save and
// each folder is looked at once.
#pragma once

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "gitsync/owners.h"
#include "util/result.h"

namespace orvane::gitsync {

// Files above this go through libgit2, which streams them: a plain add holds
// the whole file in memory.
inline constexpr std::uint64_t plain_read_limit = 8u * 1024 * 1024;

struct KnownBlobs;

// What a plain add did with a path.
enum class PlainAdd {
  staged,     // blob written (or already there) and the entry in the index
  too_large,  // a regular file over the size limit: left out, as the size filter does
  fallback,   // not a case this covers (a link, a folder, a file that changed
              // while read, attributes above it…): stage it through libgit2
};

// Requires: the repository has a working tree. One stager serves one staging
// of one index, on one thread.
class PlainStager {
 public:
  // Nullopt when no path of this save can be staged plainly: line-ending
  // conversion configured, a global, system or info/attributes file, a
  // case-folding index or one that distrusts file modes or links, or a work
  // tree that is not its own real path.
  static std::optional<PlainStager> for_save(git_repository* repository, git_index* index);

  // Stages `path` (relative to the work tree, as the diff names it) when it
  // is a regular file no attribute file applies to; answers what it did.
  // Error: the libgit2 code of a failed write or index update (the message
  // is libgit2's own, as with git_index_add_bypath).
  std::expected<PlainAdd, int> add(const char* path);

 private:
  PlainStager() = default;
  bool folder_without_attributes(const std::string& folder);
  int write_blob(git_oid& id, const char* data, std::size_t length);

  git_index* index_ = nullptr;
  std::filesystem::path work_tree_;
  Odb odb_;
  // The one backend that writes (the loose one), or null: then git_odb_write.
  git_odb_backend* writer_ = nullptr;
  // Answers for the blobs written or found (see plain_staging.cpp); owned
  // by the odb, null when it could not be added.
  KnownBlobs* known_ = nullptr;
  bool nanoseconds_ = false;
  // Folders (relative, "" for the root) whose index entries include a
  // `.gitattributes`: libgit2 reads those from the index too.
  std::unordered_set<std::string> indexed_attribute_folders_;
  std::unordered_map<std::string, bool> folder_verdicts_;
  std::string buffer_;
};

// git_index_write_tree, with the index's blobs checked for existence alone
// (as git itself checks them) instead of by reading each one's header: the
// known-blobs backend answers for them while the tree is written.
int write_staged_tree(git_oid* tree_id, git_repository* repository, git_index* index);

}  // namespace orvane::gitsync
