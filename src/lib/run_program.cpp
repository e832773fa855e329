// The program's start-up on the platform of this build. Kept apart from
// run.cpp so that tests and the harness, which never make the real
// platform, do not need it linked.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/run.h"

namespace orvane::lib {

void run(int argc, char** argv) {
  // Arguments are bytes: the self-test gets them unchanged, and only the
  // deep-link layer decodes them (skipping what is not valid UTF-8).
  std::vector<std::string> arguments(argv, argv + argc);
  int status = run_with(shell::make_platform_shell, arguments, program_hooks());
  // The process ends here: threads of the runtime may still be blocked in
  // I/O, so no static destructor runs after the event loop.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace orvane::lib
