#include "runtime/student_shell.h"

#include "runtime/paths.h"
#include "runtime/student_env.h"
#include "util/env.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

// True when `inner` is `outer` or lies below it, compared by whole names.
bool holds(const fs::path& outer, const fs::path& inner) {
  const fs::path relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

Confinement confinement(const fs::path& folder, const fs::path& runtime_root) {
  Confinement confined;
  for (const char* system : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt",
                             "/proc", "/sys"}) {
    confined.read.emplace_back(system);
  }
  // A resolver's configuration often lives in /run, which holds much else.
  std::error_code error;
  const fs::path resolver = fs::canonical("/etc/resolv.conf", error);
  if (!error && !holds("/etc", resolver)) confined.read.push_back(resolver);
  confined.read.push_back(runtime_root);

  confined.write.push_back(folder);
  const fs::path workspace = default_workspace();
  if (workspace.is_absolute()) confined.write.push_back(workspace / ".venv");
  confined.write.emplace_back("/dev");
  const fs::path temporary = fs::temp_directory_path(error);
  const auto home = env::text("HOME");
  const bool holds_home = home && !home->empty() && holds(temporary, fs::path(*home));
  if (!error && temporary.is_absolute() && !holds_home) confined.write.push_back(temporary);

  const fs::path data = data_dir();
  for (const char* cache : {"npm-cache", "npm-global", "pip-cache", "uv-cache", "corepack"}) {
    confined.make.push_back(data / cache);
  }
  return confined;
}

fs::path confine_program() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "orvane-confine";
  return self.parent_path() / "orvane-confine";
}

std::vector<std::string> confined_shell_argv(const std::string& command_line, const Confinement& confinement) {
  std::vector<std::string> words = {confine_program().string()};
  auto add = [&](const char* option, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
      words.emplace_back(option);
      words.push_back(path.string());
    }
  };
  add("--read", confinement.read);
  add("--write", confinement.write);
  add("--make", confinement.make);
  for (const char* word : {"--", "/bin/sh", "-c"}) words.emplace_back(word);
  words.push_back(command_line);
  return words;
}

process::Command student_shell(const std::string& command_line, const fs::path& folder, const fs::path& runtime_root) {
  process::Command command;
  command.argv = confined_shell_argv(command_line, confinement(folder, runtime_root));
  command.cwd = folder.string();
  command.env = student_process_env(runtime_root, folder, /*inherit_path=*/true);
  return command;
}

void never_prompt(process::Environment& environment) { set_variable(environment, "npm_config_yes", "true"); }

}  // namespace orvane::runtime
