// orvane-cmd relay
//
// Starts the AI relay the way the first dev_ensure does (DevState's relay
// slot) and prints its two variables as {"ORVANE_AI_URL":…,"ORVANE_AI_KEY":…}.
// Follow it with `hold SECONDS` to keep it serving.
#include "cmd/subcommands.h"
#include "devserver/commands.h"
#include "util/json.h"

namespace orvane::cmd {

Status run_relay(Harness& harness, Words&) {
  auto state = harness.app().state<devserver::DevState>();
  if (!state) {
    harness.print(fail("relay: state DevState is not registered"));
    return {};
  }
  const devserver::EnvPairs pairs = devserver::relay_variables(harness.app(), *state);
  if (pairs.empty()) {
    harness.print(fail("relay: could not start"));
    return {};
  }
  ordered_json answer = ordered_json::object();
  for (const auto& [name, value] : pairs) answer[name] = value;
  harness.print(dump_json(answer));
  return {};
}

}  // namespace orvane::cmd
