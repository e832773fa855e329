// Agent core and agent tools: the commands whose bodies live in agent/. Each
// handler takes the command's state objects, then its arguments, and calls
// its body; the comment above it names the body's file.
#include "lib/commands.h"

#include "agent/commands.h"
#include "agent/driver.h"
#include "agent/outputs.h"
#include "agent/state.h"
#include "agent/tools/preview.h"
#include "agent/tools/undo.h"

namespace orvane::lib::commands {

// agent/driver.h: starts an agent run, or queues the text as steering;
// answers "started" or "queued".
Answer agent_send(const Call& call) {
  auto agent_state = TRY(call.state<agent::AgentState>("AgentState"));
  auto id = TRY(call.u32("id"));
  auto conversation = TRY(call.text("conversation"));
  auto dir = TRY(call.text("dir"));
  auto system = TRY(call.text("system"));
  auto text = TRY(call.text("text"));
  auto mode = TRY(call.optional_text("mode"));
  return ordered_json(TRY(agent::agent_send(call.app(), id, conversation, dir, system, text, mode)));
}

// agent/commands.h: cancels the run with that id; answers null.
Answer agent_cancel(const Call& call) {
  auto agent_state = TRY(call.state<agent::AgentState>("AgentState"));
  auto id = TRY(call.u32("id"));
  agent::agent_cancel(*agent_state, id);
  return ordered_json(nullptr);
}

// The lane of the conversation named in the call: its history's read, its
// reset, its undo and the start of a run (agent_send's body, which starts the
// run and answers) keep their call order there.
std::optional<std::string> conversation_lane(const Call& call) {
  auto conversation = call.text("conversation");
  if (!conversation) return std::nullopt;
  return agent::conversation_lane(*conversation);
}

Answer agent_undo_arguments(const Call& call) {
  (void)TRY(call.state<agent::AgentState>("AgentState"));
  (void)TRY(call.text("conversation"));
  (void)TRY(call.text("dir"));
  return nullptr;
}

// agent/tools/undo.h (with the snapshots it restores): restores the newest
// undo snapshot of the folder; answers the number of files. agent_undo's
// slow part: it restores files.
Answer agent_undo(const Call& call) {
  auto agent_state = TRY(call.state<agent::AgentState>("AgentState"));
  auto conversation = TRY(call.text("conversation"));
  auto dir = TRY(call.text("dir"));
  return ordered_json(TRY(agent::agent_undo(*agent_state, conversation, dir)));
}

Answer agent_history_arguments(const Call& call) {
  (void)TRY(call.state<agent::AgentState>("AgentState"));
  (void)TRY(call.text("conversation"));
  (void)TRY(call.text("dir"));
  return nullptr;
}

// agent/commands.h: refuses a folder outside the workspace ("작업 폴더가
// 아니에요"), records the folder of the conversation and answers its
// messages as an array. agent_history's slow part (it resolves the folder
// and reads the stored copy), in the conversation's lane: a reset or a run
// sent after it finds the folder recorded.
Answer agent_history(const Call& call) {
  auto agent_state = TRY(call.state<agent::AgentState>("AgentState"));
  auto conversation = TRY(call.text("conversation"));
  auto dir = TRY(call.text("dir"));
  return ordered_json(TRY(agent::agent_history(*agent_state, conversation, dir)));
}

Answer agent_reset_arguments(const Call& call) {
  (void)TRY(call.state<agent::AgentState>("AgentState"));
  (void)TRY(call.text("conversation"));
  return nullptr;
}

// agent/commands.h: forgets the cached messages and deletes the stored copy
// of the folder recorded for the conversation (a failure to delete is
// ignored; the folder stays recorded). Answers null. agent_reset's slow
// part, in the conversation's lane: it takes the folder the calls before it
// recorded there.
Answer agent_reset(const Call& call) {
  auto agent_state = TRY(call.state<agent::AgentState>("AgentState"));
  auto conversation = TRY(call.text("conversation"));
  agent::agent_reset(*agent_state, conversation);
  return ordered_json(nullptr);
}

// agent/outputs.h: GET /api/desktop/build/outputs of the class server in
// use; answers its JSON as received (null for a body that is not JSON) or
// the error text.
Answer project_outputs(const Call& call) {
  auto activity_id = TRY(call.text("activityId"));
  auto output_activity_id = TRY(call.optional_text("outputActivityId"));
  return agent::project_outputs(call.app(), activity_id, output_activity_id);
}

// agent/tools/preview.h: hands the page's picture (or error) to the
// screenshot tool waiting for the token; answers null.
Answer agent_capture_done(const Call& call) {
  auto agent_state = TRY(call.state<agent::AgentState>("AgentState"));
  auto token = TRY(call.text("token"));
  auto image = TRY(call.optional_text("image"));
  auto error = TRY(call.optional_text("error"));
  agent::agent_capture_done(*agent_state, token, image, error);
  return ordered_json(nullptr);
}

}  // namespace orvane::lib::commands
