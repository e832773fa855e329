// The preview tools: preview_page reads the page report that the starter's
// development-server plugin serves ("__orvane/page": the route shown, the
// title and the visible text); preview_screenshot asks the page for a
// picture of the preview, which comes back through agent_capture_done. Both
// can first ask the page to show a route ("preview-go").
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/call_env.h"
#include "agent/state.h"
#include "agent/tools/result.h"
#include "agent/tools/run_link.h"
#include "util/json.h"

namespace orvane::agent {

inline constexpr std::string_view kNoDevServer =
    "The dev server isn't running yet (Orvane starts it; see .orvane/dev.log).";

// How long the tools wait; tests shorten them.
struct PreviewWaits {
  std::chrono::milliseconds after_go{2'500};      // for the preview to load a route
  std::chrono::milliseconds between_tries{1'200};  // between page-report attempts
  std::chrono::milliseconds report_limit{5'000};   // one page-report request
  std::chrono::milliseconds capture_limit{15'000};  // for the page's picture
};

// The development server's address: `.orvane/dev-url` trimmed, or nothing
// when it cannot be read (missing, a folder, a pipe), is not UTF-8 or is
// empty.
std::optional<std::string> dev_url(const std::filesystem::path& folder);

// The path argument as a route: trimmed, "/" when empty, a leading "/" added.
std::string route_of(std::string_view path);

// Sends "preview-go" with the route, then waits for the preview to load it.
void preview_go(const RunLink& run, std::string_view path, const PreviewWaits& waits = {});

// The page report, with up to four attempts (a 404 or a report of another
// route is tried again). Texts: kNoDevServer, "{address}: {error}", "the dev
// server answered {status} for {address}", "No page snapshot: {last error}. …",
// or "Preview page {page} — title: {title}\n\n{text}" (ok).
ToolResult preview_page(const RunLink& run, const json& arguments, const CallEnv& env,
                        const PreviewWaits& waits = {});

// A picture of the preview as the student sees it: sends "capture" with the
// token "{run}-{ms}" and waits for agent_capture_done. ok answers carry the
// image message.
ToolResult preview_screenshot(const RunLink& run, const json& arguments, const CallEnv& env,
                              const PreviewWaits& waits = {});

// The page's answer to a capture: hands the picture (a data:image/ URL) or
// the error to the waiting tool. An unknown or already answered token, or a
// tool that stopped waiting, is ignored.
void agent_capture_done(AgentState& state, const std::string& token, const std::optional<std::string>& image,
                        const std::optional<std::string>& error);

}  // namespace orvane::agent
