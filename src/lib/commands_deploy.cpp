// Deployment: the commands whose bodies live in deploy/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

namespace orvane::lib::commands {

// Builds, packs and uploads the app; answers AppInfo.
Answer app_deploy(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto thumbnail = TRY(call.optional_text("thumbnail"));
  return not_available(call);
}

// Answers DeployStatus.
Answer app_status(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  return not_available(call);
}

// Moves the folder's files aside and writes the starter project; answers the
// folder that now holds the earlier files.
Answer app_adopt_starter(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto title = TRY(call.text("title"));
  return not_available(call);
}

}  // namespace orvane::lib::commands
