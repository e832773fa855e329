// The command-line self-test (`--self-test`): thirteen checks run one after
// the other on the main thread, without any application state, in a scratch
// workspace of their own; each check's block is printed as it ends and the
// whole report is written to selftest-report.txt in the data folder.
#pragma once

#include <string>
#include <vector>

namespace orvane::selftest {

// Runs the self-test with the process's arguments exactly as given (bytes,
// the program's path first) and answers the exit status: 0 when every check
// passed, 1 when any failed. The workspace is the argument after the first
// "--workspace" (selftest-workspace in the data folder when there is none or
// it comes last). A workspace that holds files an earlier run did not make
// is refused on standard error before any check, with status 1 and no
// report. A failure of the first two checks (runtimes, workspace venv) ends
// the run at once.
int run_cli(const std::vector<std::string>& arguments);

}  // namespace orvane::selftest
