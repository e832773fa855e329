#include "agent/step_loop.h"

#include <algorithm>

#include "agent/tools/run_shell.h"

namespace orvane::agent {

std::uint64_t token_budget(const Tuning& tuning) {
  const std::uint64_t reserve = std::max<std::uint64_t>(16000, tuning.context_length / 10);
  std::uint64_t budget = tuning.context_length > reserve ? tuning.context_length - reserve : 0;
  budget = budget > tuning.max_tokens ? budget - tuning.max_tokens : 0;
  return std::clamp<std::uint64_t>(budget, 20000, 150000);
}

std::uint64_t keep_size(std::uint64_t budget) { return std::clamp<std::uint64_t>(budget, 40000, 150000); }

std::uint64_t usage_tokens(const std::optional<json>& usage) {
  if (!usage || !usage->is_object()) return 0;
  std::uint64_t total = 0;
  for (const char* key : {"prompt_tokens", "completion_tokens"}) {
    const auto value = usage->find(key);
    if (value == usage->end()) continue;
    if (value->is_number_unsigned()) total += value->get<std::uint64_t>();
    else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) total += value->get<std::uint64_t>();
  }
  return total;
}

std::optional<std::string_view> continuation_note(const Turn& turn, bool cancelled) {
  if (!turn.complete && !cancelled) return kInterruptedNote;
  if (turn.finish_reason == "length" && turn.tool_calls.empty()) return kLengthNote;
  return std::nullopt;
}

json assistant_message(const Turn& turn, bool with_calls) {
  json message{{"role", "assistant"}, {"content", turn.text.empty() ? json(nullptr) : json(turn.text)}};
  if (!turn.reasoning_details.empty()) message["reasoning_details"] = turn.reasoning_details;
  if (with_calls && !turn.tool_calls.empty()) {
    json calls = json::array();
    for (const ToolCall& call : turn.tool_calls) {
      calls.push_back({{"id", call.id},
                       {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    }
    message["tool_calls"] = std::move(calls);
  }
  return message;
}

ShellRunner agent_shell_runner() {
  return [](const std::string& command_line, std::uint64_t limit_seconds, const std::filesystem::path& folder,
            const std::filesystem::path& runtime_root, const std::function<bool()>& cancelled,
            const std::function<void(bool, pid_t)>& running) {
    const ToolResult result = run_shell(command_line, limit_seconds, folder, runtime_root, cancelled,
                                        [&running](std::optional<pid_t> group) {
                                          running(group.has_value(), group.value_or(0));
                                        });
    return ShellOutcome{result.ok, result.text};
  };
}

std::uint64_t estimate_tokens(const std::vector<json>& conversation, const UsageRecord& usage, std::uint64_t overhead) {
  std::uint64_t chars = 0;
  if (usage.valid && conversation.size() >= usage.length) {
    for (std::size_t index = usage.length; index < conversation.size(); ++index) {
      chars += message_chars(conversation[index]);
    }
    return usage.tokens + chars / 4;
  }
  for (const json& message : conversation) chars += message_chars(message);
  return (overhead + chars) / 4;
}

}  // namespace orvane::agent
