// The program's own folder inside an activity folder, `.orvane`, where it
// keeps the conversation, undo snapshots, the development server's log and
// address, linked files, caches and spilled tool output.
//
// The activity folder is the student's, and a command of theirs may change
// any name in it at any moment. So `.orvane` and every folder below it are
// reached one name at a time from the activity folder's descriptor, never
// following a link (inside::enter), and handed on as the open folder
// (inside::Folder): every open, replace, removal and listing below it is made
// from that descriptor, never from a path opened again. A link on the way is
// refused, and nothing outside is read, written or removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/fd.h"
#include "util/inside.h"
#include "util/kinded.h"
#include "util/result.h"

namespace orvane::runtime {

inline constexpr std::string_view kOwnFolderName = ".orvane";

// `.orvane/<below>` of the activity folder (held, or opened from its path),
// held open (`below` relative, of plain names; empty for `.orvane` itself),
// with each missing folder made (0777 less the umask) when `create` is set.
// Errors:
//   "{path}: a symbolic link where the program keeps its own files; it is not followed"
//   "{path}: {system error}" (a missing folder without `create`, a file in the way…)
Result<inside::Folder> own_folder(const inside::Folder& activity, const std::filesystem::path& below = {},
                                  bool create = true);
Result<inside::Folder> own_folder(const std::filesystem::path& activity, const std::filesystem::path& below = {},
                                  bool create = true);

// The same without making anything: nullopt when a folder on the way is
// missing, the errors above otherwise.
Result<std::optional<inside::Folder>> existing_own_folder(const inside::Folder& activity,
                                                          const std::filesystem::path& below);
Result<std::optional<inside::Folder>> existing_own_folder(const std::filesystem::path& activity,
                                                          const std::filesystem::path& below);

// The refusal of a link found at `path` on the way to the own folder:
// "{path}: a symbolic link where the program keeps its own files; it is not followed".
std::string own_link_refused(const std::filesystem::path& path);

// Whether `folder` lies at or below `<activity>/.orvane` as text.
bool in_own_folder(const std::filesystem::path& activity, const std::filesystem::path& folder);

// own_folder for a folder given whole (an undo snapshot, the spill folder),
// which must lie in the activity's own folder (as in_own_folder says).
// Errors: own_folder's, "{folder}: not in {activity}/.orvane".
Result<inside::Folder> own_folder_at(const std::filesystem::path& activity, const std::filesystem::path& folder,
                                     bool create = true);

// Refuses `folder` (as own_folder_at takes it) when a link stands on its way;
// anything else (a folder missing on the way, a file in the way, a folder
// elsewhere) passes, for the caller's own step to report.
Status own_folder_clear_at(const std::filesystem::path& activity, const std::filesystem::path& folder);

// Replaces the name `<activity>/.orvane/<name>` with a regular file holding
// `bytes` (written beside it and renamed over it, so a link or a pipe there
// is replaced, never written through or waited on), reaching the folder as
// own_folder does (making it). Errors: own_folder's, inside::replace's.
Status write_own_file(const std::filesystem::path& activity, std::string_view name, std::string_view bytes,
                      mode_t mode = 0666);

// The bytes of `<activity>/.orvane/<name>` when it is a regular file, reached
// as existing_own_folder does, from byte `from` on and at most `limit` of
// them (a longer rest is refused, or cut with inside::Longer::cut). nullopt
// when `.orvane` or the name is missing or the name holds anything else (a
// link is never opened through, a FIFO never waited on, a folder not read).
// Errors: own_folder's, "{path}: {system error}", inside::read_opened's
// "{path}: {size} bytes, more than the {limit} read here".
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& activity, std::string_view name,
                                                 std::uint64_t limit, inside::Longer longer = inside::Longer::refuse,
                                                 std::uint64_t from = 0);

// Why a store of the own folder (a file the program keeps and replaces
// whole: the conversation, the linked files) could not be read.
enum class StoreFault {
  // No permission, no descriptors left, an I/O error, a link for `.orvane`:
  // nothing may be replaced on it.
  unreadable,
  // What stands at the name can never be the store (a link, a folder, a
  // pipe, socket or device, a file past the bound): kept aside
  // (keep_aside), it may be replaced.
  unusable,
};

// A store's bytes, and the path they were read at: the activity folder's own
// (a link to it resolved), as every error of read_own_store names it, so a
// caller's own refusal of the bytes names the same file.
struct OwnStore {
  std::filesystem::path path;
  std::string bytes;
};

// The store `<activity>/.orvane/<name>`, at most `limit` bytes; nothing when
// it, `.orvane` or the activity folder is missing, the one case that reads as
// nothing stored. Errors, with their kind:
//   unreadable: "{path}: {system error}"
//   unusable: "{path}: a symbolic link where the program keeps its own files; it is not followed"
//             (at `.orvane` or the name), "{.orvane}: Not a directory", "{path}: Is a directory",
//             "{path}: {files::kNotRegular}", "{path}: more than the {limit} bytes read here"
KindedResult<std::optional<OwnStore>, StoreFault> read_own_store(const std::filesystem::path& activity,
                                                                 std::string_view name, std::uint64_t limit);

// Keeps what stands at the name `name` of the held own folder (whatever it
// is, unread) aside as `{name}.bad`, by rename, replacing what that name
// held. Error: "keep {path} aside: {system error}".
Status keep_aside(const inside::Folder& own, std::string_view name);

// The size of `<activity>/.orvane/<name>` reached as read_own_file reaches
// it; nullopt when no regular file is there.
std::optional<std::uint64_t> own_file_size(const std::filesystem::path& activity, std::string_view name);

// Removes the name `<activity>/.orvane/<name>` (by name in the folder reached
// as existing_own_folder does; a missing or linked `.orvane` leaves
// everything as it is).
void remove_own_file(const std::filesystem::path& activity, std::string_view name);

// Replaces the name `name` of the held own folder with a regular file holding
// `bytes`, written first to `temporary` beside it (an earlier entry of that
// name is removed first; the new one is made exclusively, never through a
// link) and renamed over it. Errors: inside::replace's, with the folder's path.
Status replace_own_file(const inside::Folder& own, std::string_view name, std::string_view temporary,
                        std::string_view bytes, mode_t mode = 0666);

// The regular file `name` of the held own folder opened with `flags`
// (O_CREAT makes it with `mode`), never through a link and never waiting on
// a pipe. Errors: "{path}: a symbolic link where the program keeps its own
// files; it is not followed", "{path}: {files::kNotRegular}", "{path}: {system error}".
Result<Fd> open_own_file(const inside::Folder& own, std::string_view name, int flags, mode_t mode = 0666);

}  // namespace orvane::runtime
