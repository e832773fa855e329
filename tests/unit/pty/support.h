// Terminals on a headless application: temporary data folder and workspace
// with the tiny runtime, the state objects, commands through the real
// dispatcher, and bounded waits for the terminals' events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/dispatch.h"
#include "support/headless_app.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/runtime_archive.h"
#include "pty/state.h"
#include "util/json.h"

namespace orvane::pty::testing {

namespace fs = std::filesystem;

inline constexpr auto kWait = std::chrono::seconds(30);

// Polls `condition` every 20 ms until it holds or `limit` passes.
template <typename F>
bool wait_until(F condition, std::chrono::milliseconds limit = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Terminals {
  explicit Terminals(test_support::HeadlessApp test_app = test_support::headless_app())
      : test(std::move(test_app)) {
    test_support::write_resources(resources, test_support::fixture_runtime_entries(),
                                      test_support::fixture_manifest("rt-pty"));
    folders.environment.set("ORVANE_RESOURCES_DIR", resources.string());
    fs::create_directories(folders.workspace / "p" / "a");
  }
  // No shell of a test outlives it.
  ~Terminals() {
    auto state = test.app.state<PtyState>();
    const std::vector<std::uint32_t> open = state->ids();
    for (std::uint32_t id : open) (void)call("pty_kill", {{"id", id}});
    for (std::uint32_t id : open) wait_until([&] { return exited(id); });
  }

  fs::path activity() const { return folders.workspace / "p" / "a"; }

  Result<std::string> call(const std::string& command, json arguments) const {
    return test_support::call(test.app, command, std::move(arguments));
  }
  Result<std::string> spawn(const fs::path& folder, int cols = 100, int rows = 30) const {
    return call("pty_spawn", {{"cols", cols}, {"rows", rows}, {"workspace", folder.string()}});
  }
  Result<std::string> write(std::uint32_t id, const std::string& data) const {
    return call("pty_write", {{"id", id}, {"data", data}});
  }

  std::vector<shell::HeadlessPlatform::Emitted> events(const std::string& name) const {
    std::vector<shell::HeadlessPlatform::Emitted> found;
    for (auto& event : test.platform->events())
      if (event.event == name) found.push_back(event);
    return found;
  }
  // The terminal's output so far, joined.
  std::string output(std::uint32_t id) const {
    std::string joined;
    for (const auto& event : events("pty-output")) {
      auto payload = json::parse(event.payload);
      if (payload["id"] == id) joined += payload["data"].get<std::string>();
    }
    return joined;
  }
  bool exited(std::uint32_t id) const {
    for (const auto& event : events("pty-exit"))
      if (event.payload == std::to_string(id)) return true;
    return false;
  }
  // Waits for `text` in the terminal's output; answers whether it came.
  bool wait_output(std::uint32_t id, const std::string& text) const {
    return wait_until([&] { return output(id).find(text) != std::string::npos; });
  }
  // The text after the last `marker` in the output, up to the line's end.
  std::string value_after(std::uint32_t id, const std::string& marker) const {
    std::string text = output(id);
    std::size_t at = text.rfind(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return text.substr(at, text.find_first_of("\r\n", at) - at);
  }

  test_support::HeadlessApp test;
  test_support::TempEnvironment folders;
  fs::path resources = folders.root / "resources";
};

}  // namespace orvane::pty::testing
