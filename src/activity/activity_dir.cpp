#include "activity/activity_dir.h"

#include <string>

#include "runtime/paths.h"

namespace orvane::activity {

Result<std::filesystem::path> activity_dir(const std::filesystem::path& folder) {
  if (!runtime::is_inside_workspace(folder)) return fail(std::string(kNotWorkspaceFolder));
  return folder;
}

}  // namespace orvane::activity
