// The event "agent": every report of a run to the page. A payload is one JSON
// object with "id" (the run number), "kind" and the fields of that kind. The
// builders below make the payload without "id"; the run's host puts it in
// (and the driver does so by hand for its final events).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane::shell {
class App;
}

namespace orvane::agent {

inline constexpr std::string_view kAgentEvent = "agent";

namespace event {

// A piece of the model's reply text as it streams.
json text(std::string piece);
// A piece of the model's reasoning text.
json thinking(std::string piece);
// The call waits in the class server's queue.
json wait(json queued, json waited_ms);
// A tool call (or an own check, with args "{}") about to run.
json tool(std::string call_id, std::string name, std::string args);
// A tool call (or own check) finished; `output` is the display text.
json tool_result(std::string call_id, bool ok, std::string output);
// A note to the student.
json notice(std::string text);
// The conversation could not be written to chat.json (`text`: why); the
// messages stay in the chat and the next change writes them again.
json unsaved(std::string text);
// A write of the conversation held after an "unsaved" one.
json saved();
// The model asks the student.
json question(std::string question, std::vector<json> options, bool multiple);
// A preview screenshot is wanted; the page answers with the token.
json capture(std::string token);
// The preview is to show this route.
json preview_go(std::string path);
// Number of files in the request's undo snapshot.
json changes(std::uint64_t files);
// Last event of a run that ended without error.
json done();
// Last event of a run that ended with an error; status 0 when there was none.
json error(std::uint16_t status, std::string text);

}  // namespace event

// `payload` with "id" set to the run number (replacing any "id" present).
json with_run_number(json payload, std::uint32_t run);

// Sends the payload as the event "agent" to the window "main". A failure to
// deliver is ignored.
void emit(const shell::App& app, const json& payload);

}  // namespace orvane::agent
