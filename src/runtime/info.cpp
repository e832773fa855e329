/*
 * Joins the outcome of unpacking and of workspace set-up into one RuntimeInfo, and turns that into
 * JSON. Both ways of preparing start with ensure_runtimes and end in describe; they differ in
 * whether a workspace is set up in between.
 */
#include "runtime/info.h"

#include "runtime/paths.h"
#include "runtime/runtimes.h"
#include "runtime/venv.h"

namespace orvane::runtime {
namespace {

// os and shell are not named here, so they keep their default member values, "linux" and "zsh".
RuntimeInfo describe(const Installed& installed, const std::filesystem::path& folder) {
  return RuntimeInfo{
      .manifest = installed.manifest,
      .root = installed.root,
      .workspace = folder,
      .data_dir = data_dir(),
      .unpack_seconds = installed.unpack_seconds,
  };
}

}  // namespace

ordered_json to_json(const RuntimeInfo& info) {
  ordered_json value = ordered_json::object();
  value["manifest"] = to_json(info.manifest);
  value["os"] = info.os;
  value["shell"] = info.shell;
  value["root"] = display(info.root);
  value["workspace"] = display(info.workspace);
  value["data_dir"] = display(info.data_dir);
  value["unpack_seconds"] = info.unpack_seconds;
  return value;
}

Result<RuntimeInfo> prepare(const std::optional<std::filesystem::path>& resource_folder,
                            const std::filesystem::path& folder) {
  Installed installed = TRY(ensure_runtimes(resource_folder));
  // Takes installed.root, so it can only follow ensure_runtimes; a failure here returns before
  // describe runs.
  TRY_STATUS(ensure_workspace(installed.root, folder));
  return describe(installed, folder);
}

Result<RuntimeInfo> prepare_runtimes(const std::optional<std::filesystem::path>& resource_folder) {
  Installed installed = TRY(ensure_runtimes(resource_folder));
  return describe(installed, default_workspace());
}

}  // namespace orvane::runtime
