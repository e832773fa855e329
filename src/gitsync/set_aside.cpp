#include "gitsync/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "util/walltime.h"

namespace orvane::gitsync {

namespace {

// Whether the file `name` of `folder` is the one judged: the same inode,
// last written when it was judged (a lock made since at a reused inode was
// written since).
bool is_judged(int folder, const std::string& name, const JudgedFile& judged) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return info.st_dev == judged.device && info.st_ino == judged.inode &&
         info.st_mtim.tv_sec == judged.written.tv_sec && info.st_mtim.tv_nsec == judged.written.tv_nsec;
}

}  // namespace

Result<std::string> set_aside(const Folders& folders, int from, const std::string& name, std::string_view into,
                              std::string_view label, const std::optional<JudgedFile>& judged) {
  if (!folders.git) return fail(std::string(std::strerror(ENOENT)));
  const inside::Entered kept = inside::enter(*folders.git, std::string(into), true);
  if (!kept.folder) return fail(std::string(std::strerror(kept.error != 0 ? kept.error : ELOOP)));
  std::string flat(label);
  std::replace(flat.begin(), flat.end(), '/', '_');
  // Milliseconds of thirteen digits until the year 2286: the names sort by age.
  const std::int64_t millis = std::max<std::int64_t>(walltime::unix_millis(), 0);
  std::string target;
  int moved = -1;
  for (int attempt = 0; attempt < 8 && moved != 0; ++attempt) {
    target = std::to_string(millis + attempt) + "-" + flat;
    moved = ::renameat2(from, name.c_str(), kept.folder->fd.get(), target.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno != EEXIST) return fail(std::string(std::strerror(errno)));
  }
  if (moved != 0) return fail(std::string(std::strerror(EEXIST)));
  // Judged and moved by name, a moment apart: a file made at the name in
  // between (a git of the student's taking the lock) goes back before its
  // owner misses it.
  if (judged && !is_judged(kept.folder->fd.get(), target, *judged)) {
    if (::renameat2(kept.folder->fd.get(), target.c_str(), from, name.c_str(), RENAME_NOREPLACE) == 0)
      return fail(std::string("another file took its place since it was looked at; it was left there"));
    return fail(fmt::format("another file took its place since it was looked at, and could not be put back: {}; it is "
                            "at .git/{}/{}",
                            std::strerror(errno), into, target));
  }
  std::vector<std::string> names = inside::names(kept.folder->fd.get());
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + kSetAsideKept < names.size(); ++i)
    (void)::unlinkat(kept.folder->fd.get(), names[i].c_str(), 0);
  return ".git/" + std::string(into) + "/" + target;
}

Status own_folders_usable(const Folders& folders) {
  if (!folders.git) return {};
  for (const std::string_view own : {stale_locks_folder, damaged_objects_folder}) {
    struct stat info {};
    if (::fstatat(folders.git->fd.get(), std::string(own).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) continue;
    const char* what = S_ISLNK(info.st_mode)    ? "a link"
                       : S_ISFIFO(info.st_mode) ? "a pipe"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                       : S_ISREG(info.st_mode)  ? "a file"
                                                : "a device";
    return fail(fmt::format(".git/{} is {}, not a folder: the program sets aside there what would stop every step; "
                            "move it away",
                            own, what));
  }
  return {};
}

}  // namespace orvane::gitsync
