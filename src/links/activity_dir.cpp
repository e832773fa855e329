/*
 * Turns a folder text into a path once the workspace check accepts it, without rewriting it.
 */
#include "links/activity_dir.h"

#include "runtime/paths.h"

namespace orvane::links {

Result<std::filesystem::path> activity_dir(const std::string& folder) {
  std::filesystem::path path(folder);
  if (!runtime::is_inside_workspace(path)) return fail("작업 폴더가 아니에요");
  return path;
}

}  // namespace orvane::links
