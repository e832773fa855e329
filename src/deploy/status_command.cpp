// app_status: what the deploy card shows for a folder.
#include "activity/activity_dir.h"
#include "deploy/app.h"
#include "deploy/commands.h"
#include "deploy/platform.h"
#include "util/run_blocking.h"

namespace orvane::deploy {

Result<ordered_json> app_status(const shell::App& app, const std::string& dir, const std::string& project_id,
                                const std::string& activity_id) {
  const std::filesystem::path folder = TRY(activity::activity_dir(dir));
  const Platform platform = TRY(rt::run_blocking("app_status", [&app] { return platform_for(app); }));
  DeployStatus status = TRY(platform.status(project_id, activity_id));
  if (status.app) status.app = platform.absolute(std::move(*status.app));
  // Whatever the class server believes, the folder itself tells.
  status.is_app = is_app(folder);
  return to_json(status);
}

}  // namespace orvane::deploy
