// Helpers of the agent tests: temporary data folder and workspace set in the
// environment, an application on the headless platform, message makers.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/state.h"
#include "shell/headless.h"
#include "util/json.h"

namespace orvane::agent_test {

// A fresh temporary folder holding "data" and "workspace", set as
// ORVANE_DATA_DIR and ORVANE_WORKSPACE; removed at the end of the test.
class TempWorkspace {
 public:
  TempWorkspace() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("orvane-agent-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "workspace");
    std::filesystem::create_directories(root_ / "data");
    ::setenv("ORVANE_DATA_DIR", (root_ / "data").c_str(), 1);
    ::setenv("ORVANE_WORKSPACE", (root_ / "workspace").c_str(), 1);
  }
  ~TempWorkspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path workspace() const { return root_ / "workspace"; }
  // An activity folder inside the workspace (made).
  std::filesystem::path activity(const std::string& name) const {
    auto folder = workspace() / "project" / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  std::filesystem::path root_;
};

struct TestApp {
  std::shared_ptr<shell::HeadlessPlatform> platform;
  shell::App app;
  std::shared_ptr<agent::AgentState> state;
};

inline TestApp make_app(bool with_state = true) {
  auto platform = std::make_shared<shell::HeadlessPlatform>();
  shell::AppBuilder builder(platform, {});
  auto state = with_state ? std::make_shared<agent::AgentState>() : nullptr;
  if (state) builder.manage(state);
  auto built = builder.build(shell::AppContext{});
  if (!built) throw std::runtime_error(built.error());
  return {platform, built->handle(), state};
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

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
