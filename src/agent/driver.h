// One request from its start to its end: `agent_send` starts a run or queues
// the text as steering for the live one, and `drive` gathers what the run
// needs (class server, cookie, runtimes, model id, system prompt, undo
// snapshot folder, run identifier), runs the step loop once and again for
// steering that came meanwhile, reports the changed files and the outcome,
// and clears the run's marks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/host.h"
#include "agent/state.h"
#include "agent/step_loop.h"
#include "shell/app.h"
#include "util/result.h"

namespace orvane::agent {

inline constexpr std::string_view kEmptyMessage = "빈 메시지예요";

struct DriveResult {
  RunOutcome outcome;
  bool cancelled = false;  // the run number was marked cancelled at the end
};

// The request's undo snapshot folder: `.orvane/undo/{ms since the epoch}`.
std::filesystem::path undo_snapshot_folder(const std::filesystem::path& activity);

// Runs one request to its end (blocking; call it from a task). `busy` is the
// conversation's busy mark set by the caller; the driver releases it, after
// dropping leftover steering texts, just before the final event, so a message
// sent after "done" starts a new run.
DriveResult drive(const shell::App& app, const std::string& conversation, const std::filesystem::path& dir,
                  const std::string& system, std::uint32_t id, bool plan, const Observer& observer,
                  std::optional<BusyGuard> busy);

// The body of `agent_send`: "started" (a driver task runs the request) or
// "queued" (the text waits as steering for the live run). Errors include
// append_message's (agent/chat_store.h): a stored conversation that cannot be
// read now is never replaced, so no run starts on it.
Result<std::string> agent_send(const shell::App& app, std::uint32_t id, const std::string& conversation,
                               const std::string& dir, const std::string& system, const std::string& text,
                               const std::optional<std::string>& mode);

}  // namespace orvane::agent
