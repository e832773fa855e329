/*
 * Reads and writes whole files and compares folder trees for tests. tree_state renders entries as
 * lines of text keyed by path, and tree_changes only compares two such maps, so the first must be
 * taken before the step under test.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "util/files.h"

namespace orvane::test_support {

std::string read_whole(const std::filesystem::path& path) { return files::read_bytes(path).value_or(""); }

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::map<std::string, std::string> tree_state(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  std::error_code error;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    struct stat status {};
    // An entry that vanished since it was listed is skipped.
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    std::ostringstream line;
    line << std::oct << status.st_mode << std::dec << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.'
         << status.st_mtim.tv_nsec;
    // Opening only regular files keeps a FIFO from blocking the walk; from 4096 bytes up, only the
    // metadata shows a change.
    if (S_ISREG(status.st_mode) && status.st_size < 4096) line << ' ' << read_whole(it->path());
    seen[it->path().lexically_relative(top).string()] = line.str();
  }
  struct stat status {};
  if (::lstat(top.c_str(), &status) == 0) seen["."] = std::to_string(status.st_mode);
  return seen;
}

std::string tree_changes(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
  // The sorted map merges both passes into path order: {a, b} against {altered b, c} gives "a
  // gone", "b changed", "c new".
  std::map<std::string, std::string> paths;
  for (const auto& [path, state] : before) {
    const auto found = after.find(path);
    if (found == after.end()) paths[path] = "gone";
    else if (found->second != state) paths[path] = "changed";
  }
  for (const auto& [path, state] : after) {
    if (!before.contains(path)) paths[path] = "new";
  }
  std::string lines;
  for (const auto& [path, change] : paths) lines += path + " " + change + "\n";
  return lines;
}

}  // namespace orvane::test_support
