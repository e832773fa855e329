// orvane-cmd tool NAME 'JSON' --dir FOLDER [--undo SNAPSHOT-FOLDER] [--plan] [--no-images]
#include <cstdio>
#include <string>

#include "agent/tools/table.h"
#include "cmd/subcommands.h"
#include "util/json.h"
#include "util/walltime.h"

namespace orvane::cmd {

Status run_tool(Harness& harness, Words& words) {
  agent::ToolCallRequest request;
  request.name = TRY(words.take("tool: the tool name"));
  request.arguments = TRY(words.take("tool " + request.name + ": the JSON arguments"));
  while (words.peek().starts_with("--")) {
    const std::string option = *words.take("option");
    if (option == "--dir") {
      request.activity = TRY(words.take("tool --dir: the folder"));
    } else if (option == "--undo") {
      request.snapshot = TRY(words.take("tool --undo: the snapshot folder"));
    } else if (option == "--plan") {
      request.plan = true;
    } else if (option == "--no-images") {
      request.images = false;
    } else {
      return fail("tool: unknown option " + option);
    }
  }
  if (request.activity.empty()) return fail("tool " + request.name + ": --dir is missing");
  // As a request would: a snapshot named by the current time.
  if (request.snapshot.empty()) {
    request.snapshot = request.activity / ".orvane" / "undo" / std::to_string(walltime::unix_millis());
  }
  const auto outcome = agent::run_tool(request);
  ordered_json line;
  line["ok"] = outcome.ok;
  line["text"] = outcome.text;
  std::printf("%s\n", dump_json(line).c_str());
  std::fflush(stdout);
  if (!outcome.ok) harness.failed = true;
  return {};
}

}  // namespace orvane::cmd
