// The environment every process started for the student runs with: the
// shipped runtimes first on PATH (behind the venv of the folder it runs in),
// caches and prefixes inside the data folder, a UTF-8 locale, a fixed terminal
// type, Node trusting the system's certificate authorities, and no inherited
// package-manager or interpreter variables.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace orvane::runtime {

// Where the programs of an unpacked runtime root are.
struct Layout {
  std::filesystem::path python;                   // root/python/bin/python3
  std::vector<std::filesystem::path> path_folders;  // python/bin, node/bin, uv
};

// The layout of `root`. Does not look at the disk.
Layout layout(const std::filesystem::path& root);

// The variables to set, in order (19 pairs, 20 when LC_ALL is inherited).
// `folder` is where the child runs: its .venv leads PATH. `inherit_path` keeps
// our own PATH behind the application's folders; false puts
// "/usr/bin:/bin:/usr/sbin:/sbin" there. Never fails; creates nothing.
process::Environment student_env(const std::filesystem::path& root, const std::filesystem::path& folder,
                                 bool inherit_path);

// Names of package-manager variables in our own environment (npm_config_*,
// npm_package_*, npm_lifecycle_*, pnpm_* in any case, npm_execpath,
// npm_node_execpath, init_cwd), as written and in the environment's order.
std::vector<std::string> package_manager_vars();

// Interpreter variables no student process inherits.
inline constexpr std::array<std::string_view, 8> kInterpreterVars = {
    "PYTHONHOME", "PYTHONPATH",   "PYTHONSTARTUP",     "NODE_OPTIONS",
    "NODE_PATH",  "CONDA_PREFIX", "CONDA_DEFAULT_ENV", "PIP_REQUIRE_VIRTUALENV"};

// Sets `name` to `value` in `environment` (replacing every earlier entry of
// that name, keeping the position of the first), or appends it.
void set_variable(process::Environment& environment, std::string_view name, std::string value);
// Removes every entry named `name`.
void remove_variable(process::Environment& environment, std::string_view name);

// The one builder of a student process's environment: `base` with every pair
// of student_env set, the interpreter variables removed, and then every
// package-manager variable removed except the names student_env just set (so
// an inherited NPM_CONFIG_CACHE never leaves the child without a cache).
void apply_student_env(process::Environment& base, const std::filesystem::path& root,
                       const std::filesystem::path& folder, bool inherit_path);

// apply_student_env on a copy of our own environment.
process::Environment student_process_env(const std::filesystem::path& root,
                                         const std::filesystem::path& folder, bool inherit_path);

}  // namespace orvane::runtime
