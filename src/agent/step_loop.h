// One pass of a student's request through the model: steps of one streamed
// request each, the reply shown as it streams and stored, the tool calls
// carried out, the end-of-run checks after a reply without tools, and one
// last text-only request after 100 steps. Talks to the application only
// through its host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/call_env.h"
#include "agent/chat_store.h"
#include "agent/checks.h"
#include "agent/compaction.h"
#include "agent/events.h"
#include "agent/host.h"
#include "agent/model/model_info.h"
#include "agent/model/request_body.h"
#include "agent/model/retries.h"
#include "agent/model/step_limit.h"
#include "agent/model/stream_turn.h"
#include "agent/model/tuning.h"
#include "agent/repairs.h"
#include "agent/tool_batches.h"
#include "util/json.h"
#include "util/result.h"
#include "util/utf8.h"

namespace orvane::agent {

inline constexpr std::string_view kContentFiltered =
    "AI 제공자의 콘텐츠 필터가 이 응답을 막았어요. 요청을 바꿔서 다시 보내 주세요.";
inline constexpr std::string_view kRepliesKeptBreaking = "AI의 응답이 계속 중간에 끊겼어요. 잠시 뒤 다시 보내 주세요.";
inline constexpr std::string_view kInterruptedNote =
    "[Orvane] Your previous reply was interrupted (the connection dropped). Continue from where you left off "
    "without repeating what is already done.";
inline constexpr std::string_view kLengthNote =
    "[Orvane] Your last reply hit the output token limit (finish reason: length). Do not apologize, recap or "
    "repeat yourself: continue, breaking the remaining work into smaller pieces.";
inline constexpr std::uint32_t kInterruptedLimit = 3;

// How a run ended: success, or a status (0 without an HTTP status) and text.
struct RunFailure {
  std::uint16_t status = 0;
  std::string text;
};
using RunOutcome = std::expected<void, RunFailure>;

// Everything a run of the step loop is given.
struct RunInput {
  std::string chat_url;
  std::string cookie;
  std::filesystem::path folder;
  std::filesystem::path runtime_root;
  std::string system;
  std::filesystem::path undo_dir;
  bool plan = false;
};

// The budget in tokens before compaction: context length less a reserve (the
// larger of 16000 and a tenth) and the output limit, kept within 20000 to
// 150000.
std::uint64_t token_budget(const Tuning& tuning);
// The size compaction keeps: the budget kept within 40000 to 150000.
std::uint64_t keep_size(std::uint64_t budget);
// Prompt plus completion tokens of a usage object (each only when a
// non-negative integer); 0 when none.
std::uint64_t usage_tokens(const std::optional<json>& usage);
// The continuation note for a reply, if any.
std::optional<std::string_view> continuation_note(const Turn& turn, bool cancelled);
// The assistant message of a reply, with its tool calls when `with_calls`.
json assistant_message(const Turn& turn, bool with_calls);
// The type check's shell runner: agent::run_shell.
ShellRunner agent_shell_runner();

// What the loop estimates the conversation from.
struct UsageRecord {
  bool valid = false;
  std::uint64_t tokens = 0;
  std::size_t length = 0;
};
// Tokens of the conversation: the last reply's count plus a quarter of the
// characters added since, else a quarter of all characters plus `overhead`.
std::uint64_t estimate_tokens(const std::vector<json>& conversation, const UsageRecord& usage, std::uint64_t overhead);

template <Host H>
RunOutcome run_agent(const H& host, const RunInput& input) {
  const auto client = std::make_shared<const HttpClient>(model_client(true));
  const ModelEnv env{client, input.chat_url, input.cookie, std::string(host.call_kind()),
                     std::string(host.run_identifier())};
  Tuning tuning = Tuning::from(model_info(*client, input.chat_url, input.cookie));
  ToolRunState tools;
  tools.checks.marks = LogMark::now(input.folder);
  RepairState repairs;
  const std::uint64_t overhead =
      utf8::count_chars(input.system) + utf8::count_chars(tuning.tools(input.plan).dump());
  const ShellRunner shell = agent_shell_runner();
  UsageRecord usage;
  std::uint32_t interrupted = 0;
  std::uint32_t steps = 0;
  const std::string key(host.conversation());
  // The conversation as it stands. It is cached from the run's first
  // message, so it is read from its file again only after a reset; a file
  // that cannot be read then ends the run with its error.
  auto conversation = [&host, &key]() -> Result<std::vector<json>> {
    const auto state = host.state();
    if (!state) return std::vector<json>{};
    return history_of(*state, key);
  };

  for (;;) {
    if (steps >= kStepLimit) {
      finish_at_step_limit(host, env, tuning, input.system, input.plan);
      return {};
    }
    ++steps;
    if (host.cancelled()) return {};

    const std::uint64_t budget = token_budget(tuning);
    const auto estimated = conversation();
    if (!estimated) return std::unexpected(RunFailure{0, estimated.error()});
    if (estimate_tokens(*estimated, usage, overhead) >= budget) {
      if (compact(host, env, keep_size(budget))) usage.valid = false;
    }

    auto messages = conversation();
    if (!messages) return std::unexpected(RunFailure{0, messages.error()});
    const json body = step_body(tuning, input.system, std::move(*messages), input.plan);
    auto reply = stream_retrying(host, env, body, [&host](const Delta& delta) { host.emit(delta_event(delta)); });
    if (!reply) {
      switch (repair_after_failure(host, env, tuning, repairs, reply.error())) {
        case AfterFailure::next_step_compacted:
          usage.valid = false;
          [[fallthrough]];
        case AfterFailure::next_step:
          continue;
        case AfterFailure::end_run:
          return std::unexpected(RunFailure{reply.error().status, reply.error().message});
      }
    }
    Turn& turn = *reply;

    if (turn.finish_reason == "content_filter" && turn.text.empty() && turn.tool_calls.empty()) {
      return std::unexpected(RunFailure{0, std::string(kContentFiltered)});
    }
    if (const auto note = continuation_note(turn, host.cancelled())) {
      json message = assistant_message(turn, false);
      if (!message["content"].is_null()) host.append(std::move(message));
      if (++interrupted >= kInterruptedLimit) return std::unexpected(RunFailure{0, std::string(kRepliesKeptBreaking)});
      host.append({{"role", "user"}, {"content", std::string(*note)}});
      continue;
    }
    interrupted = 0;
    host.append(assistant_message(turn, true));
    if (const std::uint64_t tokens = usage_tokens(turn.usage); tokens > 0) {
      usage = {true, tokens, conversation().value_or(std::vector<json>{}).size()};
    } else {
      usage.valid = false;
    }

    if (!turn.tool_calls.empty()) {
      CallEnv call_env{input.chat_url, input.cookie, input.folder, input.runtime_root, input.undo_dir, client,
                       input.plan,     tuning.images, turn.finish_reason == "length"};
      if (run_tool_calls(host, turn.tool_calls, call_env, tools) == AfterTools::end_run) return {};
      continue;
    }
    if (end_of_run_checks(host, input.folder, input.runtime_root, tools.checks, shell) == AfterChecks::end_run) {
      return {};
    }
  }
}

}  // namespace orvane::agent
