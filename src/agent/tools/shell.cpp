/*
 * Describes a /bin/sh process that would run the command line in the folder, without starting it.
 */
#include "agent/tools/shell.h"

#include "runtime/student_env.h"

namespace orvane::agent {

process::Command shell(const std::string& command_line, const std::filesystem::path& folder,
                       const std::filesystem::path& runtime_root) {
  // The command line stays one argument, so sh itself parses its quotes, pipes and variables.
  process::Command command;
  command.argv = {"/bin/sh", "-c", command_line};
  command.cwd = folder.string();
  command.env = runtime::student_process_env(runtime_root, folder, /*inherit_path=*/true);
  return command;
}

}  // namespace orvane::agent
