// Helpers of the tool tests: a temporary workspace (set as ORVANE_DATA_DIR
// and ORVANE_WORKSPACE) holding one activity folder, and whole-file reads.
#pragma once

#include "support/environment.h"
#include "support/files.h"

namespace orvane::agent_tools_test {

namespace fs = std::filesystem;

// The activity folder is workspace/project/a1.
using Activity = test_support::TempActivity;
using test_support::read_whole;

}  // namespace orvane::agent_tools_test
