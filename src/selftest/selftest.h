// The command-line self-test (`--self-test`).
#pragma once

#include <string>
#include <vector>

namespace orvane::selftest {

// Runs the self-test with the process's arguments exactly as given (bytes,
// the program's path first) and answers the exit status: 0 when every check
// passed, 1 when any failed.
int run_cli(const std::vector<std::string>& arguments);

}  // namespace orvane::selftest
