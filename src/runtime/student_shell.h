// The one builder of command lines run for the student: the agent's
// run_command, the TypeScript check and language server, development servers,
// the deployment build and the self-test all start their commands from it.
#pragma once

#include <filesystem>
#include <string>

#include "util/process.h"

namespace orvane::runtime {

// "/bin/sh -c {command_line}" in `folder`, with our own environment plus the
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
