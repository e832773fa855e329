/*
 * Picks the self-test's scratch folder and clears it for a run. choose_workspace turns the
 * arguments into an absolute path and a flag for the default folder, and reset_workspace has
 * may_remove judge both before it deletes anything. The marker written last is what lets a later
 * reset of a chosen folder through.
 */
#include "selftest/workspace.h"

#include <system_error>

#include <fmt/format.h>

#include "runtime/paths.h"
#include "util/files.h"

namespace orvane::selftest {

namespace fs = std::filesystem;

namespace {

fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // Normalised as text, without resolving links, so that /a/./b and /a/b compare equal in
  // choose_workspace.
  return (error ? path : absolute).lexically_normal();
}

// Whether the self-test may remove what stands at `path`.
bool may_remove(const WorkspaceChoice& workspace) {
  if (workspace.is_default) return true;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(workspace.path, error);
  // Tested before error, since a missing path can set error as well.
  if (status.type() == fs::file_type::not_found) return true;
  if (error || status.type() != fs::file_type::directory) return false;
  if (fs::is_empty(workspace.path, error) && !error) return true;
  // A folder whose listing failed also ends up here, and a marker that is itself a link does not
  // count.
  return fs::is_regular_file(fs::symlink_status(workspace.path / kWorkspaceMarker, error));
}

}  // namespace

WorkspaceChoice choose_workspace(const std::vector<std::string>& arguments) {
  const fs::path default_path = absolute_path(runtime::data_dir() / "selftest-workspace");
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    if (arguments[at] != "--workspace") continue;
    if (at + 1 == arguments.size()) break;
    const fs::path chosen = absolute_path(arguments[at + 1]);
    return WorkspaceChoice{.path = chosen, .is_default = chosen == default_path};
  }
  return WorkspaceChoice{.path = default_path, .is_default = true};
}

Status reset_workspace(const WorkspaceChoice& workspace) {
  if (!may_remove(workspace))
    return fail(fmt::format("self-test: {} holds files the self-test did not make; give an empty or new folder",
                            runtime::display(workspace.path)));
  (void)files::remove_all(workspace.path);
  if (files::make_dirs(workspace.path))
    (void)files::write_file(workspace.path / kWorkspaceMarker,
                            "Scratch folder of the Orvane self-test: its next run deletes it.\n");
  return {};
}

}  // namespace orvane::selftest
