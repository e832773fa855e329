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
  harness.print(harness.platform->invoke(name, std::move(*arguments)));
  return {};
}

}  // namespace orvane::cmd
