#include "preview/target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "activity/activity_dir.h"
#include "activity/package_json.h"
#include "runtime/paths.h"
#include "util/fd.h"
#include "util/inside.h"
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
// either script. The package.json of `below` is read below the open
// `activity`, so a link leading out reads as none, and one too long or not a
// file counts as none (the search goes on).
std::optional<std::string> dev_script(const fs::path& activity, const fs::path& below) {
  const auto manifest = activity::read_package_json(activity, below);
  if (!manifest || !*manifest) return std::nullopt;
  for (const char* name : {"dev", "start"}) {
    if (activity::has_script(**manifest, name)) return name;
  }
  return std::nullopt;
}

// A folder and the name in it where a candidate stands: a candidate is read
// below the folder holding it, which no command of the activity can swap.
struct Place {
  fs::path holder;
  fs::path name;
};

Place place_of(const fs::path& folder) {
  fs::path whole = folder.lexically_normal();
  if (!whole.has_filename() && whole.has_parent_path()) whole = whole.parent_path();
  if (!whole.has_filename() || whole.filename() == "..") return {whole, "."};
  return {whole.has_parent_path() ? whole.parent_path() : fs::path("."), whole.filename()};
}

// Milliseconds since the epoch of a modification time; 0 before the epoch.
std::int64_t milliseconds_of(const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
}

// The names of the open folder's direct subfolders that may hold the app,
// newest first, equal times by name. Each real folder the listing shows is
// opened by its name without following a link, and counts only when what was
// opened is a folder.
std::vector<std::string> subfolders(const inside::Folder& folder) {
  struct Candidate {
    std::int64_t modified;
    std::string name;
  };
  std::vector<Candidate> found;
  inside::Walk how{
      .deepest = 0,
      .visit = [&](const inside::Walking& at) -> Result<bool> {
        const std::string& name = at.entry.name;
        if (at.entry.type != DT_DIR || never_candidate(utf8::decode_lossy(name))) return false;
        const Fd opened(::openat(at.folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (opened && ::fstat(opened.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
          found.push_back({milliseconds_of(status), name});
        }
        return false;
      },
      .past = [](const std::string&, inside::Past) { return std::string(); },
  };
  (void)inside::walk(folder.fd.get(), "", how);
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  std::vector<std::string> names;
  for (auto& candidate : found) names.push_back(std::move(candidate.name));
  return names;
}

}  // namespace

// Every candidate is reached below the activity folder's descriptor: a link
// on the way is followed only while it stays inside the folder, so a `dist`
// or `public` swapped for a link out of the activity is never served.
Found find(const fs::path& folder) {
  const auto opened = inside::open(folder);
  if (!opened) return {};
  const inside::Folder& activity = *opened;
  const auto servable = [&](const fs::path& below) {
    return inside::kind_of(activity, below / "index.html") == inside::Kind::file;
  };
  std::vector<fs::path> candidates{fs::path()};
  for (auto& name : subfolders(activity)) candidates.emplace_back(std::move(name));
  const auto path_of = [&](const fs::path& below) { return below.empty() ? folder : folder / below; };
  for (const auto& candidate : candidates) {
    if (dev_script(folder, candidate)) {
      Found found{.root = std::nullopt, .dev = path_of(candidate)};
      // The candidate's own index.html is a development source page: only a
      // build is served.
      if (servable(candidate / "dist")) {
        found.root = path_of(candidate / "dist");
      } else if (servable(candidate / "build")) {
        found.root = path_of(candidate / "build");
      }
      return found;
    }
    if (servable(candidate)) return Found{.root = path_of(candidate), .dev = std::nullopt};
    if (servable(candidate / "public")) return Found{.root = path_of(candidate / "public"), .dev = std::nullopt};
  }
  return {};
}

std::string dev_command(const fs::path& folder) {
  const Place place = place_of(folder);
  const std::string script = dev_script(place.holder, place.name).value_or("dev");
  // Backslashes stay: on this system they are ordinary characters of a
  // folder's name, and inside single quotes the shell keeps them as written.
  const std::string quoted = "'" + text::replace(runtime::display(folder), "'", "'\\''") + "'";
  const bool installed = inside::kind_of(place.holder, place.name / "node_modules") == inside::Kind::folder;
  const std::string install = installed ? "" : "npm install && ";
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
      return start(*found.root, folder);
    });
    if (!server) return fail(fmt::format("preview server: {}", server.error()));
    // A running server is re-pointed outside the map's lock: resolving the
    // root reads the disk.
    if (!started_now) server->root->set(*found.root, folder);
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
