// When the application asks for updates and what it tells of each step: the
// hourly loop, one check (manual or not), and the "update-state" event with
// its activity-log line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "update/updater.h"
#include "util/result.h"
#include "util/rt.h"

namespace orvane::update {

// The five statuses of "update-state".
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kUpToDate = "uptodate";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kFailed = "failed";

// The activity-log line of an event: "update {status} {version} {message}"
// (absent values as empty texts) with trailing white space removed, so
// "update checking", and "update failed  {text}" for a failed check.
std::string log_line(std::string_view status, const std::optional<std::string>& version,
                     const std::optional<std::string>& message);

// Writes the log line, then sends "update-state" to `main` with the keys
// status, version, message, manual in this order. Failures of either are
// ignored.
void emit(const shell::App& app, std::string_view status, const std::optional<std::string>& version,
          const std::optional<std::string>& message, bool manual);

// One check against `manifest_url`. A held update answers "ready" without
// asking the server; otherwise sends "uptodate" (the running version), or
// "downloading" and, once the package verified and is held (replacing any
// held before), "ready". Never sends "checking" or "failed": the error text
// is the answer. A failed check holds nothing new. Blocks on the network:
// run it as a task.
Status check(const shell::App& app, std::string_view manifest_url, bool manual, const Config& config);

struct LoopTimings {
  std::chrono::milliseconds first{20'000};    // from the start to the first check
  std::chrono::milliseconds period{3'600'000};  // from the end of a check to the next
};

// The update loop: waits `timings.first`, checks (not manual), sends "failed"
// (no version, manual false) when the check fails, waits `timings.period`
// and checks again, for as long as the application lives or until `stop` is
// cancelled. Holds the application only while a check runs.
void start(const shell::App& app, std::string manifest_url, Config config, LoopTimings timings = {},
           rt::CancelToken stop = {});

}  // namespace orvane::update
