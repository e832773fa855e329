// orvane-confine: the exec helper every student command starts through
// (runtime/student_shell.h). It confines itself with Landlock and then runs
// the command, which inherits the confinement with all it starts:
//
//   orvane-confine [--read PATH | --write PATH | --make PATH]... -- PROGRAM [ARG]...
//
// --read grants reading and running beneath PATH, --write also changing it,
// --make makes the folder first (a cache) and then grants as --write. A
// refused access is then the command's own error (EACCES, "Permission
// denied"). On a kernel without Landlock the command runs unconfined (the
// program says so in the activity log at start-up). A wrong command line or a
// confinement that fails ends it with status 126 and one line on stderr,
// before the command runs; a program that cannot be run, with 127.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/landlock.h"

namespace {

using namespace orvane;

int refuse(std::string_view message) {
  std::fprintf(stderr, "orvane-confine: %.*s\n", static_cast<int>(message.size()), message.data());
  return 126;
}

}  // namespace

int main(int argc, char** argv) {
  landlock::Rules rules;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (word == "--") break;
    if (at + 1 >= argc) return refuse("missing path after " + std::string(word));
    const std::filesystem::path path = argv[++at];
    if (word == "--read") {
      rules.read.push_back(path);
    } else if (word == "--write") {
      rules.write.push_back(path);
    } else if (word == "--make") {
      std::error_code error;
      std::filesystem::create_directories(path, error);
      if (error) return refuse("make " + path.string() + ": " + error.message());
      rules.write.push_back(path);
    } else {
      return refuse("unknown option " + std::string(word));
    }
  }
  if (at + 1 >= argc) return refuse("no program after --");
  if (landlock::abi_version() > 0) {
    if (auto confined = landlock::restrict_self(rules); !confined) return refuse(confined.error());
  }
  char** command = argv + at + 1;
  ::execv(command[0], command);
  std::fprintf(stderr, "orvane-confine: %s: %s\n", command[0], std::strerror(errno));
  return 127;
}
