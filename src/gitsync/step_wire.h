// What the program asks the repository helper orvane-git (requests on its
// standard input, one after another) and what the helper answers (on its
// standard output, one answer per request): one JSON object each, framed by
// its length. The Cookie headers travel here, never on a command line or in
// an environment.
#pragma once

#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gitsync/gitsync.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::gitsync::wire {

// The most a request or an answer may hold.
inline constexpr std::size_t kRequestLimit = std::size_t{1} << 20;
inline constexpr std::size_t kAnswerLimit = std::size_t{16} << 20;
// The most an answer's value may take once read (util/json_budget.h): a
// frame of tiny values builds many times its length.
inline constexpr std::size_t kAnswerBuilt = 4 * kAnswerLimit;

// How long one step may take (a fetch or push of a large repository
// included) unless the program says otherwise.
inline constexpr std::uint32_t kStepSeconds = 180;

// The helper's environment entry naming the program that started it (its
// process id): the helper ends with that process, and at once when its
// parent is someone else by the time it looks (the program ended first). A
// helper started by hand, or through a program in between, names none.
inline constexpr const char* kParentVariable = "ORVANE_GIT_PARENT";

// A request or an answer as it goes over a pipe: its length in decimal
// digits, a newline, then the text.
std::string framed(std::string_view text);

// The first frame at the start of `bytes`, read as they arrive: the text and
// how many bytes it took, or nullopt while it is not whole yet. Errors (the
// stream cannot be read on): "frame: no length", "frame: longer than {limit}
// bytes".
struct Frame {
  std::string text;
  std::size_t used = 0;
};
Result<std::optional<Frame>> take_frame(std::string_view bytes, std::size_t limit);

// The helper's exit status when it ended because no request came for
// kIdleSeconds: it read nothing of the request that may have raced its end.
inline constexpr int kIdleEnd = 4;
inline constexpr unsigned kIdleSeconds = 60;
// The helper's environment entry that shortens its idle time (whole seconds,
// 1 to kIdleSeconds), for tests that watch a helper end idle.
inline constexpr const char* kIdleVariable = "ORVANE_GIT_IDLE_SECONDS";

// One coarse step of the activity's repository and all it needs.
struct Request {
  // leader | save-order | discard | revert | head | follow | backups | export
  // | open | save | push | fetch | reset | remove-added | retarget | backup
  std::string step{};
  std::filesystem::path folder{};
  std::string url{};
  std::vector<std::string> headers{};
  Author author{};
  std::string title{};
  std::string message{};
  std::string revision{};  // a commit (revert's sha, reset's and backup's revision)
  SaveMode mode{};
  bool takeover = false;
  std::string activity_id{};  // export
  std::string name{};         // export
  // How long the program lets the step run (0: kStepSeconds). The
  // helper ends itself a little past it, should the program not.
  std::uint32_t seconds = 0;
};

std::string request_text(const Request& request);
// Error: "request: {cause}".
Result<Request> read_request(std::string_view text);

// The answer of a step: {"ok": value} or {"error": text}, with "log": the
// lines the step left for the activity log (step_log.h) when there are any.
std::string answer_text(const Result<ordered_json>& value, const std::vector<std::string>& log = {});
// The value, or the step's error. Error also for an answer that is not well
// formed, or whose value would take more than kAnswerBuilt bytes:
// "repository helper: malformed answer". The log's lines, whatever the
// answer, go to `log` when given: at most kStepLogLines, each at most
// kLogLineLength bytes with every control character a space.
Result<json> read_answer(std::string_view text, std::vector<std::string>* log = nullptr);
inline constexpr std::size_t kLogLineLength = 2000;

// A save's record and back; commit ids as 40 hex digits or null.
ordered_json to_json(const Saved& saved);
Result<Saved> saved_from_json(const json& value);
Result<std::vector<Backup>> backups_from_json(const json& value);

}  // namespace orvane::gitsync::wire
