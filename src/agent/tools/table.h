// The file tools of this build by name, with their arguments read leniently
// (a missing or mistyped key takes the tool's default). Each file tool adds
// its row to the table in table.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/tools/hooks.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::agent {

struct ToolInput {
  const std::filesystem::path& activity;
  const std::filesystem::path& snapshot;  // the request's undo snapshot folder
  const json& arguments;                  // the call's parsed arguments (any JSON value)
  const CancelPoll& cancelled;            // the request's cancel; may be empty
};

// A tool's success text, or its failure text.
using ToolBody = Result<std::string> (*)(const ToolInput&);

// The argument `key` when it is a string, else `fallback`.
std::string text_argument(const json& arguments, std::string_view key, std::string_view fallback = "");

// The body of a tool of the catalogue built into this program, or null.
ToolBody find_tool(std::string_view name);

}  // namespace orvane::agent
