// Which TypeScript files a tool call names: the dispatcher reports type
// errors of what an edit changed, and the run checks types again before it
// ends when an edit touched TypeScript.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/model/turn.h"

namespace orvane::agent {

// Whether `path` (lower-cased, trailing white space removed) ends with ".ts",
// ".tsx", ".mts" or ".cts".
bool is_typescript_path(std::string_view path);

// The TypeScript paths, as written, that a write_file or edit_file call
// ("path") or an apply_patch call (the "*** Update File:", "*** Add File:"
// and "*** Move to:" lines of "patch", trimmed) names; empty for every other
// tool and for arguments that are not JSON.
std::vector<std::string> typescript_paths(const ToolCall& call);

}  // namespace orvane::agent
