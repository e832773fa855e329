// The system prompt of one run: the page's own text, the teacher's
// assignment from the class server, the activity folder's AGENTS.md, a short
// guidance for the served model's family and the Plan or Build section. Built
// once per run; every failure only leaves a piece out.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/call_env.h"
#include "util/json.h"

namespace orvane::agent {

inline constexpr std::size_t kAgentsMdChars = 24000;
// A longer AGENTS.md is not read at all (it counts as unreadable).
inline constexpr std::uint64_t kAgentsMdBytes = 8u << 20;
inline constexpr std::size_t kAssignmentFieldChars = 4000;

// The assignment text made from the class server's activity reply: the
// heading line, then "## {section}\n- {label}: {text}…" for the sections and
// text fields it knows; no line feed at the end.
std::string assignment_text(const json& reply);

// The address of the assignment request: "/api/desktop/activity" on the class
// server with `projectId` (when a project is open) then `activityId`.
std::optional<std::string> assignment_address(std::string_view server, const std::optional<std::string>& project_id,
                                              const std::string& activity_id);

// GET the assignment through `client` (the Cookie header only when not
// empty); nothing when the request fails, the status is not 2xx or the body
// is not JSON.
std::optional<std::string> fetch_assignment(const HttpClient& client, std::string_view server,
                                            const std::optional<std::string>& project_id,
                                            const std::string& activity_id, const std::string& cookie);

// The AGENTS.md section ("\n\n# AGENTS.md (in the activity folder)\n…") of
// the folder, cut at 24,000 characters; empty when there is none.
std::string agents_md_section(const std::filesystem::path& folder);

// The guidance for the model's family, chosen on the lower-cased id.
std::string_view model_guidance(std::string_view model_id);

// "# Mode: Plan" or "# Mode: Build" with its text.
std::string_view mode_section(bool plan);

// The pieces joined in their order.
std::string join_prompt(const std::string& base, const std::optional<std::string>& assignment,
                        const std::filesystem::path& folder, std::string_view model_id, bool plan);

}  // namespace orvane::agent
