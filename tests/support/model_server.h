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

#include "support/classroom.h"
#include "support/environment.h"
#include "agent/model/stream_turn.h"
#include "agent/model/turn.h"
#include "util/json.h"

namespace orvane::test_support {

// The test's environment with "data" and "workspace" made.
class TempFolder {
 public:
  const std::filesystem::path& root() const { return env_.root; }

 private:
  TempEnvironment env_{"data", "workspace"};
};

// A test with its own class server (started without a script).
class ServerTest : public ::testing::Test {
 protected:
  TempFolder temp;
  Classroom server{temp.root() / "server"};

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

}  // namespace orvane::test_support

namespace test_support = orvane::test_support;
