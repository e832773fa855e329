// An application on the headless platform with the state objects, a window
// `main` and, when asked, a view `web`; the activity log lines of the home
// module collected in memory; waits for events (bounded).
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/dispatch.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "support/environment.h"
#include "support/runtime_archive.h"
#include "home/server.h"
#include "home/state.h"
#include "util/rt.h"

namespace orvane::home::testing {

inline shell::WindowEntry main_entry() {
  shell::WindowEntry entry;
  entry.label = "main";
  entry.url = "index.html";
  entry.title = "Orvane";
  return entry;
}

// A view `web` without handlers.
inline shell::ChildView plain_web() {
  shell::ChildView view;
  view.label = "web";
  view.url = "about:blank";
  return view;
}

inline constexpr const char* kTestServer = "http://127.0.0.1:1";

struct HomeApp {
  explicit HomeApp(bool with_web = true) {
    // A closed loopback port: the probes that links start end at once.
    folders.environment.set("ORVANE_SERVER", kTestServer);
    folders.environment.unset("ORVANE_ALLOWED_SERVERS");
    (void)test.app.create_window(main_entry(), {});
    if (with_web) (void)test.app.add_child_view("main", plain_web(), {0, 44, 800, 600});
  }
  // Probes run as tasks of their own; let them end before the folders go.
  ~HomeApp() { (void)rt::wait_idle(std::chrono::seconds(20)); }
  const shell::App& app() const { return test.app; }
  shell::HeadlessPlatform& platform() const { return *test.platform; }
  HomeState& state() const { return *test.app.state<HomeState>(); }

  // Probes started by a link write to the sink later, from their own task:
  // the lines outlive this object.
  LogSink sink() {
    return [lines = lines](std::string_view line) {
      std::lock_guard lock(lines->mutex);
      lines->items.emplace_back(line);
    };
  }
  // The lines so far, without the probes' "unreachable" lines.
  std::vector<std::string> log() {
    std::lock_guard lock(lines->mutex);
    std::vector<std::string> found;
    for (const auto& line : lines->items)
      if (!line.starts_with("unreachable ")) found.push_back(line);
    return found;
  }
  // The activity log file of the test's data folder ("" when none).
  std::string activity_log() const {
    return test_support::read_whole(folders.data / "deeplink.log");
  }
  std::vector<std::string> all_lines() {
    std::lock_guard lock(lines->mutex);
    return lines->items;
  }
  std::vector<shell::HeadlessPlatform::Emitted> events(std::string_view name) const {
    std::vector<shell::HeadlessPlatform::Emitted> found;
    for (auto& event : platform().events())
      if (event.event == name) found.push_back(event);
    return found;
  }
  // Waits up to 20 s for `count` events named `name`.
  bool wait_for_events(std::string_view name, std::size_t count) const {
    for (int i = 0; i < 2000; ++i) {
      if (events(name).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::optional<std::string> server_slot() { return state().chosen_server(); }

  test_support::TempEnvironment folders;
  test_support::HeadlessApp test = test_support::headless_app();
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> items;
  };
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

}  // namespace orvane::home::testing
