/*
 * Turns a finished team request into a new board through one model call. The board is passed in
 * and handed back as JSON, and nothing is kept here between calls. team_board first needs a server
 * address, a chat address and the session cookies, and gives up before the model is asked when one
 * is missing. Then board_body wraps the text of board_prompt, stream_turn fetches the reply, and
 * parse_board rebuilds a bounded board from it, so the model's raw JSON is not passed on.
 */
#include "agent/team_board.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "agent/clip.h"
#include "agent/host.h"
#include "agent/model/model_info.h"
#include "agent/model/stream_turn.h"
#include "agent/session_cookies.h"
#include "agent/state.h"
#include "home/server.h"
#include "runtime/activity_log.h"
#include "util/run_blocking.h"
#include "util/text.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

// Both limits lie above what the prompt asks for (25 goals, 5 next steps), so a reply that
// overshoots a little is kept whole; a 31st goal or an 11th step is dropped.
constexpr std::size_t kMaxGoals = 30;
constexpr std::size_t kMaxNext = 10;

// The trimmed text of `key` cut to `limit` characters, when it is a text
// that is not blank.
std::optional<std::string> trimmed_field(const json& item, const char* key, std::size_t limit) {
  const auto found = item.find(key);
  if (found == item.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // The cut comes after the trim, so blanks at the start use up none of the limit. The copy is
  // needed because the view points into `item`.
  return std::string(utf8::first_chars(trimmed, limit));
}

// Folds the model's wording into the three statuses of the board: " Finished " is trimmed and
// lowered to "finished" and gives "done", while "in progress", a missing status or a number gives
// "active".
std::string goal_status(const json& item) {
  const auto found = item.find("status");
  if (found == item.end() || !found->is_string()) return "active";
  const std::string status = text::ascii_lower(text::trim(found->get_ref<const std::string&>()));
  if (status == "done" || status == "finished" || status == "completed") return "done";
  if (status == "blocked" || status == "stuck" || status == "failed") return "blocked";
  return "active";
}

}  // namespace

std::string board_prompt(const std::optional<json>& board, std::string_view requested_by, std::string_view request,
                         std::string_view outcome) {
  const std::string board_text = board ? board->dump() : std::string(kEmptyBoard);
  // The doubled braces are fmt's escape for literal ones. The board's own braces need none,
  // because it goes in as an argument and not as part of the format.
  return fmt::format(
      "Current board (JSON):\n{}\n\nA request just finished.\nRequested by: {}\nRequest: {}\nOutcome: {}\n\n"
      "Update the board:\n"
      "- goals are short (at most 12 words) features or tasks as the team would say them, not file names;\n"
      "- set the request's goal to \"done\" (or \"blocked\", with why in note, when it failed); add it if it is new;\n"
      "- keep the other goals unless this outcome changes them; at most 25 goals, dropping the oldest done ones "
      "first;\n"
      "- \"by\" is who asked for it; \"next\" is 1-5 sensible next steps;\n"
      "- write in the language the team uses.\n"
      "Return exactly this JSON shape: "
      "{{\"goals\":[{{\"title\":\"…\",\"status\":\"done\"|\"active\"|\"blocked\",\"note\":\"…\",\"by\":\"…\"}}],"
      "\"next\":[\"…\"]}}",
      board_text, requested_by, clip(request, 2000), clip(outcome, 3000));
}

std::optional<json> parse_board(std::string_view reply) {
  const auto open = reply.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = reply.rfind('}');
  // In "} {" the last closing brace comes before the first opening one; without this check the
  // length below would wrap around.
  if (close == std::string_view::npos || close < open) return std::nullopt;
  const auto parsed = parse_json(reply.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;

  // A missing "goals", or one that is not an array, gives an empty list, so the reply {} yields an
  // empty board and not nullopt.
  json goals = json::array();
  if (const auto items = parsed->find("goals"); items != parsed->end() && items->is_array()) {
    for (const json& item : *items) {
      // Counts the goals kept, not the items seen: entries without a usable title take no place.
      if (goals.size() >= kMaxGoals) break;
      if (!item.is_object()) continue;
      const auto title = trimmed_field(item, "title", 120);
      if (!title) continue;
      json goal{{"title", *title}, {"status", goal_status(item)}};
      // A blank note or name leaves its key out, so readers must not expect "note" or "by" in a
      // goal.
      if (const auto note = trimmed_field(item, "note", 300)) goal["note"] = *note;
      if (const auto by = trimmed_field(item, "by", 60)) goal["by"] = *by;
      goals.push_back(std::move(goal));
    }
  }
  json next = json::array();
  if (const auto items = parsed->find("next"); items != parsed->end() && items->is_array()) {
    for (const json& item : *items) {
      if (next.size() >= kMaxNext) break;
      if (!item.is_string()) continue;
      const std::string_view trimmed = text::trim(item.get_ref<const std::string&>());
      if (!trimmed.empty()) next.push_back(std::string(utf8::first_chars(trimmed, 200)));
    }
  }
  return json{{"goals", std::move(goals)}, {"next", std::move(next)}};
}

json board_body(const std::optional<json>& board, std::string_view requested_by, std::string_view request,
                std::string_view outcome) {
  return {{"model", "default"},
          {"messages", json::array({{{"role", "system"}, {"content", std::string(kBoardSystem)}},
                                    {{"role", "user"}, {"content", board_prompt(board, requested_by, request, outcome)}}})},
          {"stream", true}};
}

std::optional<json> team_board(const shell::App& app, const std::optional<json>& board, std::string_view requested_by,
                               std::string_view request, std::string_view outcome) {
  const auto server = url::parse(home::current_server(app));
  if (!server) return std::nullopt;
  const auto chat_url = on_server(server->serialize(), "/api/v1/chat/completions");
  if (!chat_url) return std::nullopt;
  // A throw while the cookies are read becomes nullopt, which stays distinct from an empty cookie
  // text: only the former ends the call.
  const std::optional<std::string> cookie = rt::run_blocking(
      [&app, &server] { return std::optional<std::string>(session_cookies(app, *server)); },
      [](std::exception_ptr) { return std::optional<std::string>(); });
  if (!cookie) return std::nullopt;
  const ModelEnv env{std::make_shared<const HttpClient>(model_client(false)), *chat_url, *cookie,
                     std::string(kCallBoard), new_run_identifier()};
  // The pieces of the stream are ignored because parse_board needs the text up to its last brace.
  const auto reply = stream_turn(env, board_body(board, requested_by, request, outcome), [](const Delta&) {},
                                 [] { return false; });
  if (!reply) {
    runtime::append_activity_log(fmt::format("team-board failed ({}): {}", reply.error().status, reply.error().message));
    return std::nullopt;
  }
  auto parsed = parse_board(reply->text);
  if (!parsed) runtime::append_activity_log(fmt::format("team-board: not a board: {}", clip(reply->text, 200)));
  return parsed;
}

}  // namespace orvane::agent
