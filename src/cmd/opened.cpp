// orvane-cmd opened: what the program asked the system opener to open so
// far in this run (folders, addresses), as one JSON array.
#include "cmd/subcommands.h"
#include "util/json.h"

namespace orvane::cmd {

Status run_opened(Harness& harness, Words&) {
  harness.print(dump_json(json(harness.platform->opened())));
  return {};
}

}  // namespace orvane::cmd
