// Paths named in tool calls, confined to the activity folder, the way they
// are shown back, and the file operations below the folder that the agent's
// tools and the linked-file copy share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "util/fd.h"
#include "util/files.h"
#include "util/inside.h"
#include "util/result.h"

namespace orvane::activity {

inline constexpr const char* kPathHoldsNul = "the path holds a NUL character, which no file name can hold";

// The absolute path inside the activity folder that `path_text` names, with
// every existing part canonical; the rest need not exist. Errors (handed on
// unchanged by the tools): kPathHoldsNul, "activity folder: {}", "{path}: {}",
// "{path}: outside the activity folder", and "{path}: dangling symbolic link"
// for a link inside the folder whose target is missing: a write through it
// would land wherever it points, so it is never accepted.
Result<std::filesystem::path> resolve(const std::filesystem::path& activity, std::string_view path_text);

// The canonical activity folder as resolve finds it, or its error
// ("activity folder: {}"), and resolve against that answer: a call that
// resolves many paths canonicalises the folder once.
Result<std::filesystem::path> canonical_activity(const std::filesystem::path& activity);
Result<std::filesystem::path> resolve_from(const Result<std::filesystem::path>& folder, std::string_view path_text);

// `file` relative to the canonical activity folder with forward slashes ("."
// for the folder itself), or the whole path when it is not inside. Never fails.
std::string shown(const std::filesystem::path& activity, const std::filesystem::path& file);

// The folder shown() measures from (the canonical activity folder, or the
// folder as given when that fails), and shown() against it: a caller that
// shows many paths finds the folder once.
std::filesystem::path shown_base(const std::filesystem::path& activity);
std::string shown_from(const std::filesystem::path& base, const std::filesystem::path& file);

inline constexpr const char* kNotRegular = files::kNotRegular;

// The activity folder held open for one tool call (its canonical path and
// descriptor). Every file a tool reads, writes, lists or removes after
// `resolve` checked its path is opened below this descriptor (open_beneath),
// so a name swapped for a link to elsewhere between the check and the use
// leads nowhere outside; links that stay inside are followed as before.
using Root = inside::Folder;

// The activity folder held as inside::open_folder holds it. Error:
// "activity folder: {system error}".
Result<Root> open_root(const std::filesystem::path& activity);

// resolve_from against the open root: a path whose existing part the kernel
// reaches below the root without meeting a symbolic link is its own
// canonical form, checked by that one open instead of a canonicalisation of
// every part; any other path (a link on the way, a way out, an error) is
// resolved by resolve_from, with its texts.
Result<std::filesystem::path> resolve_in(const Root& root, std::string_view path_text);

// What one call that changes nothing meanwhile learnt while resolving its
// paths: the names below the root found missing outright (reached with no
// link on the way, the first missing name answering ENOENT). A path below
// one of them is missing too, and resolve_in answers it without asking the
// system again.
struct Lookups {
  std::set<std::filesystem::path> missing;
  // Whether `file` or a folder above it (below the root) was found missing.
  bool known_missing(const Root& root, const std::filesystem::path& file) const;
};

// resolve_in, taking what `lookups` knows and adding what it finds out.
Result<std::filesystem::path> resolve_in(const Root& root, std::string_view path_text, Lookups& lookups);

// The file `path_text` names and a descriptor of it opened with `flags`,
// when the kernel reaches it below the root with no symbolic link on the
// way (what resolve_in would answer without asking further); nullopt
// otherwise, with nothing changed, for the caller to resolve the long way.
struct Opened {
  std::filesystem::path file;
  Fd fd;
};
std::optional<Opened> open_linkless_in(const Root& root, std::string_view path_text, int flags);

inline constexpr const char* kOutside = "outside the activity folder";

// The text of an errno from a confined open: kOutside for a way out, else the
// system's description.
std::string beneath_error(int error);

// Opens `file` (a path inside the root, as resolve answers it) below the
// root: the descriptor or -errno (open_beneath), or, from open_in, the
// descriptor or beneath_error's text.
int open_raw_in(const Root& root, const std::filesystem::path& file, int flags, mode_t mode = 0);
Result<Fd> open_in(const Root& root, const std::filesystem::path& file, int flags, mode_t mode = 0);

// The folder holding `file`, opened below the root, and the file's last name:
// for the calls that act on a name itself (create, remove, rename, a link).
struct Place {
  Fd folder;
  std::string name;
};
Result<Place> place_in(const Root& root, const std::filesystem::path& file);

// Opens `file` (a path inside the root) below the root with `flags`,
// refusing anything that is not a regular file (kNotRegular; a folder answers
// the system's "Is a directory") without waiting on a pipe or reading a
// device. Errors: those and beneath_error's texts.
Result<Fd> open_regular_in(const Root& root, const std::filesystem::path& file, int flags, mode_t mode = 0);

// Creates or truncates `file` (a path inside the root) below the root and
// writes `bytes`, refusing a symbolic link at the final name (one planted
// after `resolve` ran) and anything but a regular file, as open_regular_in.
// `mode` applies when the file is created; with `exact_mode`, the file's
// permission bits are set to `mode` whether or not it was created. Error: the
// system's description.
Status write_in(const Root& root, const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0666,
                bool exact_mode = false);

// "{name}: {the error's description}".
std::string io_error_text(std::string_view name, const std::error_code& error);

}  // namespace orvane::activity
