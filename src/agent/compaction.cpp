/*
 * Holds the steps that the compact template strings together; they keep no state and leave the
 * messages they are given unchanged. cut_point adds up message_chars from the newest message back
 * to split the conversation, transcript flattens the older part into text, and summary_body wraps
 * that text in the summarising request. checkpoint_message then turns the model's answer into a
 * user message, which is_checkpoint recognises by its opening when a later compaction runs. The
 * budget functions derive the sizes from the model's tuning.
 */
#include "agent/compaction.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/clip.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

constexpr std::string_view kCheckpointClose =
    "</conversation-checkpoint>\n\n(The conversation before this point was summarized above. Continue from here.)";

// Used as a format string: the two placeholders take kSummaryFormat and kSummaryRules, in that
// order. A literal brace added here would have to be doubled, while the two inserted texts are
// arguments and may hold braces as they are.
constexpr std::string_view kSummaryInstructions =
    "Summarize only what the student and the assistant said and did. Leave out the assistant's standing "
    "instructions and the project's AGENTS.md: the next agent receives those separately.\n\n{}\n\n{}\n\nDo not "
    "continue the task or call tools. Return only the structured summary, with no preamble or commentary.";

// The single placeholder here and in kSummarizeTask takes the filled-in instructions; both need
// exactly that one, since summary_request_text formats either of them with the same argument.
constexpr std::string_view kUpdateTask =
    "Update the existing checkpoint in the transcript above into one consolidated summary. Newer history takes "
    "precedence over it: keep its information unless newer history contradicts, supersedes or resolves it; move "
    "completed work out of Active, drop resolved blockers, keep pending work. Return only the updated Markdown "
    "sections, without the <conversation-checkpoint> wrapper.\n\n{}";

constexpr std::string_view kSummarizeTask =
    "You MUST summarize the transcript above into a structured summary that will be given to another agent to "
    "resume the work.\n\n{}";

constexpr std::string_view kSummaryFormat =
    "You MUST use this format for your response (you may omit sections that aren't applicable). Do not include the "
    "<template> tags in your response.\n"
    "<template>\n"
    "## Objective\n"
    "- [one or two brief sentences describing what the student is trying to build]\n"
    "\n"
    "## Requirements\n"
    "- [constraints, preferences, requirements, and scope boundaries stated by the student, or \"(none)\"]\n"
    "\n"
    "## Decisions\n"
    "- [decisions already made and why, or \"(none)\"]\n"
    "\n"
    "## Work State\n"
    "### Completed\n"
    "- [goals that have been completed; otherwise \"(none)\"]\n"
    "\n"
    "### Active\n"
    "- [goals currently being worked on; otherwise \"(none)\"]\n"
    "\n"
    "### Blocked\n"
    "- [anything blocking progress, and why; otherwise \"(none)\"]\n"
    "\n"
    "## Next Move\n"
    "1. [ordered list of next actions, or \"(none)\"]\n"
    "\n"
    "## Relevant Files\n"
    "The files another agent would need to open to continue (at most 15, most important first), not every file "
    "read or changed. If none, write \"(none)\".\n"
    "- `[path]`: [brief reason it matters]\n"
    "\n"
    "## Important Context\n"
    "- [facts the next agent cannot continue without and cannot easily find on its own; or \"(none)\"]\n"
    "</template>";

constexpr std::string_view kSummaryRules =
    "Rules:\n"
    "- Keep each section concise: terse single-line bullets, no prose paragraphs.\n"
    "- Prefer short references over restatement; leave out what the next agent can recover from the code.\n"
    "- Preserve exact file paths, symbols, commands, error strings and identifiers.\n"
    "- Carry forward only student requests that remain unanswered or need further action, in their exact wording.\n"
    "- Write in the language the student uses.\n"
    "- Do not mention the summary process or that the conversation was summarized.";

// The view points into `message`, so it must not outlive it. A member that is absent or not a
// string gives an empty view.
std::string_view text_or_empty(const json& message, const char* key) {
  const std::string* text = string_member(message, key);
  return text ? std::string_view(*text) : std::string_view();
}

bool is_role(const json& message, std::string_view role) {
  const std::string* found = string_member(message, "role");
  return found && *found == role;
}

// context_length − reserve − max_tokens, each subtraction stopping at 0.
std::uint64_t room_for_history(const Tuning& tuning) {
  const std::uint64_t context = tuning.context_length;
  // For a context of 128000 a tenth is 12800, so the reserve is 16000; with max_tokens 8000 the
  // room is 104000. From 160000 on the tenth takes over.
  const std::uint64_t reserve = std::max<std::uint64_t>(16000, context / 10);
  // The values are unsigned: without this test a small context would wrap to a huge number, and
  // the callers' clamps would turn it into their upper bound.
  const std::uint64_t after_reserve = context > reserve ? context - reserve : 0;
  return after_reserve > tuning.max_tokens ? after_reserve - tuning.max_tokens : 0;
}

}  // namespace

std::size_t message_chars(const json& message) {
  std::size_t count = utf8::count_chars(text_or_empty(message, "content"));
  if (!message.is_object()) return count;
  const auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return count;
  for (const json& call : *calls) {
    if (!call.is_object()) continue;
    const auto function = call.find("function");
    if (function == call.end()) continue;
    count += utf8::count_chars(text_or_empty(*function, "arguments"));
  }
  return count;
}

bool is_checkpoint(const json& message) {
  return is_role(message, "user") && text_or_empty(message, "content").starts_with(kCheckpointOpen);
}

std::uint64_t context_budget(const Tuning& tuning) {
  // The lower bound holds even when the room is 0, so a small context still gets a budget of
  // 20000.
  return std::clamp<std::uint64_t>(room_for_history(tuning), 20000, 150000);
}

// A budget of 20000 is raised to 40000 here, while 104000 passes unchanged.
std::uint64_t budget_keep(std::uint64_t budget) { return std::clamp<std::uint64_t>(budget, 40000, 150000); }

std::uint64_t overflow_keep(const Tuning& tuning) {
  // The clamp comes before the division, so a room of 104000 gives 26000 and a room of 0 still
  // gives 10000.
  return std::clamp<std::uint64_t>(room_for_history(tuning), 40000, 150000) / 4;
}

// Cutting just at user messages means the kept tail never opens with an assistant reply or a tool
// result. Take sizes user 10, assistant 200, user 60, assistant 50: with keep 100 the sum reaches
// 110 at index 2, which is the answer. With keep 150 the walk goes on to index 0 at 320; that
// leaves nothing to summarise, and compact stops.
std::optional<std::size_t> cut_point(const std::vector<json>& messages, std::size_t keep) {
  std::optional<std::size_t> newest_user;
  std::size_t total = 0;
  // The test runs before the decrement, so the body sees size - 1 down to 0, and an empty list is
  // skipped without the unsigned index wrapping.
  for (std::size_t index = messages.size(); index-- > 0;) {
    const json& message = messages[index];
    // Every message adds to the sum, also those that cannot be cut at, so the tail's size includes
    // replies, tool results and checkpoints.
    total += message_chars(message);
    const bool cuttable = is_role(message, "user") && !is_checkpoint(message);
    if (!cuttable) continue;
    if (total >= keep) return index;
    if (!newest_user) newest_user = index;
  }
  return newest_user;
}

std::string transcript(std::span<const json> head) {
  std::string out;
  for (const json& message : head) {
    if (is_role(message, "user") || is_role(message, "assistant")) {
      const std::string_view content = text_or_empty(message, "content");
      // Empty content writes no line but does not end the work on this message: an assistant
      // message may carry nothing but tool calls.
      if (!content.empty()) out += fmt::format("{}: {}\n", text_or_empty(message, "role"), content);
      const auto calls = message.find("tool_calls");
      if (calls == message.end() || !calls->is_array()) continue;
      for (const json& call : *calls) {
        std::string_view name;
        std::string_view arguments;
        // A malformed call still leaves a line, with empty name and arguments, so the transcript
        // shows that a call was there.
        if (call.is_object()) {
          if (const auto function = call.find("function"); function != call.end()) {
            name = text_or_empty(*function, "name");
            arguments = text_or_empty(*function, "arguments");
          }
        }
        // Longer arguments keep 300 characters from each end, and clip's note on the omission
        // comes on top of the 600.
        out += fmt::format("assistant → tool {}({})\n", name, clip(arguments, kTranscriptArgumentChars));
      }
    } else if (is_role(message, "tool")) {
      out += fmt::format("tool result: {}\n", clip(text_or_empty(message, "content"), kTranscriptResultChars));
    }
  }
  return out;
}

std::string summary_request_text(std::string_view transcript, bool updates_checkpoint) {
  const std::string instructions = fmt::format(fmt::runtime(kSummaryInstructions), kSummaryFormat, kSummaryRules);
  const std::string task = fmt::format(fmt::runtime(updates_checkpoint ? kUpdateTask : kSummarizeTask), instructions);
  // The transcript is passed as an argument and not as part of the format string, so braces in it,
  // such as JSON tool arguments, are copied untouched. Each of its lines ends with a line feed,
  // which puts the closing tag on a line of its own.
  return fmt::format("<transcript>\n{}</transcript>\n\n{}", transcript, task);
}

json summary_body(std::string_view transcript, bool updates_checkpoint) {
  json messages = json::array();
  messages.push_back({{"role", "system"}, {"content", kSummarySystem}});
  // The whole transcript travels in one user message, so the roles of the summarised messages
  // survive only as line prefixes.
  messages.push_back({{"role", "user"}, {"content", summary_request_text(transcript, updates_checkpoint)}});
  return {{"messages", std::move(messages)}, {"model", "default"}, {"stream", true}};
}

json checkpoint_message(std::string_view summary) {
  // The role and the opening marker at the very start are what is_checkpoint tests; with either
  // changed, cut_point could cut at a checkpoint and the update task would not be chosen.
  return {{"role", "user"}, {"content", fmt::format("{}\n{}\n{}", kCheckpointOpen, summary, kCheckpointClose)}};
}

std::string compaction_failed_notice(std::string_view message) {
  return fmt::format("대화 요약에 실패했어요: {}", message);
}

}  // namespace orvane::agent
