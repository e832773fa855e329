#include "agent/tools/write.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "agent/tools/paths.h"
#include "agent/tools/undo.h"
#include "util/text.h"

namespace orvane::agent {
namespace fs = std::filesystem;

Result<std::vector<fs::path>> make_folders(const fs::path& folder) {
  std::vector<fs::path> created;
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    if (part == partial.root_path() || part == partial.root_name() || part == partial.root_directory()) continue;
    if (::mkdir(partial.c_str(), 0777) == 0) {
      created.push_back(partial);
      continue;
    }
    const int error = errno;
    struct stat info {};
    const bool exists = error == EEXIST && ::stat(partial.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) continue;
    remove_folders(created);
    return fail(std::strerror(exists ? ENOTDIR : error));
  }
  return created;
}

void remove_folders(const std::vector<fs::path>& created) {
  // Deepest first; one that holds something by now stays.
  for (auto folder = created.rbegin(); folder != created.rend(); ++folder) (void)::rmdir(folder->c_str());
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

Result<std::string> write_file(const fs::path& activity, std::string_view path, std::string_view content,
                               const fs::path& snapshot) {
  if (text::trim(path).empty()) return fail("path is required");
  const fs::path file = TRY(resolve(activity, path));
  std::error_code error;
  if (fs::is_directory(file, error)) return fail(fmt::format("{}: is a folder", path));
  TRY_STATUS(check_snapshot_folder(snapshot, activity));
  auto made = make_folders(file.parent_path());
  if (!made) return fail(fmt::format("{}: {}", path, made.error()));
  snapshot_before(snapshot, activity, file);
  if (auto written = write_no_follow(file, content); !written) {
    remove_folders(*made);
    return fail(fmt::format("{}: {}", path, written.error()));
  }
  return fmt::format("Wrote {} ({} lines)", shown(activity, file), line_count(content));
}

}  // namespace orvane::agent
