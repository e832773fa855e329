// Helpers of the development-server tests: a runtime whose `npm` stands in for
// what real npm cannot do on demand (it runs the project's fixture-install.sh
// for "install" and fixture-dev.sh for "run dev"), project folders, a
// recorder of every notification, bounded waits and process checks.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/state.h"
#include "util/files.h"
#include "util/proc.h"
#include "support/fake_dev_npm.h"
#include "support/files.h"
#include "support/process_ids.h"

namespace orvane::devserver::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stand-in npm (support/fake_dev_npm.h).
inline constexpr const char* kFakeNpm = test_support::kFakeDevNpm;

// A Python file server on $PORT that prints its address, unbuffered.
inline constexpr const char* kServerPrintingUrl =
    "exec /usr/bin/python3 -u -m http.server \"$PORT\" --bind 127.0.0.1\n";

using test_support::read_whole;
using test_support::write_text;

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Polls `done` every 50 ms for at most `limit`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Whether a process lives (a zombie counts as gone).
inline bool alive(pid_t pid) { return proc::living(pid); }

// Whether any process of group `group` lives.
inline bool group_alive(pid_t group) {
  for (const pid_t pid : proc::all_processes()) {
    const auto relations = proc::relations_of(pid);
    if (relations && relations->group == group && proc::living(pid)) return true;
  }
  return false;
}

// The processes written one per line into `file` (see support/process_ids.h),
// by our ids.
inline std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  for (const auto& line : lines_of(read_whole(file)))
    if (!line.empty()) pids.push_back(test_support::process_id(line));
  return pids;
}

// The port of the "$ npm run dev   (PORT=…)" line of a dev.log.
inline int port_in_log(const std::string& log) {
  const std::size_t at = log.find("(PORT=");
  return at == std::string::npos ? 0 : std::stoi(log.substr(at + 6));
}

// A scratch folder holding a runtime root with the stand-in npm and one
// project folder.
struct Scratch {
  Scratch() {
    auto made = files::TempDir::create("orvane-devserver-");
    EXPECT_TRUE(made) << made.error();
    temp = std::make_unique<files::TempDir>(std::move(*made));
    root = temp->path() / "runtime";
    project = temp->path() / "project";
    test_support::write_fake_dev_npm(root);
    fs::create_directories(project);
  }
  // Packages already installed: no install runs.
  void installed() {
    write_text(project / "package.json", R"({"scripts":{"dev":"vite"}})");
    write_text(project / "node_modules" / ".package-lock.json", "{}");
    // The lock file is later than the manifest.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, (project / "node_modules" / ".package-lock.json").c_str(), times, 0);
    struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, (project / "package.json").c_str(), old_times, 0);
  }
  void dev_script(const std::string& text) { write_text(project / "fixture-dev.sh", text); }
  void install_script(const std::string& text) { write_text(project / "fixture-install.sh", text); }
  std::string dev_log() const { return read_whole(project / ".orvane" / "dev.log"); }

  std::unique_ptr<files::TempDir> temp;
  fs::path root;
  fs::path project;
};

// A DevApp whose every notification is recorded with the DevInfo and pid it
// shows at that moment.
struct Watched {
  struct Seen {
    DevInfo info;
    std::optional<pid_t> pid;
    Clock::time_point at;
  };
  struct Record {
    std::mutex mutex;
    std::weak_ptr<DevApp> app;
    std::vector<Seen> seen;
  };

  Watched(const fs::path& dir, const fs::path& root, EnvPairs env = {}) {
    record = std::make_shared<Record>();
    app = std::make_shared<DevApp>(dir, root, std::move(env), [record = record] {
      auto app = record->app.lock();
      if (!app) return;
      Seen seen{app->info(), std::nullopt, Clock::now()};
      {
        MutexLock lock(app->mutex);
        if (app->inner.leader) seen.pid = app->inner.leader->pid;
      }
      std::lock_guard lock(record->mutex);
      record->seen.push_back(std::move(seen));
    });
    record->app = app;
  }
  ~Watched() {
    const auto pid = this->pid();
    app->stop();
    if (pid) wait_until([&] { return !group_alive(*pid); }, std::chrono::seconds(20));
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(record->mutex);
    return record->seen;
  }
  std::vector<DevStatus> statuses() const {
    std::vector<DevStatus> found;
    for (const auto& seen : seen()) found.push_back(seen.info.status);
    return found;
  }
  std::optional<pid_t> pid() const {
    MutexLock lock(app->mutex);
    if (!app->inner.leader) return std::nullopt;
    return app->inner.leader->pid;
  }
  bool wait_status(DevStatus status, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    return wait_until([&] { return app->info().status == status; }, limit);
  }

  std::shared_ptr<Record> record;
  std::shared_ptr<DevApp> app;
};

}  // namespace orvane::devserver::testing

#include "support/dispatch.h"
#include "support/headless_app.h"
#include "support/environment.h"
#include "support/runtime_archive.h"

namespace orvane::devserver::testing {

// An application with the eight state objects, a data folder, a workspace
// and a runtime archive whose npm is the stand-in (ORVANE_RESOURCES_DIR).
struct CommandFixture {
  CommandFixture() {
    fs::create_directories(folders.workspace);
    std::vector<test_support::ArchiveEntry> entries;
    for (auto& entry : test_support::fixture_runtime_entries())
      if (entry.path != "node/bin/npm") entries.push_back(entry);
    entries.push_back({test_support::ArchiveEntry::Kind::file, "node/bin/npm", kFakeNpm, 0755, ""});
    test_support::write_resources(folders.root / "resources", entries,
                                      test_support::fixture_manifest("devserver-fixture"));
    folders.environment.set("ORVANE_RESOURCES_DIR", (folders.root / "resources").string());
  }
  ~CommandFixture() {
    // Every server this test made ends with it.
    std::vector<pid_t> groups;
    for (const auto& app : dev().servers()) {
      {
        MutexLock app_lock(app->mutex);
        if (app->inner.leader) groups.push_back(app->inner.leader->pid);
      }
      app->stop();
    }
    for (pid_t group : groups) wait_until([&] { return !group_alive(group); }, std::chrono::seconds(20));
  }

  // A project folder in the workspace with a "dev" script and installed
  // packages, running `dev_script`.
  fs::path project(const std::string& name, const std::string& dev_script) {
    const fs::path dir = folders.workspace / "p" / name;
    write_text(dir / "package.json", R"({"scripts":{"dev":"vite"}})");
    struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, (dir / "package.json").c_str(), old_times, 0);
    write_text(dir / "node_modules" / ".package-lock.json", "{}");
    write_text(dir / "fixture-dev.sh", dev_script);
    return dir;
  }

  Result<json> call(const std::string& command, const fs::path& dir) {
    return call_text(command, dir.string());
  }
  Result<json> call_text(const std::string& command, const std::string& dir) {
    auto answer = test_support::call(test.app, command, json{{"dir", dir}});
    if (!answer) return fail(answer.error());
    return json::parse(*answer);
  }
  // Asks dev_ensure until the status is `status` (at most a minute).
  bool wait_status(const fs::path& dir, const std::string& status) {
    return wait_until([&] {
      auto answer = call("dev_ensure", dir);
      return answer && answer->is_object() && (*answer)["status"] == status;
    });
  }
  std::vector<std::string> dev_state_payloads() const {
    std::vector<std::string> payloads;
    for (const auto& event : test.platform->events())
      if (event.event == "dev-state") payloads.push_back(event.payload);
    return payloads;
  }
  DevState& dev() const { return *test.app.state<DevState>(); }

  test_support::TempEnvironment folders;
  test_support::HeadlessApp test = test_support::headless_app();
};

}  // namespace orvane::devserver::testing
