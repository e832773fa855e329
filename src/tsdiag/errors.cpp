#include "tsdiag/errors.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "tsdiag/report.h"
#include "tsdiag/server.h"
#include "util/inside.h"

namespace orvane::tsdiag {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A server's first answer may take this long (the project is loaded first);
// later answers come from the loaded project.
constexpr std::chrono::seconds kFirstAnswer{30};
constexpr std::chrono::seconds kLaterAnswer{10};

// One project's server, and the lock held while a report is made from it:
// a server that is slow to answer holds up its own project only.
struct Slot {
  std::mutex mutex;
  std::unique_ptr<Server> server;  // none until started, and after a failure
};

// The process-wide servers, one slot per project folder. Its lock is held
// only to find or add a slot, never while a server is asked.
struct Servers {
  std::mutex mutex;
  std::map<fs::path, std::shared_ptr<Slot>> slots;
};

Servers& servers() {
  static Servers* const all = new Servers();  // lives until the process ends
  return *all;
}

std::shared_ptr<Slot> slot_for(const fs::path& key) {
  Servers& all = servers();
  std::lock_guard lock(all.mutex);
  auto& slot = all.slots[key];
  if (!slot) slot = std::make_shared<Slot>();
  return slot;
}

// The project folder, held open for one report: every file the report looks
// at is reached below its descriptor (opened without waiting, a link that
// leads out reading as nothing there), never stat'ed by a path that a
// command running beside it may have swapped for a link. The language
// server itself reads the files by path, confined to the folder as every
// student command is.
struct Project {
  inside::Folder held;
  fs::path folder;  // as given, as the server is told it

  // The file's modification time when a regular file stands there.
  Server::Modified modified(const fs::path& file) const {
    const auto below = relative_in(file, held.path, folder);
    if (!below) return std::nullopt;
    const auto info = inside::status(held, *below);
    if (!info || !*info || !S_ISREG((*info)->st_mode)) return std::nullopt;
    return std::int64_t{(*info)->st_mtim.tv_sec} * 1'000'000'000 + (*info)->st_mtim.tv_nsec;
  }
};

bool is_file_in(const inside::Folder& folder, const fs::path& relative) {
  const auto kind = inside::kind_of(folder, relative);
  return kind && *kind == inside::Kind::file;
}

// The error lines of one diagnostics request for `file`, or nothing when the
// request could not be written or got no answer in time (a server that broke
// the framing's bounds or floods ends the wait at once; its reader logs why).
std::optional<std::vector<std::string>> ask(Server& server, std::string_view command, const fs::path& file) {
  const auto [written, sequence] = server.ask(command, {{"file", file.string()}});
  const auto deadline = Clock::now() + (server.answered ? kLaterAnswer : kFirstAnswer);
  auto received = server.receive(sequence, written ? deadline : Clock::now());
  const json* response = std::get_if<json>(&received);
  if (!written || !response) return std::nullopt;
  server.answered = true;
  return error_lines(*response);
}

// The report for `files` from the slot's server, or nothing on a failed
// request. Requires: the slot's lock is held.
std::optional<std::string> report(Slot& slot, const Project& project, const fs::path& runtime_root,
                                  const std::vector<fs::path>& files) {
  const fs::path& folder = project.folder;
  // One stopped by its reader (it broke a bound or flooded) is replaced.
  if (slot.server && slot.server->fault()) slot.server.reset();
  if (!slot.server) {
    slot.server = start(folder, runtime_root);
    if (!slot.server) return std::nullopt;
  }
  Server& server = *slot.server;

  auto sources = project_files(project.held, folder);
  if (!server.project_files.empty() && sources != server.project_files) server.send("reloadProjects", json::object());
  server.project_files = std::move(sources);

  const auto modified = [&project](const fs::path& file) { return project.modified(file); };
  for (const fs::path& changed : server.catch_up(modified)) {
    if (const auto time = modified(changed)) {
      server.sync(folder, changed, time);
    } else {
      server.forget(changed);
      server.send("close", {{"file", changed.string()}});
    }
  }

  std::string text;
  for (const fs::path& file : files) {
    const auto time = modified(file);
    if (!time) continue;
    server.sync(folder, file, time);
    std::vector<std::string> lines;
    for (std::string_view command : {"syntacticDiagnosticsSync", "semanticDiagnosticsSync"}) {
      auto found = ask(server, command, file);
      if (!found) {
        slot.server.reset();  // kills it; the next call starts a fresh one
        return std::nullopt;
      }
      lines.insert(lines.end(), found->begin(), found->end());
    }
    if (!lines.empty()) text += file_block(shown_path(file, project.held.path, folder), lines);
  }
  return text;
}

}  // namespace

std::optional<std::string> errors_in(const fs::path& activity_folder, const fs::path& runtime_root,
                                     const std::vector<fs::path>& files) {
  if (files.empty()) return std::nullopt;
  auto held = inside::open(activity_folder);
  if (!held) return std::nullopt;
  const Project project{std::move(*held), activity_folder};
  // Only looked at: the server that runs it is confined to the folder.
  if (!is_file_in(project.held, "tsconfig.json")) return std::nullopt;
  if (!is_file_in(project.held, "node_modules/typescript/lib/tsserver.js")) return std::nullopt;

  const std::shared_ptr<Slot> slot = slot_for(project.held.path);
  std::lock_guard lock(slot->mutex);
  auto text = report(*slot, project, runtime_root, files);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace orvane::tsdiag
