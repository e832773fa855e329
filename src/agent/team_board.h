// The team board: after a team order finished, the model brings the team's
// small board of goals and next steps up to date in one streamed call
// without tools. Best effort: every failure answers no board; failed calls
// and unusable replies leave one line in the activity log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/view_records.h"
#include "util/json.h"

namespace orvane::agent {

inline constexpr std::string_view kEmptyBoard = R"({"goals":[],"next":[]})";
inline constexpr std::string_view kBoardSystem =
    "You keep a small board for a student team building a web app together: what is done, in progress, blocked, "
    "and what comes next. Reply with JSON only — no prose, no code fences.";

// The user message of the board call.
std::string board_prompt(const std::optional<json>& board, std::string_view requested_by, std::string_view request,
                         std::string_view outcome);

// The board in a reply: the JSON object between its first "{" and the last
// "}", its goals and next steps cleaned and bounded; nothing when there is
// no such object.
std::optional<json> parse_board(std::string_view reply);

// The request body of the board call.
json board_body(const std::optional<json>& board, std::string_view requested_by, std::string_view request,
                std::string_view outcome);

// Asks the class server's model for the new board (call kind "board", a new
// run identifier, no user agent, no overall time limit). Blocks: run it as a
// task.
std::optional<json> team_board(const shell::App& app, const std::optional<json>& board, std::string_view requested_by,
                               std::string_view request, std::string_view outcome);

}  // namespace orvane::agent
