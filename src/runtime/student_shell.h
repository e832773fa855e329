// The one builder of command lines run for the student: the agent's
// run_command, the TypeScript check and language server, development servers,
// the deployment build and the self-test all start their commands from it.
// Every such command runs confined (orvane-confine, util/landlock.h) to the
// folder it runs in and the few folders its tools need.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/process.h"

namespace orvane::runtime {

// What a student command running in `folder` may reach on the file system
// (its network is not restricted). Beneath `read`: reading, listing and
// running; beneath `write` and `make`: also creating, changing and removing;
// the `make` folders are made first when missing. Nothing else can be opened:
// not the home folder, the other activities, the data folder's own files.
struct Confinement {
  // The system's folders (/usr, /bin, /sbin, /lib*, /etc, /opt, /proc, /sys)
  // with the file /etc/resolv.conf points to, and the runtime root.
  std::vector<std::filesystem::path> read;
  // `folder`, the workspace venv, /dev (the null device, terminals, shared
  // memory) and the system's temporary folder ($TMPDIR, else /tmp; left out
  // when it holds the home folder, which would open the home folder too).
  std::vector<std::filesystem::path> write;
  // The package caches and the global prefix the student environment names in
  // the data folder (npm-cache, npm-global, pip-cache, uv-cache, corepack).
  std::vector<std::filesystem::path> make;
};

// The confinement of a command in `folder` with the runtimes of
// `runtime_root`. Reads the environment; does not look at the disk but for
// where /etc/resolv.conf leads; never fails.
Confinement confinement(const std::filesystem::path& folder, const std::filesystem::path& runtime_root);

// orvane-confine beside the running program.
std::filesystem::path confine_program();

// The words that run "/bin/sh -c {command_line}" confined by `confinement`:
// "{confine_program} --read … --write … --make … -- /bin/sh -c {command_line}".
std::vector<std::string> confined_shell_argv(const std::string& command_line, const Confinement& confinement);

// "/bin/sh -c {command_line}" in `folder`, confined to confinement(folder,
// runtime_root) through orvane-confine, with our own environment plus the
// student environment for `runtime_root` (our PATH kept behind the runtime
// folders), the interpreter variables and the package-manager variables
// removed. The child leads a process group of its own (util/process always
// does that). Standard streams are left as util/process's defaults (stdin
// null, stdout and stderr pipes): callers set them. Starts nothing; never
// fails. A caller that sets a variable afterwards overrides any removal.
process::Command student_shell(const std::string& command_line, const std::filesystem::path& folder,
                               const std::filesystem::path& runtime_root);

// Sets what every unattended student command shares so that no package
// manager waits at a prompt for an answer nobody gives (npm_config_yes=true).
// The agent's commands and the development servers both set it; each adds
// its own variables beside it.
void never_prompt(process::Environment& environment);

}  // namespace orvane::runtime
