// app_deploy: the deploy sequence from the folder to a new version of the
// app on the class server.
#include <fmt/format.h>

#include "activity/activity_dir.h"
#include "agent/state.h"
#include "deploy/app.h"
#include "deploy/commands.h"
#include "deploy/pack.h"
#include "deploy/picture.h"
#include "deploy/platform.h"
#include "deploy/run.h"
#include "deploy/team_link.h"
#include "devserver/install.h"
#include "runtime/runtimes.h"
#include "util/run_blocking.h"

namespace orvane::deploy {

namespace {

// Takes the folder out of DeployState however the sequence ends.
class DeployingMark {
 public:
  // Only remembers the key: the caller must already have marked it in the state. The state is held
  // by reference and must outlive this object.
  DeployingMark(DeployState& state, std::string key) : state_(state), key_(std::move(key)) {}
  DeployingMark(const DeployingMark&) = delete;
  DeployingMark& operator=(const DeployingMark&) = delete;
  ~DeployingMark() { state_.unmark(key_); }

 private:
  DeployState& state_;
  std::string key_;
};

// Steps 4 to 17: everything after the folder is marked as deploying.
Result<AppInfo> deploy(const shell::App& app, const std::filesystem::path& folder, const std::string& dir,
                       const std::string& project_id, const std::string& activity_id,
                       const std::optional<std::string>& thumbnail) {
  if (agent::is_busy(app, activity_id)) return fail(std::string(kAgentBusy));
  auto progress = [&app, &dir](std::string_view step, std::string message) {
    ordered_json payload = ordered_json::object();
    payload["dir"] = dir;
    payload["message"] = std::move(message);
    payload["step"] = step;
    app.emit_all("deploy", payload);
  };

  std::optional<std::string> commit;
  // An empty answer means there is no team to wait for, and commit stays empty for the upload. A
  // failed wait ends the deploy here, before the class server is asked for anything.
  if (auto team = wait_for_team(app, activity_id, [&] { progress("sync", ""); })) {
    commit = TRY(std::move(*team));
  }

  const Platform platform = TRY(rt::run_blocking("deploy", [&app] { return platform_for(app); }));
  const auto runtimes = TRY(rt::run_blocking("deploy", [] { return runtime::ensure_runtimes(std::nullopt); }));
  // Comes before the build because the build needs the base answered here, and both uploads need
  // the id.
  const AppInfo prepared = TRY(platform.prepare(project_id, activity_id));
  std::optional<Picture> thumb;
  if (thumbnail) thumb = picture(*thumbnail);

  // Asked again although app_deploy checked it: the wait for the team may have changed the
  // folder's files. For the same reason the install check comes only now.
  if (!is_app(folder)) return fail(std::string(kNoApp));
  if (devserver::needs_install(folder)) {
    progress("install", "npm install");
    TRY_STATUS(rt::run_blocking("deploy", [&] { return install_task(folder, runtimes.root); }));
  }
  progress("build", "npm run build");
  std::string packed =
      TRY(rt::run_blocking("deploy", [&] { return build_task(folder, runtimes.root, prepared.base); }));
  // The size is read before the next call moves the archive away. The division rounds down:
  // 2,000,000 bytes show as "1953 KB", fewer than 1024 as "0 KB".
  progress("upload", fmt::format("{} KB", packed.size() / 1024));
  AppInfo uploaded = TRY(platform.upload(prepared.id, commit, std::move(packed)));
  // A thumbnail the class server refuses does not undo a deployed version.
  if (thumb) (void)platform.upload_picture(prepared.id, *thumb);
  return uploaded;
}

}  // namespace

std::string deploying_key(const std::filesystem::path& folder) {
  // "a//b/../c/" becomes "a/c/" here and "a/c" after the loop; the root "/" keeps its only
  // character. The work is on the text alone, so a link and its target give different keys.
  std::string key = folder.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

Result<ordered_json> app_deploy(const shell::App& app, DeployState& state, const std::string& dir,
                                const std::string& project_id, const std::string& activity_id,
                                const std::optional<std::string>& thumbnail) {
  const std::filesystem::path folder = TRY(activity::activity_dir(dir));
  if (!is_app(folder)) return fail(std::string(kNoApp));
  std::string key = deploying_key(folder);
  // The mark is tested and set in one call, and the guard is made only once it succeeded. A
  // refused second deploy therefore returns without a guard and cannot take away the mark of the
  // one still running.
  if (!state.mark(key)) return fail(std::string(kAlreadyDeploying));
  DeployingMark mark(state, std::move(key));
  return to_json(TRY(deploy(app, folder, dir, project_id, activity_id, thumbnail)));
}

}  // namespace orvane::deploy
