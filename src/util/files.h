// Whole-file reads and writes, atomic replacement, folders, and a temporary
// folder that removes itself. Errors name the step and the path:
// "read {path}: {strerror}".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::files {

inline constexpr const char* kNotRegular = "not a regular file (a pipe, device or socket)";

// The whole regular file at `path`, read as read_bytes reads it. Errors:
// "read {path}: {strerror}" (a folder: "… Is a directory") or
// "read {path}: {kNotRegular}".
Result<std::string> read_file(const std::filesystem::path& path);

// "{the system's description} (os error {number})".
std::string io_error_text(int os_error);

// Up to `limit` bytes of the regular file at `path`, links followed. Opened
// without waiting, so a pipe put there is refused, never waited on. Errors:
// io_error_text of the failed open, status or read (a folder: "Is a
// directory (os error 21)"), or kNotRegular.
Result<std::string> read_bytes(const std::filesystem::path& path, std::uint64_t limit = UINT64_MAX);

// Creates or truncates `path` (mode `mode` when created) and writes `bytes`.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// How replace_file writes: the new file's mode, whether its bytes reach the
// disk before the rename, and the temporary's name in the target's folder
// (empty: a fresh random name beside the target). A temporary of the given
// name left by an earlier write (or a link there) is removed first; the
// temporary is always made exclusively, never through a link.
struct Replacement {
  mode_t mode = 0644;
  bool sync = true;
  std::string temporary = {};
};

// The step of a replacement that failed, the file it was done to (the
// temporary; the target for rename) and the system's error, so each caller
// words it as its own errors are worded.
struct ReplaceFailure {
  enum class Step { open, write, sync, rename };
  Step step;
  std::filesystem::path path;
  int error;
};

// The one atomic replace: writes `bytes` to a temporary file in the open
// folder `folder` (a fresh one is named ".{name}.tmp-{pid}-{random}") and
// renames it over the name `name` (one name: a name with a slash, ".", ".."
// or none fails to open with EINVAL), so readers see the old or the new
// content, never a mix, and whatever stood at the name (a link, a pipe) is
// replaced, never written through or waited on. On failure the temporary is
// removed; the failure's path is the name in the folder.
std::expected<void, ReplaceFailure> replace_in(int folder, const std::string& name, std::string_view bytes,
                                               const Replacement& how = {});

// replace_in in the folder holding `path`, opened by its path, a fresh
// temporary named "{path}.tmp-{pid}-{random}": for the program's own files,
// never for a folder someone else's code can change (util/inside.h's replace
// reaches that one below its descriptor). The failure's path is the
// temporary's, or `path` for the rename.
std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                 const Replacement& how = {});

// replace_file with a random temporary, synced. Errors: "write {temporary}:
// {strerror}", "sync {temporary}: {strerror}", "rename {path}: {strerror}".
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Appends `bytes` with one write(2) on an O_APPEND descriptor (whole lines
// from several threads do not interleave). Creates the file with `mode`.
Status append_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Creates `path` and its missing parents; an existing folder is fine.
Status make_dirs(const std::filesystem::path& path);

// Removes `path` and everything below it; a missing path is fine.
Status remove_all(const std::filesystem::path& path);

// $HOME, else the password database's home folder. Error: "no home folder".
Result<std::filesystem::path> home_dir();

// A fresh folder under $TMPDIR (or /tmp), removed with its content on
// destruction. Move-only.
class TempDir {
 public:
  // Error: "make temporary folder: {strerror}".
  static Result<TempDir> create(std::string_view prefix = "orvane-");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace orvane::files
