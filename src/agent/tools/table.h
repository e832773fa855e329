// The file tools of this build by name, and one tool call run the way the
// agent runs it (argument check, Plan and image refusals, argument defaults),
// for the command harness and the tests. Each tool module adds its row to
// the table in table.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/tools/execute.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::agent {

struct ToolInput {
  const std::filesystem::path& activity;
  const std::filesystem::path& snapshot;  // the request's undo snapshot folder
  const json& arguments;                  // the call's parsed arguments (any JSON value)
};

// A tool's success text, or its failure text.
using ToolBody = Result<std::string> (*)(const ToolInput&);

// The argument `key` when it is a string, else `fallback`.
std::string text_argument(const json& arguments, std::string_view key, std::string_view fallback = "");

// The body of a tool of the catalogue built into this program, or null.
ToolBody find_tool(std::string_view name);

struct ToolCallRequest {
  std::string name;
  std::string arguments;  // JSON text as the model wrote it
  std::filesystem::path activity;
  std::filesystem::path snapshot;
  std::filesystem::path runtime_root;
  bool plan = false;
  bool images = true;
  RunLink run{};  // the run the call belongs to (events, command group, cancel)
};

struct ToolOutcome {
  bool ok = false;
  std::string text;
};

ToolOutcome run_tool(const ToolCallRequest& request);

}  // namespace orvane::agent
