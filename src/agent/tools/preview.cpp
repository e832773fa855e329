/*
 * Moves the student's preview to a route and reports what it shows, either as page text or as a
 * picture. preview_page polls a page report from the dev server, whose address dev_url reads from
 * the project folder. preview_screenshot instead registers a token in the run's AgentState, emits
 * a capture event and blocks on a future, which agent_capture_done fulfils when it is called with
 * the same token. Both tools refuse when there is no dev server address, before the preview is
 * moved.
 */
#include "agent/tools/preview.h"

#include <future>
#include <thread>
#include <utility>

#include "agent/events.h"
#include "agent/tools/page_get.h"
#include "runtime/own_folder.h"
#include "util/http.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/walltime.h"

namespace orvane::agent {
namespace {

constexpr int kReportAttempts = 4;
// A page report is a small JSON object; anything longer is not one.
constexpr std::size_t kReportBytes = 4u << 20;
// The dev server's address is one short line; more is cut (and then fails as
// an address).
constexpr std::uint64_t kDevUrlBytes = 4096;

constexpr std::string_view kNoScreenshots = "Screenshots aren't available here.";
constexpr std::string_view kNoAnswer = "No screenshot: the preview didn't answer in time (is it showing the app?).";
constexpr std::string_view kNoPicture = "no picture: the preview isn't showing the app";

// Lets "/about/" and "/about" compare equal; "/" becomes the empty string.
std::string without_trailing_slashes(std::string_view route) {
  while (route.ends_with('/')) route.remove_suffix(1);
  return std::string(route);
}

std::optional<std::string> path_argument(const json& arguments) { return string_field(arguments, "path"); }

ToolResult no_snapshot(const std::string& last_error) {
  return ToolResult::failure("No page snapshot: " + last_error +
                             ". The preview may not be showing the app, or this folder's starter is older (its dev "
                             "plugin reports nothing). The student's screen is in the Preview card.");
}

}  // namespace

std::optional<std::string> dev_url(const std::filesystem::path& folder) {
  // Only a regular file in a real `.orvane`: a link there would put another
  // file's text into the address, and so into the tool's answer.
  const auto content = runtime::read_own_file(folder, "dev-url", kDevUrlBytes);
  if (!content || !*content || !utf8::is_valid(**content)) return std::nullopt;
  const std::string_view address = text::trim(**content);
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

// Blank input means the root, and "about" becomes "/about", so the result starts with a slash
// whatever the caller passed.
std::string route_of(std::string_view path) {
  const std::string_view trimmed = text::trim(path);
  if (trimmed.empty()) return "/";
  if (trimmed.starts_with('/')) return std::string(trimmed);
  return "/" + std::string(trimmed);
}

// Blocks the calling thread for `after_go`, even when there is no emitter, so that the preview has
// time to change page before it is read.
void preview_go(const RunLink& run, std::string_view path, const PreviewWaits& waits) {
  if (run.emit) run.emit(event::preview_go(route_of(path)));
  std::this_thread::sleep_for(waits.after_go);
}

// A 404, a body that does not parse and a report for another page are tried again, as the preview
// may still be loading. A failed request or any other status outside 200 to 299 ends the call at
// once.
ToolResult preview_page(const RunLink& run, const json& arguments, const CallEnv& env, const PreviewWaits& waits) {
  const auto server = dev_url(env.folder);
  if (!server) return ToolResult::failure(std::string(kNoDevServer));
  const auto path = path_argument(arguments);
  if (path) preview_go(run, *path, waits);
  const std::string address = *server + (server->ends_with('/') ? "" : "/") + "__orvane/page";

  // Declared outside the choice below so that the reference stays valid for the whole function.
  const HttpClient defaults;
  const HttpClient& client = env.client ? *env.client : defaults;
  http::Request request = client.request("GET", address);
  request.total_timeout = waits.report_limit;

  std::string last_error;
  for (int attempt = 0; attempt < kReportAttempts; ++attempt) {
    // Waits between tries only: four attempts sleep at most three times.
    if (attempt > 0) std::this_thread::sleep_for(waits.between_tries);
    auto reply = get_page(request, kReportBytes);
    if (!reply) return ToolResult::failure(address + ": " + reply.error());
    const int status = reply->head.status;
    if (status == 404) {
      last_error = "no snapshot yet";
      continue;
    }
    if (status < 200 || status > 299) {
      return ToolResult::failure("the dev server answered " + http::status_text(status) + " for " + address);
    }
    // A body that broke off counts as empty, which does not parse.
    auto report = parse_json(reply->body_error ? std::string() : reply->body);
    if (!report) continue;
    // A missing field becomes empty text, so a report without a title still counts.
    const std::string page = string_field(*report, "page").value_or("");
    const std::string title = string_field(*report, "title").value_or("");
    const std::string text = string_field(*report, "text").value_or("");
    if (path) {
      const std::string route = route_of(*path);
      // The route "/" accepts whatever page is reported. For other routes a different page means
      // another try: asking for "about" while the report says "/home" keeps polling. Without a
      // path argument the first report that parses is used.
      if (without_trailing_slashes(page) != without_trailing_slashes(route) && route != "/") {
        last_error = "the preview shows " + page + ", not " + route;
        continue;
      }
    }
    return ToolResult::success("Preview page " + page + " \u2014 title: " + title + "\n\n" +
                               std::string(text::trim(text)));
  }
  return no_snapshot(last_error);
}

ToolResult preview_screenshot(const RunLink& run, const json& arguments, const CallEnv& env,
                              const PreviewWaits& waits) {
  // Checked before anything else, so a model without images never moves the preview.
  if (!env.images) {
    return ToolResult::failure("This model takes no images; use preview_page for the page's text instead.");
  }
  if (!dev_url(env.folder)) return ToolResult::failure(std::string(kNoDevServer));
  const auto path = path_argument(arguments);
  if (path) preview_go(run, *path, waits);
  if (!run.state) return ToolResult::failure(std::string(kNoScreenshots));

  // Run number and clock together tell captures apart: run 7 at millisecond 1500 gives "7-1500".
  const std::string token = std::to_string(run.run_number) + "-" + std::to_string(walltime::unix_millis());
  // The entry must be open before the event goes out; otherwise a quick answer would find no token
  // waiting and be dropped.
  std::future<Result<std::string>> answer = run.state->open_capture(token);
  if (run.emit) run.emit(event::capture(token));

  if (answer.wait_for(waits.capture_limit) != std::future_status::ready) {
    // Nobody answered: the pending entry goes too, so a late answer finds
    // nothing.
    run.state->take_capture(token);
    return ToolResult::failure(std::string(kNoAnswer));
  }
  Result<std::string> picture = fail(std::string(kNoAnswer));
  // get() throws future_error when the promise was destroyed without a value. That is reported
  // like a timeout instead of escaping from the tool.
  try {
    picture = answer.get();
  } catch (const std::future_error&) {
    return ToolResult::failure(std::string(kNoAnswer));
  }
  if (!picture) return ToolResult::failure(std::move(picture).error());
  // Whole kilobytes, rounded down, of the data URL's text rather than of the decoded picture: 2047
  // characters show as 1 KB.
  const std::string kilobytes = std::to_string(picture->size() / 1024);
  ToolResult result = ToolResult::success("Screenshot taken (" + kilobytes + " KB); it follows this result as an image.");
  const std::string where = path ? " (" + *path + ")" : "";
  result.image = image_message("[Orvane] The preview as the student sees it now" + where + ":", std::move(*picture));
  return result;
}

// Hands the answer to the preview_screenshot call waiting on `token`. A token with no entry, such
// as one that has timed out, is ignored.
void agent_capture_done(AgentState& state, const std::string& token, const std::optional<std::string>& image,
                        const std::optional<std::string>& error) {
  std::optional<std::promise<Result<std::string>>> waiting = state.take_capture(token);
  if (!waiting) return;
  // A usable image wins even when an error came with it. Anything without the image prefix is a
  // failure, which carries the given error or, without one, the standard text.
  if (image && image->starts_with("data:image/")) {
    waiting->set_value(*image);
  } else {
    waiting->set_value(fail(error ? *error : std::string(kNoPicture)));
  }
}

}  // namespace orvane::agent
