// Helpers of the tests of the changing and searching tools, beside the
// activity folder of the other tool tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support.h"
#include "util/result.h"

namespace orvane::agent_tools_test {

// A tool's answer as one text: the success text, or "ERROR " and the refusal.
inline std::string outcome(const Result<std::string>& result) {
  return result ? *result : "ERROR " + result.error();
}

// Every file and folder below the activity folder (its .orvane aside): a
// hash of each file's bytes with its permission bits, "folder" for folders.
inline std::map<std::string, std::string> tree_hashes(const Activity& activity) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(activity.folder()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), activity.folder()).string();
    if (name.starts_with(".orvane")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      out[name] = "folder";
    } else {
      const auto perms = static_cast<unsigned>(fs::symlink_status(it->path()).permissions());
      out[name] = std::to_string(std::hash<std::string>{}(read_whole(it->path()))) + " " +
                  std::to_string(perms);
    }
  }
  return out;
}

}  // namespace orvane::agent_tools_test
