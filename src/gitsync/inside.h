// The names of an activity folder that the repository module reads and
// writes itself, or that libgit2 opens on its behalf, kept inside the folder.
// The activity's code can make any name there a link, a pipe or a huge file:
// every read, listing and walk here goes through util/inside.h from the
// folder's descriptor (never following a link out of it, never opening a pipe,
// always with a bound); this file holds only which names git uses and what is
// done with them. What libgit2 will open by path is checked (a pipe or link
// that leads it astray removed, or the step refused) before it runs, and what
// a step stopped at its bound was waiting on, or left locked, is found after.
#pragma once

#include <git2.h>

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fd.h"
#include "util/inside.h"
#include "util/result.h"

namespace orvane::gitsync {

// The activity folder held open (its path canonical) and its own `.git`
// folder, reached without following a link (nullopt when there is no `.git`
// yet).
struct Folders {
  inside::Folder root;
  std::optional<inside::Folder> git;
};

// Opens `folder` (with inside::open_folder, so its path names the folder
// held) and its `.git`; a `.git` that is a link or a file fails
// "{context}: {not_own_git_folder}", other failures "{context}: {strerror}".
Result<Folders> open_folders(const std::filesystem::path& folder, std::string_view context);
// The same for the work tree of an open repository ("no working tree").
Result<Folders> open_folders(git_repository* repository, std::string_view context);

// The regular file `relative` below the root, links followed only while they
// stay inside it, opened without waiting: nullopt when it is missing (or a
// link inside dangles). Errors (the cause alone): "outside the activity
// folder", "not a regular file (a pipe, device or socket)", "larger than
// {limit} bytes", or the system's description.
Result<std::optional<std::string>> read_inside(const Folders& folders, const std::filesystem::path& relative,
                                               std::uint64_t limit);

// Before libgit2 opens the repository by path: in `.git`, every link, pipe,
// socket or device at a file it reads or writes (HEAD, config, index, the
// references and their logs, the objects' files, info/…) is removed (git
// makes none there, and libgit2 would follow or wait on it), and a folder of
// it that is a link, a file over its bound, or a tree past its bounds fails
// "{context}: .git/{name}: {cause}". An alternates file that names any
// repository's objects (another's would reach a push or a backup) fails
// "{context}: .git/objects/info/alternates names {path}, outside this
// repository's own objects; it is not used". A missing `.git` passes.
Status guard_git_folder(const Folders& folders, std::string_view context);

// A nested repository's `.git` found by guard_work_tree: the folder holding
// it (open) and that folder's path relative to the root ("" never: the
// root's own is not nested).
struct NestedGit {
  Fd holder;
  std::string relative;
};

// Before libgit2 reads the work tree's ignore and attribute files (a status,
// a staging, a checkout): walks the folders it would walk (never entering a
// link, `.git`, or the folders the layout ignores) and, at each `.gitignore`
// and `.gitattributes` and the root's `.gitmodules`, removes a pipe, socket
// or device, and refuses a link leading out of the folder or to anything but
// a regular file, and a file over 1 MiB: "{context}: {path}: {cause}". With
// `nested`, collects the nested repositories' `.git` entries met on the way.
Status guard_work_tree(const Folders& folders, std::string_view context, std::vector<NestedGit>* nested = nullptr);

// The ignore and attribute files the repository's settings name
// (core.excludesFile, core.attributesFile; a setting of `.git/config` can
// name any file): one that is not a regular file, is over 1 MiB, or is there
// but cannot be opened (libgit2 would take it as empty) fails "{context}:
// {setting} names {path}: {cause}" before libgit2 would open it.
Status guard_configured_files(git_repository* repository, std::string_view context);

// guard_configured_files, then guard_work_tree, for an open repository.
Status guard_work_tree(git_repository* repository, std::string_view context);

// The commit the folder's HEAD names, read from git's plain files below the
// folder (HEAD, the loose reference it names, else `packed-refs`) without
// libgit2, or nullopt when they do not tell it plainly (no `.git`, an unborn
// branch, a reference naming another, a form of storage this does not know,
// any failed read): the caller then asks the repository helper.
std::optional<std::string> plain_head(const std::filesystem::path& folder);

// What a step stopped at its bound may have waited on: the first pipe,
// socket or device at a name libgit2 opens by path (the files of `.git` that
// guard_git_folder checks and the logs, then each `.gitignore` and
// `.gitattributes` of a bounded walk of the work tree as guard_work_tree walks
// it, and the root's `.gitmodules`): its path below the folder and what it is
// ("a pipe", "a socket", "a device"). Nothing is opened but folders.
struct WaitedOn {
  std::string name;
  std::string what;
};
std::optional<WaitedOn> find_waited_on(const Folders& folders);

// A file as told apart from another made later at its name: its device and
// inode, and its birth time where the file system keeps one.
struct HeldFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<struct timespec> born;
};
// The regular file `name` in `folder` names (following a link: for the
// descriptors below /proc/{pid}/fd), or nullopt.
std::optional<HeldFile> held_file(int folder, const char* name);

// The regular files ending ".lock" of `.git` itself and below `refs/` (a
// bounded walk), each with the folder holding it, open: at most kMostLocks,
// the locks of one folder sharing its one descriptor, so locks planted by
// the thousand cost a bounded number of descriptors.
inline constexpr std::size_t kMostLocks = 64;
struct LockFile {
  std::shared_ptr<const Fd> folder;
  std::string name;
  std::string shown;  // below the activity folder
};
std::vector<LockFile> lock_files(const Folders& folders);

// The lock files a step's helper held when it was stopped at its bound (or
// ended by a signal), `held` (gitsync/helper_watch.h), that are still in
// `.git` (`index.lock`, `HEAD.lock`, `config.lock`, `packed-refs.lock`, any
// `*.lock` below `refs/`): removed by descriptor. A lock of another git, made
// before the step or while it ran, is not among them and stays. Answers the
// names removed, below the folder.
std::vector<std::string> remove_held_locks(const Folders& folders, const std::vector<HeldFile>& held);

}  // namespace orvane::gitsync
