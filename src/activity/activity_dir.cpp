#include "activity/activity_dir.h"

#include <string>

#include "runtime/paths.h"
#include "util/main_thread.h"

namespace orvane::activity {

Result<std::filesystem::path> activity_dir(const std::filesystem::path& folder) {
  // Resolving both folders reads the disk, which may wait.
  rt::expect_off_main_thread("activity_dir");
  if (!runtime::is_inside_workspace(folder)) return fail(std::string(kNotWorkspaceFolder));
  return folder;
}

}  // namespace orvane::activity
