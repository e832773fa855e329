// The deployment commands' bodies: deploy the app, tell its status, adopt
// the starter project. Each is the body of an asynchronous command; its
// blocking parts run on the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "deploy/state.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::deploy {

inline constexpr std::string_view kNoApp =
    "이 폴더에는 배포할 앱이 없어요 (package.json의 build 스크립트). 새로 연 빌드 활동은 시작 앱으로 준비돼요.";
inline constexpr std::string_view kAlreadyDeploying = "already deploying";
inline constexpr std::string_view kAgentBusy = "AI가 코드를 고치는 중이에요. 끝난 뒤에 배포해 주세요.";
inline constexpr std::string_view kAlreadyAnApp = "이미 앱이 있는 폴더예요";
inline constexpr std::string_view kLeaderOnly =
    "팀 리더의 Orvane에서 바꿀 수 있어요 (팀원 폴더는 리더 폴더를 따라가요).";
inline constexpr std::string_view kStillOwnFiles = "the folder still has files of its own";

// The key of a folder in DeployState: its path lexically normal, without a
// trailing separator, so "a/b/" and "a//b" are "a/b".
std::string deploying_key(const std::filesystem::path& folder);

// app_deploy: the folder (inside the workspace, holding an app, not being
// deployed already) synchronised with its team when it has a team loop,
// prepared on the class server, installed when its packages are out of
// date, built, packed and uploaded, with the thumbnail when `thumbnail` is
// an accepted image data URL. Sends "deploy" events {dir, message, step} to
// every view: "sync", "install", "build", "upload" ("{} KB"). Answers the
// uploaded app's AppInfo. Errors: "작업 폴더가 아니에요", kNoApp,
// kAlreadyDeploying, kAgentBusy, the team loop's text or kTeamSyncFailed,
// the client's texts (platform.h), the runtimes', install's, build's and
// pack's texts (run.h, pack.h). The folder leaves DeployState on every path.
Result<ordered_json> app_deploy(const shell::App& app, DeployState& state, const std::string& dir,
                                const std::string& project_id, const std::string& activity_id,
                                const std::optional<std::string>& thumbnail);

// app_status: the class server's DeployStatus for the activity, links
// absolute, with isApp from the folder itself. Errors: "작업 폴더가
// 아니에요", the client's texts, the strict reader's texts.
Result<ordered_json> app_status(const shell::App& app, const std::string& dir, const std::string& project_id,
                                const std::string& activity_id);

// app_adopt_starter: the folder's own entries moved into "old-files-…" and
// the starter project written; answers that folder's name. Errors: "작업
// 폴더가 아니에요", kAlreadyAnApp, kLeaderOnly, adopt_starter's texts.
Result<ordered_json> app_adopt_starter(const shell::App& app, const std::string& dir,
                                       const std::string& activity_id, const std::string& title);

// "old-files-YYYYMMDD-HHMM" for `now` as the clock of the fixed zone UTC+9
// reads it, whatever the computer's zone; a time before the epoch counts as
// the epoch.
std::string old_files_name(std::chrono::system_clock::time_point now);

// The file work of the adoption (blocking): makes the old-files folder (an
// existing one is fine), moves every entry but the kept ones (.git, .venv,
// .orvane, .DS_Store, Thumbs.db, desktop.ini, node_modules, .gitignore and
// the old-files folder itself) into it without replacing anything there,
// deletes .gitignore, writes the starter project. Errors: "{name}: already
// in {old-files folder}" for a name taken there (nothing replaced; entries
// moved before stay moved), "{what}: {system text}" for other failures,
// template::bootstrap's, kStillOwnFiles.
Result<std::string> adopt_starter(const std::filesystem::path& folder, std::string_view title,
                                  std::chrono::system_clock::time_point now);

}  // namespace orvane::deploy
