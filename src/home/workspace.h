// Opening the activity the student chose: its folder below the workspace
// (<workspace>/<project id>/<activity id>) with the runtimes, its own .venv
// and the starter project, written the first time and refreshed after.
#pragma once

#include <filesystem>
#include <optional>

#include "home/links.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::home {

// Blocking file and process work: run it on the blocking pool. Answers the
// record {"key", "projectId", "dir", "projectName", "activityName",
// "runtime"}. Errors: "invalid id" (nothing is created), "create {dir}:
// {reason}", the runtime's own texts, "starter: {reason}". A failed refresh
// of the application's starter files only writes
// "starter helpers not refreshed: {reason}" to `log`; changed files write
// "starter helpers refreshed: {paths}".
Result<ordered_json> open_activity_folder(const ActivityOpened& opened,
                                          const std::optional<std::filesystem::path>& resource_folder,
                                          const LogSink& log);

// The body of workspace_open: the opened activity (error "열린 활동이 없어요"
// without one), then open_activity_folder on the blocking pool.
Result<ordered_json> workspace_open(const shell::App& app, const LogSink& log);

}  // namespace orvane::home
