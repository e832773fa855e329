#include "tsdiag/errors.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "tsdiag/report.h"
#include "tsdiag/server.h"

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

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The error lines of one diagnostics request for `file`, or nothing when the
// request could not be written or got no answer in time.
std::optional<std::vector<std::string>> ask(Server& server, std::string_view command, const fs::path& file) {
  const auto [written, sequence] = server.send(command, {{"file", file.string()}});
  if (!written) return std::nullopt;
  const auto deadline = Clock::now() + (server.answered ? kLaterAnswer : kFirstAnswer);
  while (true) {
    auto received = server.receive(deadline);
    const json* response = std::get_if<json>(&received);
    if (!response) {
      // A server that broke the framing's bounds ends the check at once; the
      // log says why, since the check itself answers only "no report".
      if (const auto* ended = std::get_if<Responses::Ended>(&received); ended && !ended->fault.empty()) {
        std::fprintf(stderr, "orvane: TypeScript check of %s: the language server sent %s; it is stopped\n",
                     file.c_str(), ended->fault.c_str());
      }
      return std::nullopt;
    }
    const auto request = uint_field(*response, "request_seq");
    if (!request || *request != sequence) continue;
    server.answered = true;
    return error_lines(*response);
  }
}

// The report for `files` from the slot's server, or nothing on a failed
// request. Requires: the slot's lock is held.
std::optional<std::string> report(Slot& slot, const fs::path& folder, const fs::path& key,
                                  const fs::path& runtime_root, const std::vector<fs::path>& files) {
  if (!slot.server) {
    slot.server = start(folder, runtime_root);
    if (!slot.server) return std::nullopt;
  }
  Server& server = *slot.server;

  auto sources = project_files(folder);
  if (!server.project_files.empty() && sources != server.project_files) server.send("reloadProjects", json::object());
  server.project_files = std::move(sources);

  for (const fs::path& changed : server.catch_up()) {
    if (is_regular(changed)) {
      server.sync(folder, changed);
    } else {
      server.forget(changed);
      server.send("close", {{"file", changed.string()}});
    }
  }

  std::string text;
  for (const fs::path& file : files) {
    if (!is_regular(file)) continue;
    server.sync(folder, file);
    std::vector<std::string> lines;
    for (std::string_view command : {"syntacticDiagnosticsSync", "semanticDiagnosticsSync"}) {
      auto found = ask(server, command, file);
      if (!found) {
        slot.server.reset();  // kills it; the next call starts a fresh one
        return std::nullopt;
      }
      lines.insert(lines.end(), found->begin(), found->end());
    }
    if (!lines.empty()) text += file_block(shown_path(file, key, folder), lines);
  }
  return text;
}

}  // namespace

std::optional<std::string> errors_in(const fs::path& activity_folder, const fs::path& runtime_root,
                                     const std::vector<fs::path>& files) {
  if (files.empty()) return std::nullopt;
  if (!is_regular(activity_folder / "tsconfig.json")) return std::nullopt;
  if (!is_regular(activity_folder / "node_modules" / "typescript" / "lib" / "tsserver.js")) return std::nullopt;
  std::error_code error;
  fs::path key = fs::canonical(activity_folder, error);
  if (error) key = activity_folder;

  const std::shared_ptr<Slot> slot = slot_for(key);
  std::lock_guard lock(slot->mutex);
  auto text = report(*slot, activity_folder, key, runtime_root, files);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace orvane::tsdiag
