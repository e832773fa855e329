// The tool calls of one model reply, run in batches: a leading run of
// read-only calls together, every other call alone. Each call is announced
// ("tool") before any of its batch is awaited, answered ("tool-result") and
// appended as a tool message in the reply's order; pictures the tools return
// are appended after them with older ones cut down, then the student's
// steering texts. A model that keeps making the same call is stopped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/call_env.h"
#include "agent/chat_store.h"
#include "agent/events.h"
#include "agent/host.h"
#include "agent/checks.h"
#include "agent/model/turn.h"
#include "agent/model/tuning.h"
#include "agent/tools/dispatch.h"
#include "agent/tools/spill.h"
#include "util/json.h"
#include "util/rt.h"

namespace orvane::agent {

// What the tool handling keeps for the whole run.
struct ToolRunState {
  std::vector<ToolCall> record;    // every call started in the run, in order
  CheckState checks;               // TypeScript edits, log marks and check passes
};

enum class AfterTools { end_run, next_step };

inline constexpr std::array<std::string_view, 6> kReadOnlyTools = {
    "read_file", "fetch_url", "list_files", "search_files", "linked_files", "project_outputs"};

inline constexpr std::string_view kRepeatStopped = "Not run: the run stopped because a call was repeated.";
inline constexpr std::string_view kStoppedByStudent = "Stopped by the student.";
inline constexpr std::string_view kRepeatNotice =
    "AI가 같은 작업을 계속 반복해서 멈췄어요. 무엇이 안 되는지 알려 주거나 다르게 요청해 보세요.";

bool is_read_only_tool(std::string_view name);


// 1 plus the calls at the end of `record` with the same name and the same
// arguments bytes as `call`.
std::uint64_t repeat_count(const std::vector<ToolCall>& record, const ToolCall& call);

// The conversation with older pictures cut down for `new_images` more: from
// the newest back, the k-th message carrying a picture keeps it only while
// k + new_images <= 1.
std::vector<json> bound_images(std::vector<json> messages, std::size_t new_images);

json tool_message(const std::string& call_id, std::string content);

// Runs `calls` (not empty, in the reply's order; the assistant message is
// appended already). Answers end_run after a repeat stop (with the notice)
// or when ask_student was called, else next_step.
template <Host H>
AfterTools run_tool_calls(const H& host, const std::vector<ToolCall>& calls, const CallEnv& env, ToolRunState& run) {
  bool asked = false;
  bool repeat_stop = false;
  std::vector<json> images;
  std::size_t next = 0;
  while (next < calls.size()) {
    std::size_t end = next + 1;
    if (is_read_only_tool(calls[next].name)) {
      while (end < calls.size() && is_read_only_tool(calls[end].name)) ++end;
    }
    if (repeat_stop || host.cancelled()) {
      const std::string_view text = repeat_stop ? kRepeatStopped : kStoppedByStudent;
      for (std::size_t i = next; i < end; ++i) host.append(tool_message(calls[i].id, std::string(text)));
      next = end;
      continue;
    }

    struct Started {
      const ToolCall* call;
      std::uint64_t repeats;
      rt::Task<ToolResult> task;
    };
    std::vector<Started> started;
    for (std::size_t i = next; i < end; ++i) {
      const ToolCall& call = calls[i];
      host.emit(event::tool(call.id, call.name, call.arguments));
      const std::uint64_t repeats = repeat_count(run.record, call);
      run.record.push_back(call);
      started.push_back({&call, repeats, rt::spawn([held = host.clone(), call, env = env.clone(), repeats] {
                           return dispatch(held, call, env, repeats);
                         })});
    }
    for (Started& each : started) {
      const ToolCall& call = *each.call;
      ToolResult result;
      try {
        result = each.task.get();
      } catch (...) {
        result = ToolResult::failure(tool_crash_text(std::current_exception()));
      }
      if (result.image) images.push_back(std::move(*result.image));
      if (call.name == "ask_student") asked = true;
      after_tool_call(run.checks, env.folder, call, result.ok);
      Bounded held = bounded(env.folder, call.name, result.text);
      host.emit(event::tool_result(call.id, result.ok, std::move(held.display)));
      host.append(tool_message(call.id, std::move(held.model)));
      if (each.repeats >= 4) repeat_stop = true;
    }
    next = end;
  }

  if (repeat_stop) {
    host.emit(event::notice(std::string(kRepeatNotice)));
    return AfterTools::end_run;
  }
  if (!images.empty()) {
    const auto state = host.state();
    auto stored = state ? history_of(*state, std::string(host.conversation()))
                        : Result<std::vector<json>>(std::unexpected(std::string()));
    if (stored) {
      std::vector<json> messages = bound_images(std::move(*stored), images.size());
      for (json& image : images) messages.push_back(std::move(image));
      host.replace(std::move(messages));
    } else {
      for (json& image : images) host.append(std::move(image));
    }
  }
  for (std::string& text : host.take_steering()) host.append(json{{"role", "user"}, {"content", std::move(text)}});
  return asked ? AfterTools::end_run : AfterTools::next_step;
}

}  // namespace orvane::agent
