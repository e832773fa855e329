// orvane-cmd tool NAME 'JSON' --dir FOLDER [--undo SNAPSHOT-FOLDER] [--runtime ROOT]
//                    [--conversation KEY] [--plan] [--no-images] [--cut]
#include <cstdio>
#include <string>

#include "agent/call_env.h"
#include "agent/host.h"
#include "agent/session_cookies.h"
#include "agent/state.h"
#include "agent/tools/dispatch.h"
#include "cmd/subcommands.h"
#include "home/server.h"
#include "runtime/runtimes.h"
#include "util/json.h"
#include "util/run_blocking.h"
#include "util/url.h"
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

// The class site's cookies for the class server in use, taken as a request
// takes them (off the calling thread, which may be the shell's).
std::string class_site_cookie(const shell::App& app, const std::string& server) {
  auto address = url::parse(server);
  if (!address) return {};
  return rt::run_blocking([app, address = *address] { return agent::session_cookies(app, address); },
                          [](std::exception_ptr) { return std::string(); });
}

}  // namespace

Status run_tool(Harness& harness, Words& words) {
  agent::ToolCall call;
  call.id = "call-0";
  call.name = TRY(words.take("tool: the tool name"));
  call.arguments = TRY(words.take("tool " + call.name + ": the JSON arguments"));
  agent::CallEnv env;
  env.images = true;
  std::string conversation;
  while (words.peek().starts_with("--")) {
    const std::string option = *words.take("option");
    if (option == "--dir") {
      env.folder = TRY(words.take("tool --dir: the folder"));
    } else if (option == "--undo") {
      env.undo_dir = TRY(words.take("tool --undo: the snapshot folder"));
    } else if (option == "--runtime") {
      env.runtime_root = TRY(words.take("tool --runtime: the runtime root"));
    } else if (option == "--conversation") {
      conversation = TRY(words.take("tool --conversation: the conversation key"));
    } else if (option == "--plan") {
      env.plan = true;
    } else if (option == "--no-images") {
      env.images = false;
    } else if (option == "--cut") {
      env.truncated = true;
    } else {
      return fail("tool: unknown option " + option);
    }
  }
  if (env.folder.empty()) return fail("tool " + call.name + ": --dir is missing");
  // As a request would: a snapshot named by the current time, the activity
  // id as conversation key, the class server in use and its site's cookies.
  if (env.undo_dir.empty()) env.undo_dir = env.folder / ".orvane" / "undo" / std::to_string(walltime::unix_millis());
  if (conversation.empty()) conversation = env.folder.filename().string();
  if (env.runtime_root.empty() && call.name == "run_command") env.runtime_root = default_runtime_root();
  const std::string server = home::current_server(harness.app());
  env.chat_url = server + "/api/v1/chat/completions";
  env.cookie = class_site_cookie(harness.app(), server);
  env.client = std::make_shared<const agent::HttpClient>();

  const agent::AppHost host(harness.app(), conversation, agent::new_run_identifier(), agent::kCallChat, nullptr, 0);
  const auto result = agent::dispatch(host, call, env, 1);
  ordered_json line;
  line["ok"] = result.ok;
  line["text"] = result.text;
  // The picture alone, as the data URL the image message carries.
  if (result.image) line["image"] = (*result.image)["content"][1]["image_url"]["url"].get<std::string>();
  std::printf("%s\n", dump_json(line).c_str());
  std::fflush(stdout);
  if (!result.ok) harness.failed = true;
  return {};
}

}  // namespace orvane::cmd
