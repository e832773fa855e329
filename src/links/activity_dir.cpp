#include "links/activity_dir.h"

#include "runtime/paths.h"

namespace orvane::links {

Result<std::string> activity_dir(std::string_view folder) {
  if (!runtime::is_inside_workspace(std::filesystem::path(folder))) return fail("작업 폴더가 아니에요");
  return std::string(folder);
}

}  // namespace orvane::links
