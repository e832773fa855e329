/*
 * Computes the variables a student process starts with and lays them over an existing environment.
 * student_env derives the pairs from the runtime root, the folder, the data folder and this
 * process's own variables, and path_value takes its runtime folders from layout. apply_student_env
 * merges those pairs into a base and then strips what must not be inherited, so removal comes
 * after setting and has to spare the names just set. An environment here is an ordered list of
 * pairs, not a map, so a name can occur twice and the helpers that set or remove one deal with
 * every occurrence.
 */
#include "runtime/student_env.h"

#include <algorithm>
#include <optional>

#include "runtime/paths.h"
#include "util/env.h"
#include "util/own_processes.h"
#include "util/text.h"
#include "util/utf8.h"

// Declared at global scope because inside the namespace it would name a different variable from
// the C library's.
extern char** environ;

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemPath = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kDefaultLocale = "en_US.UTF-8";

// Only the end of the name counts: "de_DE.utf8" passes, while "C" and "ca_ES.UTF-8@valencia" do
// not.
bool names_utf8_locale(std::string_view value) {
  std::string lowered = text::ascii_lower(value);
  return lowered.ends_with(".utf-8") || lowered.ends_with(".utf8");
}

// LC_ALL, then LC_CTYPE, then LANG: the first non-empty UTF-8 locale.
std::string choose_locale() {
  // A value that is not UTF-8 is passed over rather than ending the search: LC_ALL=C with
  // LANG=de_DE.UTF-8 gives de_DE.UTF-8.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    auto value = env::text(name);
    if (value && !value->empty() && names_utf8_locale(*value)) return *value;
  }
  return kDefaultLocale;
}

// With root /r, folder /w and data folder /d the result starts
// "/w/.venv/bin:/r/python/bin:/r/node/bin:/r/uv:/d/npm-global/bin", so the venv's python wins over
// the shipped one.
std::string path_value(const fs::path& root, const fs::path& folder, bool inherit_path) {
  std::vector<fs::path> folders;
  folders.push_back(folder / ".venv" / "bin");
  for (const fs::path& entry : layout(root).path_folders) folders.push_back(entry);
  folders.push_back(data_dir() / "npm-global" / "bin");

  std::string text;
  for (const fs::path& entry : folders) {
    if (!text.empty()) text += ':';
    text += display(entry);
  }
  std::string tail = inherit_path ? env::text("PATH").value_or("") : std::string(kSystemPath);
  // No colon is added for an empty tail, since an empty PATH entry means the current directory.
  if (!tail.empty()) text += ":" + tail;
  return text;
}

// Ignoring case makes this match NPM_CONFIG_CACHE and the other npm names student_env sets itself,
// which is why apply_student_env checks for those before removing.
bool is_package_manager_name(std::string_view name) {
  std::string lowered = text::ascii_lower(name);
  for (std::string_view prefix : {"npm_config_", "npm_package_", "npm_lifecycle_", "pnpm_"}) {
    if (lowered.starts_with(prefix)) return true;
  }
  return lowered == "npm_execpath" || lowered == "npm_node_execpath" || lowered == "init_cwd";
}

}  // namespace

Layout layout(const fs::path& root) {
  return Layout{
      .python = root / "python" / "bin" / "python3",
      .path_folders = {root / "python" / "bin", root / "node" / "bin", root / "uv"},
  };
}

process::Environment student_env(const fs::path& root, const fs::path& folder, bool inherit_path) {
  std::string locale = choose_locale();
  fs::path data = data_dir();
  process::Environment pairs;
  pairs.emplace_back("LANG", locale);
  pairs.emplace_back("LC_CTYPE", locale);
  // LC_ALL overrides LANG and LC_CTYPE, so an inherited one must be replaced or it would undo the
  // choice above.
  if (env::text("LC_ALL")) pairs.emplace_back("LC_ALL", locale);
  pairs.emplace_back("PATH", path_value(root, folder, inherit_path));
  pairs.emplace_back("VIRTUAL_ENV", display(folder / ".venv"));
  pairs.emplace_back("PYTHONNOUSERSITE", "1");
  pairs.emplace_back("PYTHONUTF8", "1");
  pairs.emplace_back("PIP_DISABLE_PIP_VERSION_CHECK", "1");
  pairs.emplace_back("PIP_CACHE_DIR", display(data / "pip-cache"));
  pairs.emplace_back("UV_CACHE_DIR", display(data / "uv-cache"));
  pairs.emplace_back("UV_PYTHON_DOWNLOADS", "never");
  pairs.emplace_back("NPM_CONFIG_CACHE", display(data / "npm-cache"));
  // Must stay the folder whose bin path_value puts on PATH, or commands installed globally with
  // npm would not be found.
  pairs.emplace_back("NPM_CONFIG_PREFIX", display(data / "npm-global"));
  pairs.emplace_back("NPM_CONFIG_UPDATE_NOTIFIER", "false");
  pairs.emplace_back("NPM_CONFIG_FUND", "false");
  pairs.emplace_back("COREPACK_HOME", display(data / "corepack"));
  // Node trusts only its own bundled authorities unless told otherwise; where
  // a school inspects TLS, only the system's store holds the authority that
  // signs the registry's certificate. A variable of its own rather than
  // NODE_OPTIONS, which no student process inherits.
  pairs.emplace_back("NODE_USE_SYSTEM_CA", "1");
  pairs.emplace_back("TERM", "xterm-256color");
  pairs.emplace_back("COLORTERM", "truecolor");
  pairs.emplace_back("ORVANE_RUNTIMES", display(root));
  return pairs;
}

std::vector<std::string> package_manager_vars() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An entry without '=' is taken whole as a name, because substr accepts npos as its length.
    std::string_view name = text.substr(0, text.find('='));
    if (!utf8::is_valid(name)) continue;
    if (is_package_manager_name(name)) names.emplace_back(name);
  }
  return names;
}

void set_variable(process::Environment& environment, std::string_view name, std::string value) {
  auto first = std::find_if(environment.begin(), environment.end(),
                            [&](const auto& pair) { return pair.first == name; });
  if (first == environment.end()) {
    environment.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  // Starts behind the entry just written, so that one survives: setting A to 9 in A=1, B=2, A=3
  // leaves A=9, B=2.
  environment.erase(std::remove_if(std::next(first), environment.end(),
                                   [&](const auto& pair) { return pair.first == name; }),
                    environment.end());
}

void remove_variable(process::Environment& environment, std::string_view name) {
  // `name` must not view a string inside `environment`, as erasing moves the pairs while they are
  // still being compared.
  std::erase_if(environment, [&](const auto& pair) { return pair.first == name; });
}

void apply_student_env(process::Environment& base, const fs::path& root, const fs::path& folder,
                       bool inherit_path) {
  process::Environment pairs = student_env(root, folder, inherit_path);
  for (const auto& [name, value] : pairs) set_variable(base, name, value);
  // What a command leaves is never taken for a daemon of the program's own.
  remove_variable(base, process::kProgramOwnVariable);
  // Needs no exemption like the one below, because student_env sets none of these names; one added
  // to both lists would be lost here.
  for (std::string_view name : kInterpreterVars) remove_variable(base, name);
  for (const std::string& name : package_manager_vars()) {
    // The comparison is exact: an inherited npm_config_cache goes, while the NPM_CONFIG_CACHE set
    // above stays.
    bool just_set = std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == name; });
    if (!just_set) remove_variable(base, name);
  }
}

process::Environment student_process_env(const fs::path& root, const fs::path& folder, bool inherit_path) {
  process::Environment environment = process::current_environment();
  apply_student_env(environment, root, folder, inherit_path);
  return environment;
}

}  // namespace orvane::runtime
