// Compaction: when a conversation no longer fits the model's context, its
// older part is summarised by the model itself into one checkpoint message
// that takes that part's place; the newest part stays word for word.
//
// A checkpoint is the user message
//   "<conversation-checkpoint>\n{summary}\n</conversation-checkpoint>\n\n
//    (The conversation before this point was summarized above. Continue from here.)"
// The page hides it; request shaping treats it as a user message. A later
// compaction never cuts at a checkpoint, so an earlier checkpoint always falls
// into the summarised part and the model is asked to update it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat_store.h"
#include "agent/events.h"
#include "agent/host.h"
#include "agent/model/retries.h"
#include "agent/model/stream_turn.h"
#include "agent/model/tuning.h"
#include "util/json.h"
#include "util/text.h"

namespace orvane::agent {

inline constexpr std::string_view kCheckpointOpen = "<conversation-checkpoint>";

// The system text of the summarising call.
inline constexpr std::string_view kSummarySystem =
    "You summarize a coding conversation between a student and a coding agent, so that another agent can continue "
    "the work. Reply with the summary only.";

// The notice after a successful compaction.
inline constexpr std::string_view kCompactedNotice = "대화가 길어져 앞부분을 요약했어요. 요약은 그대로 이어서 쓰여요.";

// Tool-call arguments and tool results are clipped to these many characters
// in the transcript, so the summarising request stays small.
inline constexpr std::size_t kTranscriptArgumentChars = 600;
inline constexpr std::size_t kTranscriptResultChars = 1250;

// ---- sizes

// The size estimate of one message in characters (Unicode scalar values): its
// text content (0 for null, parts or none) plus the text arguments of its tool
// calls. Names, ids, roles and reasoning details count nothing.
std::size_t message_chars(const json& message);

// Whether `message` is a user message whose text content begins with
// "<conversation-checkpoint>".
bool is_checkpoint(const json& message);

// The context budget of a request, in tokens: context_length minus the
// reserve (the larger of 16000 and a tenth of context_length) minus
// max_tokens, each subtraction stopping at 0, then held to 20000 … 150000.
std::uint64_t context_budget(const Tuning& tuning);

// The characters to keep word for word when the budget is reached: the budget
// held to 40000 … 150000.
std::uint64_t budget_keep(std::uint64_t budget);

// The characters to keep after the server refused a request as too long:
// context_length minus the reserve minus max_tokens (stopping at 0), held to
// 40000 … 150000, divided by 4 (10000 … 37500).
std::uint64_t overflow_keep(const Tuning& tuning);

// ---- the parts of one compaction

// Where the kept tail begins: walking from the newest message, the first user
// message (not a checkpoint) at which the running size reaches `keep`; when
// none does, the newest such user message. Nothing when there is no such
// message.
std::optional<std::size_t> cut_point(const std::vector<json>& messages, std::size_t keep);

// The transcript of the summarised messages: "user: …" and "assistant: …"
// lines for text contents, "assistant → tool name(args)" for each tool call
// (arguments clipped to 600 characters), "tool result: …" for each tool
// message (clipped to 1250); other roles add nothing.
std::string transcript(std::span<const json> head);

// The user message's text of the summarising call: the transcript in a
// <transcript> element, then the task; `updates_checkpoint` asks the model
// to fold an earlier checkpoint into the new summary.
std::string summary_request_text(std::string_view transcript, bool updates_checkpoint);

// The body of the summarising call: "messages" (system and user), "model"
// "default", "stream" true, nothing else (no tools, no max_tokens, no
// reasoning).
json summary_body(std::string_view transcript, bool updates_checkpoint);

// The checkpoint message carrying `summary` (already trimmed).
json checkpoint_message(std::string_view summary);

// "대화 요약에 실패했어요: {message}"
std::string compaction_failed_notice(std::string_view message);

// ---- compaction

// Summarises the older part of the host's conversation so that about `keep`
// characters of the newest messages stay word for word, and puts the
// checkpoint followed by that tail in place of the conversation. `env` is the
// run's own (client, chat URL, cookie, call kind, run identifier). The call
// is retried as a step's would be, with its notices; its streamed pieces are
// not shown. Answers true when the conversation was replaced. Answers false,
// changing nothing, for an empty conversation, no usable cut point, a blank
// summary, a cancelled run, or a failed call (which alone sends the notice
// "대화 요약에 실패했어요: {}").
// Requires: no tool call of the run is in flight.
template <Host H>
bool compact(const H& host, const ModelEnv& env, std::size_t keep) {
  const auto state = host.state();
  if (!state) return false;
  auto stored = history_of(*state, std::string(host.conversation()));
  if (!stored || stored->empty()) return false;
  std::vector<json> messages = std::move(*stored);
  const auto cut = cut_point(messages, keep);
  if (!cut || *cut == 0) return false;

  const std::span<const json> head(messages.data(), *cut);
  bool updates_checkpoint = false;
  for (const json& message : head) updates_checkpoint = updates_checkpoint || is_checkpoint(message);
  const json body = summary_body(transcript(head), updates_checkpoint);

  const auto reply = stream_retrying(host, env, body, [](const Delta&) {});
  if (!reply) {
    host.emit(event::notice(compaction_failed_notice(reply.error().message)));
    return false;
  }
  // A cancel during a wait between attempts answers an empty reply: no notice.
  const std::string_view summary = text::trim(reply->text);
  if (summary.empty() || host.cancelled()) return false;

  std::vector<json> compacted;
  compacted.reserve(messages.size() - *cut + 1);
  compacted.push_back(checkpoint_message(summary));
  for (std::size_t index = *cut; index < messages.size(); ++index) compacted.push_back(std::move(messages[index]));
  host.replace(std::move(compacted));
  host.emit(event::notice(std::string(kCompactedNotice)));
  return true;
}

}  // namespace orvane::agent
