/*
 * Writes a whole file for the model and gives the changing tools their folder creation. The work
 * is done below a descriptor of the activity's root. write_file first refuses what it cannot
 * replace, then makes the missing folders, records the old file for undo and writes last; the
 * folders made are remembered so that a failed write can take them away again.
 */
#include "agent/tools/write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "activity/paths.h"
#include "activity/snapshot.h"
#include "agent/tools/read.h"
#include "agent/tools/undo.h"
#include "util/fd.h"
#include "util/text.h"

namespace orvane::agent {
namespace fs = std::filesystem;

Result<std::vector<fs::path>> make_folders(const activity::Root& root, const fs::path& folder) {
  std::vector<fs::path> created;
  // A duplicate, because `at` is replaced at each step down and closes what it held; the root's
  // own descriptor must stay open for the caller.
  Fd at(::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!at) return fail(std::strerror(errno));
  fs::path partial = root.path;
  // With root /w and folder /w/a/b the parts are "a" and "b"; if /w/a exists, only /w/a/b is
  // recorded. A folder equal to the root gives ".", which is skipped.
  for (const fs::path& part : folder.lexically_relative(root.path)) {
    if (part.empty() || part == ".") continue;
    partial /= part;
    FolderStep step = open_real_folder(at.get(), part.string(), true);
    // Recorded before the failure check, so a folder that was made but could not be opened is
    // removed too.
    if (step.created) created.push_back(partial);
    if (!step.folder) {
      remove_folders(root, created);
      // ELOOP here means a link stands where a folder is needed, so it is told as "not a
      // directory" rather than as too many links.
      return fail(std::strerror(step.error == ELOOP ? ENOTDIR : step.error));
    }
    at = std::move(step.folder);
  }
  return created;
}

void remove_folders(const activity::Root& root, const std::vector<fs::path>& created) {
  // Deepest first; one that holds something by now stays.
  for (auto folder = created.rbegin(); folder != created.rend(); ++folder) {
    // Failures are ignored on purpose: AT_REMOVEDIR refuses a folder that is not empty, which is
    // what keeps folders others have used.
    if (auto place = activity::place_in(root, *folder))
      (void)::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR);
  }
}

// "a\nb" has one feed and counts 2, "a\nb\n" has two and also counts 2, and "\n" alone counts 1.
std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

Result<std::string> write_file(const fs::path& activity, std::string_view path, std::string_view content,
                               const fs::path& snapshot) {
  if (text::trim(path).empty()) return fail("path is required");
  const fs::path file = TRY(activity::resolve(activity, path));
  const activity::Root root = TRY(activity::open_root(activity));
  // O_PATH gives a handle good enough for fstat without needing read permission on the file. When
  // nothing opens, the checks are passed over and the write below decides.
  if (Fd found(activity::open_raw_in(root, file, O_PATH)); found) {
    struct stat info {};
    if (::fstat(found.get(), &info) == 0 && S_ISDIR(info.st_mode)) return fail(fmt::format("{}: is a folder", path));
    // The undo copy reads the file whole first: it is bounded as edit_file's
    // read is, and a larger file is left as it is rather than replaced
    // without a way back.
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > kLargestRead) {
      return fail(fmt::format("{}: too large to read for its undo copy ({} bytes); nothing was written", path,
                              static_cast<std::uintmax_t>(info.st_size)));
    }
  }
  // Checked before the first change, so a refused snapshot folder leaves the activity's files
  // untouched.
  TRY_STATUS(activity::check_snapshot_folder(snapshot, activity));
  remove_unlisted_snapshots(activity, snapshot);
  auto made = agent::make_folders(root, file.parent_path());
  if (!made) return fail(fmt::format("{}: {}", path, made.error()));
  // Must come before write_in, which replaces the bytes that undo needs.
  activity::snapshot_before(snapshot, activity, file);
  if (auto written = activity::write_in(root, file, content); !written) {
    remove_folders(root, *made);
    return fail(fmt::format("{}: {}", path, written.error()));
  }
  return fmt::format("Wrote {} ({} lines)", activity::shown(activity, file), line_count(content));
}

}  // namespace orvane::agent
