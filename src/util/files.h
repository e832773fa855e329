// Whole-file reads and writes, atomic replacement, folders, and a temporary
// folder that removes itself. Errors name the step and the path:
// "read {path}: {strerror}".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::files {

Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` (mode `mode` when created) and writes `bytes`.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Writes `bytes` to a temporary file beside `path`, syncs it, and renames it
// over `path`, so readers see the old or the new content, never a mix.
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
