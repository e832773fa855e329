// The program's own folder inside an activity folder, `.orvane`, where it
// keeps the conversation, undo snapshots, the development server's log and
// address, linked files, caches and spilled tool output.
//
// The activity folder is the student's: a symbolic link can reach it through
// the student, an unpacked project, a command the agent ran or a teammate's
// commit. So `.orvane` and every folder below it are reached one name at a
// time relative to the folder above, never following a link; a link on the
// way is refused, and nothing outside is read, written or removed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/fd.h"
#include "util/inside.h"
#include "util/result.h"

namespace orvane::runtime {

inline constexpr std::string_view kOwnFolderName = ".orvane";

// `<activity>/.orvane/<below>` (`below` relative, of plain names; empty for
// `.orvane` itself), with each missing folder made (0777 less the umask)
// when `create` is set. Errors:
//   "{path}: a symbolic link where the program keeps its own files; it is not followed"
//   "{path}: {system error}" (a missing folder without `create`, a file in the way…)
Result<std::filesystem::path> own_folder(const std::filesystem::path& activity, const std::filesystem::path& below = {},
                                         bool create = true);

// The same without making anything: nullopt when a folder on the way is
// missing, the errors above otherwise (`create` makes it own_folder).
Result<std::optional<std::filesystem::path>> existing_own_folder(const std::filesystem::path& activity,
                                                                 const std::filesystem::path& below,
                                                                 bool create = false);

// own_folder_at's walk, answering the open folder instead of its path: what
// is read or written relative to it stays in the folder that was checked,
// whatever a name on the way becomes meanwhile. A folder outside the own
// folder is opened as given.
Result<Fd> own_folder_fd_at(const std::filesystem::path& activity, const std::filesystem::path& folder,
                            bool create = true);

// Whether `folder` lies at or below `<activity>/.orvane` as text; then
// `own_folder` can check it. Paths elsewhere (a caller's own choice) are not.
bool in_own_folder(const std::filesystem::path& activity, const std::filesystem::path& folder);

// `own_folder` for a folder given whole: `folder` must lie in the activity's
// own folder (as in_own_folder says); other folders answer as given.
Result<std::filesystem::path> own_folder_at(const std::filesystem::path& activity, const std::filesystem::path& folder,
                                            bool create = true);

// Refuses `folder` (as own_folder_at takes it) when a link stands on its way;
// anything else (a folder missing on the way, a file in the way, a folder
// elsewhere) passes, for the caller's own step to report.
Status own_folder_clear_at(const std::filesystem::path& activity, const std::filesystem::path& folder);

// Refuses a name in a checked own folder that is a symbolic link (the error
// above); a missing name or any other kind of entry passes.
Status not_a_link(const std::filesystem::path& file);

// Creates or truncates `<activity>/.orvane/<name>` and writes `bytes`,
// reaching the folder as own_folder does (making it) and never opening the
// file through a link. Errors: own_folder's, "{path}: {system error}".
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

// The size of `<activity>/.orvane/<name>` reached as read_own_file reaches
// it; nullopt when no regular file is there.
std::optional<std::uint64_t> own_file_size(const std::filesystem::path& activity, std::string_view name);

// Removes `<activity>/.orvane/<name>` when `.orvane` is a real folder (a
// missing one, or a link, leaves everything as it is).
void remove_own_file(const std::filesystem::path& activity, std::string_view name);

// Writes `bytes` to `<folder>/<temporary>` (an earlier file or link of that
// name is removed first; the new one is made exclusively, never through a
// link) and renames it over `<folder>/<name>`. `folder` comes from own_folder.
Status replace_own_file(const std::filesystem::path& folder, std::string_view name, std::string_view temporary,
                        std::string_view bytes, mode_t mode = 0666);

}  // namespace orvane::runtime
