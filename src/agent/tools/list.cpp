#include "agent/tools/list.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/paths.h"

namespace orvane::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kSkipped = {"node_modules", ".git",        "dist",  "build", ".next",
                                                      ".venv",        "venv",        "__pycache__", ".cache"};

// Returns false when the visitor asked to stop.
bool walk_below(const fs::path& folder, int depth, const std::function<bool(const WalkEntry&)>& visit) {
  std::vector<std::pair<std::string, fs::file_type>> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return true;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    const auto status = it->symlink_status(status_error);
    if (status_error) continue;
    entries.emplace_back(it->path().filename().string(), status.type());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    const bool is_folder = type == fs::file_type::directory;
    if (is_folder && is_skipped_folder(name)) continue;
    const fs::path path = folder / name;
    if (!visit(WalkEntry{path, depth, type})) return false;
    if (is_folder && depth < kWalkDepth && !walk_below(path, depth + 1, visit)) return false;
  }
  return true;
}

}  // namespace

bool is_skipped_folder(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

void walk(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code error;
  const auto status = fs::status(start, error);
  if (error) return;
  if (!visit(WalkEntry{start, 0, status.type()})) return;
  if (status.type() == fs::file_type::directory) walk_below(start, 1, visit);
}

Result<std::string> list_files(const fs::path& activity, std::string_view path) {
  const std::string written(path);
  auto folder = TRY(resolve(activity, path));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(written + ": not a folder");
  std::string out;
  std::size_t listed = 0;
  std::size_t more = 0;
  walk(folder, [&](const WalkEntry& entry) {
    if (entry.depth == 0) return true;
    if (listed == kMostListed) {
      ++more;
      return true;
    }
    if (listed++ > 0) out += '\n';
    out += shown(activity, entry.path);
    if (entry.type == fs::file_type::directory) out += '/';
    return true;
  });
  if (listed == 0) return std::string("(empty)");
  if (more > 0) out += fmt::format("\n(+{} more)", more);
  return out;
}

}  // namespace orvane::agent
