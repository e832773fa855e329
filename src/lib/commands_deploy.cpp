// Deployment: the commands whose bodies live in deploy/.
// Each handler takes the command's state objects, then its arguments, and
// calls its body; the comment above it names the body's file.
#include "lib/commands.h"

#include "deploy/commands.h"
#include "deploy/state.h"

namespace orvane::lib::commands {

// deploy/commands.h: builds, packs and uploads the app; answers AppInfo.
Answer app_deploy(const Call& call) {
  auto deploy_state = TRY(call.state<deploy::DeployState>("DeployState"));
  auto dir = TRY(call.text("dir"));
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  auto thumbnail = TRY(call.optional_text("thumbnail"));
  return deploy::app_deploy(call.app(), *deploy_state, dir, project_id, activity_id, thumbnail);
}

// deploy/commands.h: answers DeployStatus.
Answer app_status(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  return deploy::app_status(call.app(), dir, project_id, activity_id);
}

// deploy/commands.h: moves the folder's files aside and writes the starter
// project; answers the folder that now holds the earlier files.
Answer app_adopt_starter(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto activity_id = TRY(call.text("activityId"));
  auto title = TRY(call.text("title"));
  return deploy::app_adopt_starter(call.app(), dir, activity_id, title);
}

}  // namespace orvane::lib::commands
