/*
 * Hands on the agent's tool table just as tools() gives it.
 */
#include "agent/model/tool_catalogue.h"

#include "agent/tools/catalogue.h"

namespace orvane::agent {

json tool_catalogue() { return tools(); }

}  // namespace orvane::agent
