// Helpers of the agent tests: the temporary environment with activity
// folders, an application with the agent's state, message makers.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/state.h"
#include "shell/headless.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "util/json.h"

namespace orvane::agent_test {

// The test's environment with "data" and "workspace" made, and activity
// folders inside the workspace.
class TempWorkspace {
 public:
  const std::filesystem::path& root() const { return env_.root; }
  std::filesystem::path workspace() const { return env_.workspace; }
  // An activity folder inside the workspace (made).
  std::filesystem::path activity(const std::string& name) const {
    auto folder = workspace() / "project" / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  test_support::TempEnvironment env_{"data", "workspace"};
};

struct TestApp {
  std::shared_ptr<shell::HeadlessPlatform> platform;
  shell::App app;
  std::shared_ptr<agent::AgentState> state;
};

inline TestApp make_app(bool with_state = true) {
  auto state = with_state ? std::make_shared<agent::AgentState>() : nullptr;
  auto built = test_support::headless_app(
      [&](shell::AppBuilder& builder) {
        if (state) builder.manage(state);
      },
      {});
  return {built.platform, built.app, state};
}

using test_support::read_whole;
using test_support::write_text;

inline json message(const std::string& role, const std::string& content) {
  return {{"role", role}, {"content", content}};
}

// `count` messages: "user" at the given positions, "assistant" elsewhere; the
// content names the position ("m17").
inline std::vector<json> conversation(std::size_t count, const std::vector<std::size_t>& user_at) {
  std::vector<json> messages;
  for (std::size_t i = 0; i < count; ++i) {
    bool user = std::find(user_at.begin(), user_at.end(), i) != user_at.end();
    messages.push_back(message(user ? "user" : "assistant", "m" + std::to_string(i)));
  }
  return messages;
}

}  // namespace orvane::agent_test
