// orvane-cmd call NAME 'JSON'
#include "cmd/subcommands.h"

#include "util/json.h"

namespace orvane::cmd {

Status run_call(Harness& harness, Words& words) {
  auto name = TRY(words.take("call: the command name"));
  auto arguments_text = TRY(words.take("call " + name + ": the JSON arguments"));
  auto arguments = parse_json(arguments_text);
  if (!arguments) {
    harness.print(fail("call " + name + ": " + arguments.error()));
    return {};
  }
  // The bridge's path: the permission check for the embedded UI, then the
  // dispatcher; waits for the answer.
  const json sent = *arguments;
  auto answer = harness.platform->invoke(name, std::move(*arguments));
  // A run this call started is waited for by --wait.
  if (name == "agent_send" && answer && *answer == "\"started\"" && sent.contains("id") &&
      sent["id"].is_number_unsigned()) {
    harness.started_runs.push_back(sent["id"].get<std::uint32_t>());
  }
  harness.print(answer);
  return {};
}

}  // namespace orvane::cmd
