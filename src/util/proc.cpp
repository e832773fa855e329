#include "util/proc.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::proc {

std::vector<pid_t> all_processes() {
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    pid_t pid = 0;
    auto [last, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed == std::errc() && last == name.data() + name.size() && pid > 0) found.push_back(pid);
  }
  return found;
}

std::optional<Relations> relations_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return std::nullopt;
  // The command's name, in parentheses, may hold anything: the fields
  // follow its last closing one ("… ) S parent group session …").
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(end + 2));
  std::string state;
  Relations relations;
  fields >> state >> relations.parent >> relations.group >> relations.session;
  if (!fields) return std::nullopt;
  return relations;
}

}  // namespace orvane::proc
