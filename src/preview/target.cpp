#include "preview/target.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "activity/activity_dir.h"
#include "activity/package_json.h"
#include "runtime/paths.h"
#include "util/run_blocking.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::preview {
namespace {

namespace fs = std::filesystem;

// Names never searched: hidden folders, environments, build output and
// packages (the same the change stamp leaves out).
bool never_candidate(std::string_view name) {
  return name.starts_with('.') || name == "venv" || name == "dist" || name == "build" || name == "__pycache__" ||
         name == "node_modules";
}

// The script `npm run` would start: "dev" when scripts.dev is a string, else
// "start" when scripts.start is; nothing without package.json, valid JSON or
// either script.
// The candidate is the activity folder or a real folder in it: its
// package.json is read below it, so a link leading out reads as none, and
// one too long or not a file counts as none (the search goes on).
std::optional<std::string> dev_script(const fs::path& folder) {
  const auto manifest = activity::read_package_json(folder);
  if (!manifest || !*manifest) return std::nullopt;
  for (const char* name : {"dev", "start"}) {
    if (activity::has_script(**manifest, name)) return name;
  }
  return std::nullopt;
}

// A regular file, links followed.
bool is_file(const fs::path& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_folder(const fs::path& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Milliseconds since the epoch of the folder's modification time, links
// followed; 0 when unreadable or before the epoch.
std::int64_t modified_ms(const fs::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0 || status.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
}

// The folder's direct subfolders that may hold the app, newest first, equal
// times by name.
std::vector<fs::path> subfolders(const fs::path& folder) {
  struct Candidate {
    std::int64_t modified;
    fs::path path;
  };
  std::vector<Candidate> found;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    std::error_code type_error;
    if (!listing->is_directory(type_error) || listing->is_symlink(type_error)) continue;
    const fs::path& path = listing->path();
    if (never_candidate(utf8::decode_lossy(path.filename().native()))) continue;
    found.push_back({modified_ms(path), path});
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.filename().native() < b.path.filename().native();
  });
  std::vector<fs::path> paths;
  for (auto& candidate : found) paths.push_back(std::move(candidate.path));
  return paths;
}

// Whether `root` resolves to `folder` or a place inside it: a `dist` or
// `public` that is a link out of the activity is never served.
bool resolves_inside(const fs::path& root, const fs::path& canonical_folder) {
  std::error_code error;
  const fs::path resolved = fs::canonical(root, error);
  if (error || canonical_folder.empty()) return false;
  auto part = resolved.begin();
  for (const auto& folder_part : canonical_folder) {
    if (folder_part.empty()) continue;
    if (part == resolved.end() || *part != folder_part) return false;
    ++part;
  }
  return true;
}

}  // namespace

Found find(const fs::path& folder) {
  std::error_code error;
  const fs::path canonical_folder = fs::canonical(folder, error);
  const auto servable = [&](const fs::path& root) {
    return is_file(root / "index.html") && resolves_inside(root, canonical_folder);
  };
  std::vector<fs::path> candidates{folder};
  for (auto& subfolder : subfolders(folder)) candidates.push_back(std::move(subfolder));
  for (const auto& candidate : candidates) {
    if (dev_script(candidate)) {
      Found found{.root = std::nullopt, .dev = candidate};
      // The candidate's own index.html is a development source page: only a
      // build is served.
      if (servable(candidate / "dist")) {
        found.root = candidate / "dist";
      } else if (servable(candidate / "build")) {
        found.root = candidate / "build";
      }
      return found;
    }
    if (servable(candidate)) return Found{.root = candidate, .dev = std::nullopt};
    if (servable(candidate / "public")) return Found{.root = candidate / "public", .dev = std::nullopt};
  }
  return {};
}

std::string dev_command(const fs::path& folder) {
  const std::string script = dev_script(folder).value_or("dev");
  // Backslashes stay: on this system they are ordinary characters of a
  // folder's name, and inside single quotes the shell keeps them as written.
  const std::string quoted = "'" + text::replace(runtime::display(folder), "'", "'\\''") + "'";
  const std::string install = is_folder(folder / "node_modules") ? "" : "npm install && ";
  return "cd " + quoted + " && " + install + "npm run " + script;
}

std::string shown_relative(const fs::path& path, const fs::path& folder) {
  const auto path_parts = devserver::folder_components(path);
  const auto folder_parts = devserver::folder_components(folder);
  if (path_parts.size() < folder_parts.size() ||
      !std::equal(folder_parts.begin(), folder_parts.end(), path_parts.begin())) {
    return "";
  }
  std::string shown;
  for (std::size_t i = folder_parts.size(); i < path_parts.size(); ++i) {
    if (!shown.empty()) shown += '/';
    shown += path_parts[i];
  }
  return text::replace(utf8::decode_lossy(shown), "\\", "/");
}

Result<ordered_json> preview_target(PreviewState& previews, devserver::DevState& dev_servers,
                                    const std::string& dir) {
  const fs::path folder = TRY(activity::activity_dir(dir));

  // The development servers' map is released before the search and before
  // PreviewState is taken.
  ordered_json managed = nullptr;
  if (const auto info = devserver::info_of(dev_servers, folder)) managed = devserver::to_json(*info);

  const Result<Found> searched = rt::run_blocking([folder] { return Result<Found>(find(folder)); },
                                                 [](std::exception_ptr failure) -> Result<Found> {
                                                   return fail(fmt::format("preview search: {}", rt::what_of(failure)));
                                                 });
  if (!searched) return fail(searched.error());
  const Found& found = *searched;

  ordered_json dev = nullptr;
  if (found.dev) {
    dev = ordered_json::object();
    dev["dir"] = shown_relative(*found.dev, folder);
    dev["command"] = dev_command(*found.dev);
  }

  ordered_json url = nullptr;
  ordered_json root = nullptr;
  if (found.root) {
    bool started_now = false;
    const Result<Server> server = previews.find_or_start(folder, [&] {
      started_now = true;
      return start(*found.root);
    });
    if (!server) return fail(fmt::format("preview server: {}", server.error()));
    // A running server is re-pointed outside the map's lock: resolving the
    // root reads the disk.
    if (!started_now) server->root->set(*found.root);
    url = fmt::format("http://127.0.0.1:{}/", server->port);
    root = shown_relative(*found.root, folder);
  }

  ordered_json answer;
  answer["url"] = std::move(url);
  answer["root"] = std::move(root);
  answer["dev"] = std::move(dev);
  answer["managed"] = std::move(managed);
  return answer;
}

}  // namespace orvane::preview
