#include "gitsync/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "util/walltime.h"

namespace orvane::gitsync {

Result<std::string> set_aside(const Folders& folders, int from, const std::string& name, std::string_view into,
                              std::string_view label) {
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
  std::vector<std::string> names = inside::names(kept.folder->fd.get());
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + kSetAsideKept < names.size(); ++i)
    (void)::unlinkat(kept.folder->fd.get(), names[i].c_str(), 0);
  return ".git/" + std::string(into) + "/" + target;
}

}  // namespace orvane::gitsync
