// Start-up of the program: the self-test switch, then the desktop application.
#pragma once

namespace orvane::lib {

// Runs the program with its raw arguments and returns the exit status.
int run(int argc, char** argv);

}  // namespace orvane::lib
