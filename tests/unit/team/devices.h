// Devices of the team tests: each an orvane-cmd process with its own data
// folder, workspace and class-site cookie; two of them against one test class
// server and its team repository; and the git command line.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/classroom.h"
#include "support/environment.h"
#include "support/orvane_cmd.h"
#include "support/git_command.h"
#include "support/poll.h"
#include "util/http.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane::team_test {

namespace fs = std::filesystem;

using test_support::git;

// One device: its own data folder, workspace and activity folder.
struct Device {
  fs::path root;
  std::string sid;
  std::string origin;
  // The standard error of its background runs, checked for stalls once the
  // device is dropped (after the runs).
  std::shared_ptr<test_support::StallCheck> stalls = std::make_shared<test_support::StallCheck>();
  fs::path folder() const { return root / "workspace" / "p1" / "a1"; }
  fs::path events() const { return root / "events.jsonl"; }

  process::Command command(const std::vector<std::string>& words) const {
    process::Command command;
    command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd", "--events", events().string(), "--web-cookies",
                    "sid=" + sid};
    command.argv.insert(command.argv.end(), words.begin(), words.end());
    auto environment = process::current_environment();
    std::erase_if(environment, [](const auto& pair) {
      return pair.first == "ORVANE_DATA_DIR" || pair.first == "ORVANE_WORKSPACE" || pair.first == "ORVANE_SERVER";
    });
    environment.push_back({"ORVANE_DATA_DIR", (root / "data").string()});
    environment.push_back({"ORVANE_WORKSPACE", (root / "workspace").string()});
    environment.push_back({"ORVANE_SERVER", origin});
    test_support::watch_stalls(environment);
    command.env = environment;
    command.stdout_mode = process::Stdio::pipe;
    return command;
  }

  // Started in the background; ends its `hold` on SIGTERM.
  process::Child spawn(const std::vector<std::string>& words) const {
    auto background = command(words);
    background.stdout_mode = process::Stdio::null;
    auto child = stalls->spawn(background, words);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : process::Child();
  }

  // Ends a background run the ordinary way and waits for it.
  static void end(process::Child& child) {
    if (!child.valid()) return;
    ::kill(child.pid(), SIGTERM);
    auto ended = child.wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(ended && *ended);
    if (!ended || !*ended) child.kill();
  }

  std::string start_json(const char* title = "우리 앱") const {
    return dump_json(json{{"projectId", "p1"}, {"activityId", "a1"}, {"dir", folder().string()},
                          {"system", "system"}, {"title", title}});
  }

  // Runs to the end; answers the printed lines.
  std::vector<std::string> run(const std::vector<std::string>& words) const {
    auto output = process::run_capture(command(words), {.timeout = std::chrono::minutes(2)});
    EXPECT_TRUE(output) << output.error();
    if (!output) return {};
    test_support::expect_no_stall(output->stderr_text, words);
    std::vector<std::string> lines;
    std::string text = output->stdout_text;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
};

inline constexpr const char* kLeaderSynced = R"({"role":"leader","sync":{"status":"synced"}})";
inline constexpr const char* kFollowerSynced = R"({"role":"follower","sync":{"status":"synced"}})";

// Alice's and Bob's devices against one test class server.
struct TwoDevices : ::testing::Test {
  test_support::TempEnvironment env{{"alice/workspace/p1/a1", "bob/workspace/p1/a1", "alice/data", "bob/data"}};
  test_support::Classroom classroom{env.root / "server"};
  Device alice{env.root / "alice", "alice", classroom.origin()};
  Device bob{env.root / "bob", "bob", classroom.origin()};
  fs::path bare() const { return env.root / "server" / "classroom-root" / "git" / "p1-a1.git"; }
  // Starts Alice's device as the leader, kept up for `hold` seconds, and
  // waits until it seeded the team repository.
  process::Child start_leader(const char* hold = "60") const {
    auto leader = alice.spawn({"call", "team_start", alice.start_json(), "wait-event", "team-state", kLeaderSynced,
                               "--timeout", "60", "hold", hold});
    EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(bare() / "refs" / "heads" / "main"); },
                                         std::chrono::seconds(60)));
    return leader;
  }
  // Starts Bob's device as a follower, kept up for `hold` seconds, and waits
  // until its folder follows the team.
  process::Child start_follower(const char* hold) const {
    auto follower = bob.spawn({"call", "team_start", bob.start_json(), "wait-event", "team-state", kFollowerSynced,
                               "--timeout", "60", "hold", hold});
    const auto role = bob.folder() / ".git" / "orvane-role";
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          std::ifstream in(role);
          std::string text;
          return std::getline(in, text) && text == "follower";
        },
        std::chrono::seconds(60)));
    return follower;
  }
  void control(const json& settings) const {
    auto done = http::send(http::json_request("POST", classroom.url("/__test/team"), settings));
    ASSERT_TRUE(done && done->ok());
  }
  // The order `id` as the class server holds it now; null when it has none.
  json server_order(const std::string& id) const {
    http::Request request;
    request.url = classroom.url("/api/desktop/build/state?projectId=p1&activityId=a1");
    request.headers.emplace_back("cookie", "sid=bob");
    auto reply = http::send(request);
    if (!reply || !reply->ok()) return nullptr;
    auto state = parse_json(reply->body);
    if (!state) return nullptr;
    for (const auto& order : (*state)["orders"]) {
      if (order.value("id", "") == id) return order;
    }
    return nullptr;
  }
  // Waits (bounded) until order `id` is done or failed; answers it as the
  // class server holds it then.
  json finished_order(const std::string& id) const {
    json order;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          order = server_order(id);
          return order.is_object() && (order["status"] == "done" || order["status"] == "failed");
        },
        std::chrono::seconds(120)))
        << "order " << id << ": " << order.dump();
    return order;
  }
};

}  // namespace orvane::team_test
