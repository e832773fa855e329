// Helpers of the driver tests: temporary folders with a tiny runtime archive,
// the test class server as ORVANE_SERVER, an application on the headless
// platform, and scripted model replies.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/classroom.h"
#include "support/model_server.h"
#include "support/environment.h"
#include "support/runtime_archive.h"
#include "agent/state.h"
#include "shell/headless.h"
#include "support/headless_app.h"
#include "util/json.h"

namespace orvane::driver_test {

namespace fs = std::filesystem;
using test_support::chunk;

inline json tool_call_entry(const std::string& id, const std::string& name, const std::string& arguments) {
  return {{"sse", json::array({chunk({{"tool_calls",
                                        json::array({{{"index", 0}, {"id", id}, {"type", "function"},
                                                      {"function", {{"name", name}, {"arguments", arguments}}}}})}}),
                               chunk(json::object(), "tool_calls")})},
          {"done", true}};
}

inline json text_entry(const std::string& text) {
  return {{"sse", json::array({chunk({{"content", text}}), chunk(json::object(), "stop")})}, {"done", true}};
}

// Folders, runtimes and the class server for one test.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    test_support::write_resources(folders.root / "resources", test_support::fixture_runtime_entries(),
                                      test_support::fixture_manifest("rt-driver"));
    folders.environment.set("ORVANE_RESOURCES_DIR", (folders.root / "resources").string());
    folders.environment.set("ORVANE_SERVER", server.origin());
    fs::create_directories(activity);
  }

  void script_chat(json entries) const { server.load_script({{"POST /api/v1/chat/completions", std::move(entries)}}); }

  test_support::TempEnvironment folders;
  test_support::Classroom server{folders.root / "server"};
  fs::path activity = folders.workspace / "project-1" / "act-1";
};

// An application with the agent's state on the headless platform.
struct App {
  App() {
    state = std::make_shared<agent::AgentState>();
    auto built = test_support::headless_app([&](shell::AppBuilder& builder) { builder.manage(state); }, {});
    platform = built.platform;
    application = built.application;
  }
  const shell::App& app() const { return application->handle(); }

  // The "agent" payloads sent so far.
  std::vector<json> agent_events() const {
    std::vector<json> found;
    for (const auto& emitted : platform->events()) {
      if (emitted.event == "agent") found.push_back(*parse_json(emitted.payload));
    }
    return found;
  }
  // Waits (bounded) until run `id` sent its final event; answers the kinds
  // of that run's events.
  std::vector<std::string> wait_for_end(std::uint32_t id) const {
    for (int waited = 0; waited < 1200; ++waited) {
      std::vector<std::string> kinds;
      bool ended = false;
      for (const json& event : agent_events()) {
        if (event["id"] != id) continue;
        kinds.push_back(event["kind"]);
        if (event["kind"] == "done" || event["kind"] == "error") ended = true;
      }
      if (ended) return kinds;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "run " << id << " did not end";
    return {};
  }

  std::shared_ptr<shell::HeadlessPlatform> platform;
  std::shared_ptr<agent::AgentState> state;
  std::shared_ptr<shell::Application> application;
};

}  // namespace orvane::driver_test
