// The program's start-up on the platform of this build. Kept apart from
// run.cpp so that tests and the harness, which never make the real
// platform, do not need it linked.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lib/run.h"
#include "lib/update_install.h"
#include "util/process.h"

namespace orvane::lib {

void run(int argc, char** argv) {
  // Arguments are bytes: the self-test gets them unchanged, and only the
  // deep-link layer decodes them (skipping what is not valid UTF-8).
  std::vector<std::string> arguments(argv, argv + argc);
  // An install a crash interrupted is settled before anything of the
  // program's folder is used.
  std::error_code no_link;
  if (auto program_file = std::filesystem::read_symlink("/proc/self/exe", no_link); !no_link) {
    settle_interrupted_update(program_file);
  }
  // What the student commands it runs leave when their watch is killed is ours.
  if (!wants_self_test(arguments)) process::take_orphans();
  int status = run_with(shell::make_platform_shell, arguments, program_hooks());
  // The process ends here: threads of the runtime may still be blocked in
  // I/O, so no static destructor runs after the event loop.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace orvane::lib
