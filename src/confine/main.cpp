// orvane-confine: the exec helper every student command starts through
// (runtime/student_shell.h). It joins a session keyring of its own and runs
// the command confined with Landlock; the command inherits both with all it
// starts:
//
//   orvane-confine [--read PATH | --write PATH | --make PATH]...
//                  [--end-with-parent [--keep-session] [--own-sockets PATH]...] [--unconfined]
//                  -- PROGRAM [ARG]...
//
// --read grants reading and running beneath PATH, --write also changing it,
// --make makes the folder first (a cache) and then grants as --write. A
// refused access is then the command's own error (EACCES, "Permission
// denied"). With --own-sockets (where the kernel can mediate them,
// confine/mark.h) the command reaches no unix socket but those it made: a
// socket file only beneath an --own-sockets PATH, an abstract name only
// one it bound (confine/sockets.h). --unconfined says the command runs with
// no confinement at all: its mark then turns on no "no new privileges"
// (sudo keeps working) and so is only made where it needs none. On a
// kernel without Landlock, or whose Landlock would refuse
// every move of a file between folders (ABI 1: installs, builds, commits and
// venvs all make them), the command runs without it: in its sandbox where
// there is one, else unconfined (the program says which in the activity log
// at start-up). With --end-with-parent
// (every student command, in either form) orvane-confine stays as the
// command's parent, outside its confinement (only the command is confined,
// after the fork), starts the command in a session of its own (so it has no
// controlling terminal to push input into), passes a stop's ask on to it and
// ends it, with everything it started, when it is asked to (SIGTERM) or the
// program that started it ends (confine/watch.h); --keep-session leaves the
// command in our session (a terminal's shell, whose terminal it keeps).
// Without it orvane-confine confines itself and becomes the command. The
// watcher runs none of the command's code: it only reads /proc, signals
// what is below it and ends the command's own cgroup. A wrong command line or
// a confinement that fails ends it
// with status 126 and one line on stderr, before the command runs; a
// program that cannot be run, with 127. The command, confined or not, is
// marked first (confine/mark.h): the program tells what it left by that.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "confine/keyring.h"
#include "confine/mark.h"
#include "confine/watch.h"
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
  bool end_with_parent = false;
  bool keep_session = false;
  bool unconfined = false;
  std::vector<std::filesystem::path> own_sockets;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (word == "--") break;
    if (word == "--end-with-parent") {
      end_with_parent = true;
      continue;
    }
    if (word == "--keep-session") {
      keep_session = true;
      continue;
    }
    if (word == "--unconfined") {
      unconfined = true;
      continue;
    }
    if (at + 1 >= argc) return refuse("missing path after " + std::string(word));
    const std::filesystem::path path = argv[++at];
    if (word == "--read") {
      rules.read.push_back(path);
    } else if (word == "--write") {
      rules.write.push_back(path);
    } else if (word == "--own-sockets") {
      own_sockets.push_back(path);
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
  if (auto joined = confine::join_own_session_keyring(); !joined) return refuse(joined.error());
  // Only a watch can answer for the command's sockets.
  const bool mediate = end_with_parent && !own_sockets.empty() && confine::can_mediate_sockets();
  auto confine_command = [&]() -> Result<Fd> {
    auto listener = confine::mark_as_command({.mediate_sockets = mediate, .no_new_privileges = !unconfined});
    if (!listener) return listener;
    if (!unconfined && landlock::confines_moves()) TRY_STATUS(landlock::restrict_self(rules));
    return listener;
  };
  char** command = argv + at + 1;
  if (end_with_parent)
    return confine::run_watched(command, confine_command, {.keep_session = keep_session, .own_sockets = own_sockets});
  if (auto confined = confine_command(); !confined) return refuse(confined.error());
  ::execv(command[0], command);
  std::fprintf(stderr, "orvane-confine: %s: %s\n", command[0], std::strerror(errno));
  return 127;
}
