// Helpers of the model client's tests: a temporary data folder and workspace
// set in the environment, the test class server started inside it, and the
// call environment pointing at the server's chat-completions route.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/classroom.h"
#include "agent/model/stream_turn.h"
#include "agent/model/turn.h"
#include "util/json.h"

namespace orvane::model_test {

// A fresh temporary folder with "data" and "workspace" set as
// ORVANE_DATA_DIR and ORVANE_WORKSPACE; removed at the end.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("orvane-model-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "workspace");
    ::setenv("ORVANE_DATA_DIR", (root_ / "data").c_str(), 1);
    ::setenv("ORVANE_WORKSPACE", (root_ / "workspace").c_str(), 1);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A test with its own class server (started without a script).
class ServerTest : public ::testing::Test {
 protected:
  TempFolder temp;
  test_support::Classroom server{temp.root() / "server"};

  // The environment of a run's model call against the server.
  agent::ModelEnv env(std::string cookie = "", std::string run = "run-1", std::string kind = "chat") const {
    return {std::make_shared<const agent::HttpClient>(agent::model_client(true)),
            server.url("/api/v1/chat/completions"), std::move(cookie), std::move(kind), std::move(run)};
  }

  // Scripts the chat-completions route with these entries, in order.
  void script_chat(json entries) const { server.load_script({{"POST /api/v1/chat/completions", std::move(entries)}}); }
};

// A small request body as every caller sends it.
inline json small_body() {
  return {{"model", "default"}, {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}, {"stream", true}};
}

// Collects the pieces of one call.
struct Pieces {
  std::vector<agent::Delta> all;
  agent::DeltaHandler handler() {
    return [this](const agent::Delta& delta) { all.push_back(delta); };
  }
  std::string text_of(agent::Delta::Kind kind) const {
    std::string joined;
    for (const auto& delta : all)
      if (delta.kind == kind) joined += delta.text;
    return joined;
  }
};

inline agent::CancelCheck never() {
  return [] { return false; };
}

// A chat chunk with one choice.
inline json chunk(json delta, json finish_reason = nullptr) {
  return {{"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}}})}};
}

}  // namespace orvane::model_test
