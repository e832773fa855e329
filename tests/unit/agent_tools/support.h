// Helpers of the tool tests: a temporary workspace (set as ORVANE_DATA_DIR
// and ORVANE_WORKSPACE) holding one activity folder, and whole-file reads.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/environment.h"
#include "support/files.h"
#include "util/fd.h"

namespace orvane::agent_tools_test {

namespace fs = std::filesystem;

// The activity folder is workspace/project/a1.
using Activity = test_support::TempActivity;
using test_support::read_whole;

// Every entry below `folder` with its content ("(folder)", "(link)" for the
// others), to compare before and after.
inline std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) found[name] = "(link)";
    else if (entry.is_regular_file()) found[name] = read_whole(entry.path());
    else found[name] = "(folder)";
  }
  return found;
}

// Runs `race` with names reached by the kernel's confined open (openat2) and
// then by the hand walk, as a racer meets either, and restores the choice.
inline void both_ways(const std::function<void()>& race) {
  const bool before = beneath_uses_openat2();
  for (const bool kernel : {true, false}) {
    set_beneath_uses_openat2(kernel);
    race();
  }
  set_beneath_uses_openat2(before);
}

}  // namespace orvane::agent_tools_test
