/*
 * Points a test at fresh folders and puts the process environment back afterwards. Each change
 * first records the old value, and the destructor replays those records. TempActivity builds on
 * TempEnvironment and adds one folder below its workspace.
 */
#include "support/environment.h"

#include <cstdlib>

#include "support/files.h"

namespace orvane::test_support {

namespace fs = std::filesystem;

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a variable changed twice ends with its oldest record, the value from before
  // the fixture.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnvironment::remember(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

// Member order matters: `environment` is declared last and so destroyed first, restoring the
// variables before `temp` goes.
TempEnvironment::TempEnvironment(std::initializer_list<std::string_view> made, std::string_view workspace_below)
    : temp(files::TempDir::create("orvane-test-").value()) {
  root = fs::canonical(temp.path());
  data = root / "data";
  workspace = root / workspace_below;
  for (std::string_view folder : made) fs::create_directories(root / folder);
  environment.set("ORVANE_DATA_DIR", data.string());
  environment.set("ORVANE_WORKSPACE", workspace.string());
}

TempActivity::TempActivity(std::string_view activity, std::string_view workspace)
    : env({"data"}, workspace), folder_(env.workspace / activity) {
  // Also makes the workspace, which the constructor above didn't ask for.
  fs::create_directories(folder_);
}

fs::path TempActivity::write(const std::string& relative, const std::string& content) const {
  const fs::path file = folder_ / relative;
  write_text(file, content);
  return file;
}

}  // namespace orvane::test_support
