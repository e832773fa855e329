// STAND-IN for the agent tools' catalogue: the fourteen tool names in the
// catalogue's order, each as a function entry without its real description
// and schema. Replace the body of `tool_catalogue()` by the tools' own
// catalogue once it exists; nothing else here depends on the entries' texts.
#pragma once

#include "util/json.h"

namespace orvane::agent {

// The tool table sent under "tools": an array of
// {"type":"function","function":{"name","description","parameters"}}.
json tool_catalogue();

}  // namespace orvane::agent
