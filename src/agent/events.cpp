/*
 * Turns what happens in a run into JSON payloads and hands them to the application. A builder
 * fixes the "kind" and field names of its event, with_run_number then stamps the run on the
 * payload, and emit sends it as it stands. No state is kept here, so the order of events is up to
 * the callers.
 */
#include "agent/events.h"

#include "shell/app.h"

namespace orvane::agent {
namespace event {

json text(std::string piece) { return {{"kind", "text"}, {"text", std::move(piece)}}; }

json thinking(std::string piece) { return {{"kind", "thinking"}, {"text", std::move(piece)}}; }

json wait(json queued, json waited_ms) {
  // Both values come in as JSON, so whatever the caller holds, null included, passes through
  // unchanged.
  return {{"kind", "wait"}, {"queued", std::move(queued)}, {"waitedMs", std::move(waited_ms)}};
}

json tool(std::string call_id, std::string name, std::string args) {
  return {{"kind", "tool"},
          {"callId", std::move(call_id)},
          {"name", std::move(name)},
          {"args", std::move(args)}};
}

json tool_result(std::string call_id, bool ok, std::string output) {
  return {{"kind", "tool-result"},
          {"callId", std::move(call_id)},
          {"ok", ok},
          {"output", std::move(output)}};
}

json notice(std::string text) { return {{"kind", "notice"}, {"text", std::move(text)}}; }

json unsaved(std::string text) { return {{"kind", "unsaved"}, {"text", std::move(text)}}; }

json saved() { return {{"kind", "saved"}}; }

json question(std::string question, std::vector<json> options, bool multiple) {
  // The vector becomes a JSON array, so an empty one is sent as [] and not as null.
  return {{"kind", "question"},
          {"question", std::move(question)},
          {"options", json(std::move(options))},
          {"multiple", multiple}};
}

json capture(std::string token) { return {{"kind", "capture"}, {"token", std::move(token)}}; }

json preview_go(std::string path) { return {{"kind", "preview-go"}, {"path", std::move(path)}}; }

json changes(std::uint64_t files) { return {{"kind", "changes"}, {"files", files}}; }

json done() { return {{"kind", "done"}}; }

json error(std::uint16_t status, std::string text) {
  return {{"kind", "error"}, {"status", status}, {"text", std::move(text)}};
}

}  // namespace event

json with_run_number(json payload, std::uint32_t run) {
  // A string key can't be set on an array, number or text, so such a payload is replaced first: 5
  // with run 7 becomes {"id": 7}.
  if (!payload.is_object()) payload = json::object();
  payload["id"] = run;
  return payload;
}

void emit(const shell::App& app, const json& payload) {
  (void)app.emit(kAgentEvent, payload);
}

}  // namespace orvane::agent
