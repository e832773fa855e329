// Reads and writes of names inside a folder whose content someone else's code
// controls (an activity folder: its code runs confined, the program does not).
// Any name there, or a folder on the way to it, may be a symbolic link, a pipe
// or a huge file. Every name is reached below the folder's descriptor
// (open_beneath: openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS), so a
// link that stays inside is followed and one that leads out reads as absent;
// files are opened without waiting and only a regular file is read, never past
// the caller's bound; writes replace a name, never write through it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fd.h"
#include "util/result.h"

namespace orvane::inside {

// The folder, held open, and its canonical path (open_beneath follows an
// absolute link only to a place under that path).
struct Folder {
  std::filesystem::path path;
  Fd fd;
};

// The one opener of a held folder: `folder` opened by its path (links on
// the way followed), held with the canonical path of what was opened.
// Answers the errno when it cannot be opened.
std::expected<Folder, int> open_folder(const std::filesystem::path& folder);

// open_folder. Error: "{folder}: {system error}".
Result<Folder> open(const std::filesystem::path& folder);

// `relative` below the folder opened with `flags` (O_CLOEXEC added) as read
// opens it: a link inside followed, one leading out EXDEV. Answers the
// descriptor or -errno.
int open_below(const Folder& folder, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// How a read treats a file longer than its bound: refused (the file is not
// what the caller reads), or cut to its first `limit` bytes.
enum class Longer { refuse, cut };

// The bytes of the regular file `relative` (below the folder). nullopt when
// it is missing or a link, at the name or a folder on the way, leads outside.
// Errors, each "{relative}: …": files::kNotRegular (a pipe, socket or device,
// never waited on), "Is a directory", "{size} bytes, more than the {limit}
// read here" (Longer::refuse), any other system error.
Result<std::optional<std::string>> read(const Folder& folder, const std::filesystem::path& relative,
                                        std::uint64_t limit, Longer longer = Longer::refuse);
Result<std::optional<std::string>> read(const std::filesystem::path& folder, const std::filesystem::path& relative,
                                        std::uint64_t limit, Longer longer = Longer::refuse);

// read's bounded read of a descriptor opened without waiting, from byte
// `from` on (the bound counts from there), for a caller that reached the file
// its own way; `name` names it in the errors above (empty: the cause alone).
Result<std::string> read_opened(const Fd& fd, const std::filesystem::path& name, std::uint64_t limit,
                                Longer longer = Longer::refuse, std::uint64_t from = 0);

// The status of what stands at `relative`, reached as read reaches it
// (opened without waiting; a socket answers only its kind); nullopt when
// nothing is there or a link leads outside. Any other failed open (no
// permission, no descriptors left, an I/O error) is an error, never absence:
// a step that writes on absence must not take it for one. Error:
// "{relative}: {system error}".
Result<std::optional<struct stat>> status(const Folder& folder, const std::filesystem::path& relative);
Result<std::optional<struct stat>> status(const std::filesystem::path& folder, const std::filesystem::path& relative);

// What stands at `relative`, reached as read reaches it (a link inside
// followed): nothing (missing, or leading outside), a regular file, a folder
// or anything else. Errors: status's.
enum class Kind { none, file, folder, other };
Result<Kind> kind_of(const Folder& folder, const std::filesystem::path& relative);
Result<Kind> kind_of(const std::filesystem::path& folder, const std::filesystem::path& relative);

// The program's own folders below one another (`.orvane` and those below it)
// are walked one name at a time with no link followed at all, neither inside
// nor out: a link there is never the program's. `relative` is made of plain
// names. `path` of the folder answered is the walked path, for messages only:
// nothing is ever opened by it again.
struct Entered {
  std::optional<Folder> folder;  // nullopt: missing (without `create`) or refused
  std::filesystem::path at;      // the name where the walk stopped, below the root's path
  int error = 0;                 // the failing call's errno; 0 when a name was missing
  bool link = false;             // a symbolic link stood at `at`
};
Entered enter(const Folder& root, const std::filesystem::path& relative, bool create);

// The regular file `name` of the folder (one name, no link followed, never
// waited on) opened with `flags` (O_CREAT makes it with `mode`). Answers the
// descriptor (O_NONBLOCK cleared) or -errno: ELOOP for a link, ENXIO for
// anything but a regular file (error_text words it).
int open_file(const Folder& folder, const std::string& name, int flags, mode_t mode = 0);

// The names of the folder's entries ("." and ".." left out), listed from its
// descriptor.
std::vector<std::string> names(int folder);

// One entry of a listing and its type (DT_DIR, DT_REG, DT_LNK, or DT_FIFO for
// a pipe, socket or device alike; the system asked, never through a link,
// when the listing does not say; DT_UNKNOWN for an entry gone meanwhile).
struct Entry {
  std::string name;
  unsigned char type;
};
// The entries of the open folder, read whole before any is acted on; a
// listing that ends on an error keeps what it read, `complete` false and
// `error` the system's error.
struct Listing {
  std::vector<Entry> entries;
  bool complete = true;
  int error = 0;
};
Listing list(int folder);
// list, stopping once it holds `most` entries (the rest unread).
Listing list_at_most(int folder, std::size_t most);

// A walk below an open folder: each folder listed whole (list, read no
// further than one entry past what `most` still allows) before its entries
// are visited, and entered only when the visit asks and it is a real folder
// (open_real_folder: a link is never entered, one swapped in meanwhile is
// passed over), to `deepest` folders below the start and `most` entries in
// all. `path` is the entry's path below the walk's start, for the visitor's
// words.
struct Walking {
  int folder;  // the open folder holding the entry
  const Entry& entry;
  const std::string& path;
  int depth;  // 0 in the start folder
};
enum class Past { depth, count };
struct Walk {
  int deepest = 128;
  std::size_t most = SIZE_MAX;
  // true: enter this entry (tried only for DT_DIR); an error ends the walk.
  std::function<Result<bool>(const Walking&)> visit;
  // The walk's error when a bound is passed in the folder `path`.
  std::function<std::string(const std::string& path, Past past)> past;
  // Told of a folder whose listing ended on an error (`path`).
  std::function<void(const std::string& path)> cut_short = nullptr;
};
// Errors: the visitor's, and `past`'s.
Status walk(int folder, const std::string& path, const Walk& how);

// `path` and one more name below it ("" for the walk's start).
std::string below(const std::string& path, const std::string& name);

// A listing of the open folder from a descriptor of its own, read one entry
// at a time so that nothing of it need be gathered; empty when the folder
// cannot be listed (errno says why).
using EntryStream = std::unique_ptr<DIR, int (*)(DIR*)>;
EntryStream list_entries(int folder);

// The names of the open folder (list), with a folder that cannot be listed
// whole an error rather than fewer names: for a step that writes on an empty
// folder. Error: "{shown}: {system error}".
Result<std::vector<std::string>> read_names(int folder, const std::filesystem::path& shown);

// Removes `name` of the open folder `parent`: a link or file is unlinked, a
// folder removed with its content, every step by descriptor, never through a
// link and never outside. However deep the tree, one folder below `parent` is
// held open at a time and its entries are read one at a time, never gathered.
// Failures are passed over.
void remove_tree(int parent, const std::string& name);

// Makes the folder `relative` and each missing one on the way (a link inside
// followed, one leading out refused). Error: "create folder {relative}: {reason}".
Status make_folders(const Folder& folder, const std::filesystem::path& relative);

struct Replacement {
  mode_t mode = 0644;
  bool sync = false;
  bool make_parents = false;
  std::string temporary = {};  // empty: a fresh name beside the target
};

// Replaces the name `relative` with a regular file holding `bytes`: written to
// a temporary in its folder (made exclusively, never through a link; one of
// a given name left before is removed first) and renamed over the name, so a
// link or pipe there is replaced, never written through. Errors: "create
// folder …" as make_folders, "write {relative}: {reason}".
Status replace(const Folder& folder, const std::filesystem::path& relative, std::string_view bytes,
               const Replacement& how = {});

// replace's step in an open folder: a regular file holding `bytes` at the
// name `name` through a fresh temporary renamed over it (whatever stood at the
// name is replaced, never written through or waited on). Answers 0 or the
// errno.
int replace_at(int folder, const std::string& name, std::string_view bytes, mode_t mode = 0644, bool sync = false);

// Removes the name `relative` (a link there goes, not what it points to);
// a missing one is fine. Error: "remove {relative}: {reason}".
Status remove(const Folder& folder, const std::filesystem::path& relative);

// The text of an errno from a confined open: "outside the folder" for a way
// out, else the system's description.
std::string error_text(int error);

}  // namespace orvane::inside
