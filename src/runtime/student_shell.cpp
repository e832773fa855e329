#include "runtime/student_shell.h"

#include "runtime/student_env.h"

namespace orvane::runtime {

process::Command student_shell(const std::string& command_line, const std::filesystem::path& folder,
                               const std::filesystem::path& runtime_root) {
  process::Command command;
  command.argv = {"/bin/sh", "-c", command_line};
  command.cwd = folder.string();
  command.env = student_process_env(runtime_root, folder, /*inherit_path=*/true);
  return command;
}

void never_prompt(process::Environment& environment) { set_variable(environment, "npm_config_yes", "true"); }

}  // namespace orvane::runtime
