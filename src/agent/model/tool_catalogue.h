// The agent tools' catalogue (agent/tools/catalogue.h) as request shaping
// takes it.
#pragma once

#include "util/json.h"

namespace orvane::agent {

// The tool table sent under "tools": an array of
// {"type":"function","function":{"name","description","parameters"}}.
json tool_catalogue();

}  // namespace orvane::agent
