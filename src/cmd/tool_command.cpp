// orvane-cmd tool NAME 'JSON' --dir FOLDER [--undo SNAPSHOT-FOLDER] [--runtime ROOT]
//                    [--conversation KEY] [--plan] [--no-images]
#include <cstdio>
#include <string>

#include "agent/host.h"
#include "agent/state.h"
#include "agent/tools/table.h"
#include "cmd/subcommands.h"
#include "runtime/runtimes.h"
#include "util/json.h"
#include "util/walltime.h"

namespace orvane::cmd {
namespace {

// The runtimes a request would use; when none can be had, a root that holds
// nothing, so commands still run with the rest of the student environment.
std::filesystem::path default_runtime_root() {
  auto installed = runtime::ensure_runtimes(std::nullopt);
  if (installed) return installed->root;
  std::fprintf(stderr, "orvane-cmd: no runtimes (%s); commands run without them\n", installed.error().c_str());
  return runtime::runtimes_dir() / "unavailable";
}

}  // namespace

Status run_tool(Harness& harness, Words& words) {
  agent::ToolCallRequest request;
  request.name = TRY(words.take("tool: the tool name"));
  request.arguments = TRY(words.take("tool " + request.name + ": the JSON arguments"));
  std::string conversation;
  while (words.peek().starts_with("--")) {
    const std::string option = *words.take("option");
    if (option == "--dir") {
      request.activity = TRY(words.take("tool --dir: the folder"));
    } else if (option == "--undo") {
      request.snapshot = TRY(words.take("tool --undo: the snapshot folder"));
    } else if (option == "--runtime") {
      request.runtime_root = TRY(words.take("tool --runtime: the runtime root"));
    } else if (option == "--conversation") {
      conversation = TRY(words.take("tool --conversation: the conversation key"));
    } else if (option == "--plan") {
      request.plan = true;
    } else if (option == "--no-images") {
      request.images = false;
    } else {
      return fail("tool: unknown option " + option);
    }
  }
  if (request.activity.empty()) return fail("tool " + request.name + ": --dir is missing");
  // As a request would: a snapshot named by the current time, the activity
  // id as conversation key.
  if (request.snapshot.empty()) {
    request.snapshot = request.activity / ".orvane" / "undo" / std::to_string(walltime::unix_millis());
  }
  if (conversation.empty()) conversation = request.activity.filename().string();
  if (request.runtime_root.empty() && request.name == "run_command") request.runtime_root = default_runtime_root();
  const agent::AppHost host(harness.app(), conversation, agent::new_run_identifier(), agent::kCallChat, nullptr, 0);
  request.run = agent::run_link(host);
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
