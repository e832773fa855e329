/*
 * Builds the system prompt's pieces and joins them. The assignment is fetched separately through
 * assignment_address and assignment_text and passed into join_prompt, which itself reads AGENTS.md
 * and picks the guidance and mode texts. Optional pieces that fail or are blank come back as
 * nothing or as an empty string, so a run can start without them. Both fetch_assignment and
 * join_prompt do blocking work, a request and a file read.
 */
#include "agent/prompt.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "agent/clip.h"
#include "agent/model/model_info.h"
#include "util/inside.h"
#include "util/http.h"
#include "util/text.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

// Reply key and printed heading; the order here is the order in the prompt.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSections = {{
    {"project", "Project"},
    {"session", "Session"},
    {"activity", "This activity"},
}};

// Reply key and printed label. The same fields are looked up in each section, and lines come out
// in this order, not the reply's.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFields = {{
    {"title", "title"},
    {"objectives", "objectives"},
    {"drivingQuestion", "driving question"},
    {"description", "description"},
    {"guide", "guide"},
    {"outputTitle", "expected output"},
    {"outputDescription", "output details"},
}};

constexpr std::string_view kOpenAiGuidance =
    "# Working as this model\n"
    "- Persist until the request is completely done: do not stop at partial work, do not hand back with a question "
    "unless you are truly blocked, do not ask for confirmation of a plan you can carry out.\n"
    "- Before a batch of tool calls, say in one short line what you are about to do; otherwise no preambles.\n"
    "- For changes to existing files prefer apply_patch (one patch, several files) when available, else edit_file; "
    "write_file only for new files.\n"
    "- Lead the final answer with the outcome, then what to try; keep it short.";

constexpr std::string_view kAnthropicGuidance =
    "# Working as this model\n"
    "- Match the surrounding comment density: where the code has none, add none; no docstrings or notes nobody "
    "asked for.\n"
    "- Prefer edit_file with a small, exact old_string over rewriting files.\n"
    "- Keep replies brief; the work is in the files.";

constexpr std::string_view kGoogleGuidance =
    "# Working as this model\n"
    "- Call tools only when needed and finish the work before replying; do not restate the plan after every step.\n"
    "- Read a file before editing it; copy old_string exactly.\n"
    "- Keep replies brief and concrete.";

constexpr std::string_view kGeneralGuidance =
    "# Working as this model\n"
    "- Finish the request completely before replying; read a file before editing it and copy old_string exactly.\n"
    "- Keep replies brief and concrete.";

// Says that the changing tools are off, so it has to agree with the list tools_for(true) offers in
// the same run.
constexpr std::string_view kPlanSection =
    "# Mode: Plan\n"
    "The student switched the chat to Plan: they want a plan to look at before anything changes. Change nothing — "
    "no file writes or edits, no commands (those tools are off in this mode). Read the code, search it and look at "
    "the preview as much as you need. Then reply with a plan the student can approve: what you would build or "
    "change and why, which files, the steps in order, how you would check it works, and anything you need them to "
    "decide first (ask_student for a real choice). Keep it short and concrete, in the student's language. End by "
    "telling them that switching to Build (under the chat input) and saying \"진행해\" will carry it out.";

// Overrides older replies in the same conversation, which may say that nothing can be changed and
// would otherwise mislead the model.
constexpr std::string_view kBuildSection =
    "# Mode: Build\n"
    "The chat is in Build: you can change the app — write_file, edit_file and apply_patch change files, "
    "run_command runs commands. Earlier messages in this conversation may have been sent in Plan, where nothing "
    "could change; that no longer applies, whatever earlier replies said. When the student asks you to go ahead "
    "(진행해, do it, 만들어 줘…), carry out the request or the plan now with those tools — don't say you can't.";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Walks the two tables rather than the reply, so unknown keys never reach the prompt. A project
// whose title is " Map " gives "## Project" and "- title: Map" under the first heading; a reply
// that is not an object gives that first heading alone.
std::string assignment_text(const json& reply) {
  std::string text = "# The assignment (what the teacher set; the app should serve it)\n";
  if (reply.is_object()) {
    for (const auto& [key, heading] : kSections) {
      const auto section = reply.find(std::string(key));
      if (section == reply.end() || !section->is_object() || section->empty()) continue;
      std::string lines;
      for (const auto& [field, label] : kFields) {
        const auto value = section->find(std::string(field));
        if (value == section->end() || !value->is_string()) continue;
        const std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        if (!lines.empty()) lines += '\n';
        lines += fmt::format("- {}: {}", label, clip(trimmed, kAssignmentFieldChars));
      }
      // The heading waits until a field has given a line, so a section with only blank or non-text
      // fields leaves no bare heading.
      if (!lines.empty()) text += fmt::format("## {}\n{}\n", heading, lines);
    }
  }
  return std::string(text::trim_end(text));
}

std::optional<std::string> assignment_address(std::string_view server, const std::optional<std::string>& project_id,
                                              const std::string& activity_id) {
  auto address = on_server(server, "/api/desktop/activity");
  if (!address) return std::nullopt;
  url::QueryPairs query;
  if (project_id) query.emplace_back("projectId", *project_id);
  query.emplace_back("activityId", activity_id);
  // The "?" is added by hand, which relies on the address from on_server having no query of its
  // own.
  return *address + "?" + url::form_encode(query);
}

// Folds every failure into an empty optional, so the caller cannot tell a lost connection from a
// refused status. A JSON body of an unexpected shape is no failure: it still yields the heading
// line.
std::optional<std::string> fetch_assignment(const HttpClient& client, std::string_view server,
                                            const std::optional<std::string>& project_id,
                                            const std::string& activity_id, const std::string& cookie) {
  const auto address = assignment_address(server, project_id, activity_id);
  if (!address) return std::nullopt;
  http::Request request = client.request("GET", *address);
  if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
  const auto reply = http::send(request);
  if (!reply || !reply->ok()) return std::nullopt;
  const auto body = parse_json(reply->body);
  if (!body) return std::nullopt;
  return assignment_text(*body);
}

std::string agents_md_section(const std::filesystem::path& folder) {
  // Reached below the folder: a link leading out (a teammate's commit can
  // carry one) reads as no file, and a pipe or a huge file is refused.
  auto read = inside::read(folder, "AGENTS.md", kAgentsMdBytes);
  // A failed read, an absent file, invalid UTF-8 and blank text all end in an empty string, which
  // join_prompt can append without a check. Validity is tested before the characters are counted
  // and cut below.
  if (!read || !*read || !utf8::is_valid(**read) || text::trim(**read).empty()) return {};
  std::string body = std::move(**read);
  // The limit counts characters, not bytes: 24,000 Korean syllables take 72,000 bytes in UTF-8 and
  // still go in whole. The closing note comes on top of the limit.
  if (utf8::count_chars(body) > kAgentsMdChars) {
    body = fmt::format("{}\n…(AGENTS.md continues; read_file it for the rest)", utf8::first_chars(body, kAgentsMdChars));
  }
  return "\n\n# AGENTS.md (in the activity folder)\n" + std::string(text::trim_end(body));
}

// The first match wins, so the order of the tests matters: an id holding both "gpt-" and "claude"
// gets the OpenAI text unless the rules before it change. The returned view points at a constant
// and stays valid.
std::string_view model_guidance(std::string_view model_id) {
  const std::string id = text::ascii_lower(model_id);
  // The short names are matched with their slash: "x/o3-mini" matches, while a bare "o3-mini"
  // falls through to the general text.
  if (starts_with(id, "openai/") || contains(id, "gpt-") || contains(id, "/o1") || contains(id, "/o3") ||
      contains(id, "/o4")) {
    return kOpenAiGuidance;
  }
  if (starts_with(id, "anthropic/") || contains(id, "claude")) return kAnthropicGuidance;
  if (starts_with(id, "google/") || contains(id, "gemini")) return kGoogleGuidance;
  return kGeneralGuidance;
}

std::string_view mode_section(bool plan) { return plan ? kPlanSection : kBuildSection; }

std::string join_prompt(const std::string& base, const std::optional<std::string>& assignment,
                        const std::filesystem::path& folder, std::string_view model_id, bool plan) {
  std::string prompt = base;
  // A blank assignment is skipped whole, so it leaves no stray empty lines.
  if (assignment && !text::trim(*assignment).empty()) prompt += "\n\n" + *assignment;
  // Brings its own leading blank line, so no separator is added here; adding one would leave a gap
  // even when the folder has no AGENTS.md.
  prompt += agents_md_section(folder);
  // Without a model id the guidance is left out altogether, although model_guidance would answer
  // an empty id with the general text.
  if (!model_id.empty()) {
    prompt += "\n\n";
    prompt += model_guidance(model_id);
  }
  prompt += "\n\n";
  // Added unconditionally and last, so the current mode is stated after the page's text, the
  // assignment and AGENTS.md.
  prompt += mode_section(plan);
  return prompt;
}

}  // namespace orvane::agent
