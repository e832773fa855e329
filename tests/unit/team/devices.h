// Devices of the team tests: each an orvane-cmd process with its own data
// folder, workspace and class-site cookie; and the git command line.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/process.h"

namespace orvane::team_test {

namespace fs = std::filesystem;

inline std::string git(const fs::path& folder, std::vector<std::string> words) {
  process::Command command;
  command.argv = {"git", "-c", "user.name=T", "-c", "user.email=t@example.com"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  command.cwd = folder.string();
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(1)});
  EXPECT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error());
  if (!output) return {};
  auto text = output->stdout_text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// One device: its own data folder, workspace and activity folder.
struct Device {
  fs::path root;
  std::string sid;
  std::string origin;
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
    command.env = environment;
    command.stdout_mode = process::Stdio::pipe;
    return command;
  }

  // Started in the background; ends its `hold` on SIGTERM.
  process::Child spawn(const std::vector<std::string>& words) const {
    auto background = command(words);
    background.stdout_mode = process::Stdio::null;
    background.stderr_mode = process::Stdio::inherit;
    auto child = process::spawn(background);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : process::Child();
  }

  // Ends a background run the ordinary way and waits for it.
  static void end(process::Child& child) {
    if (!child.valid()) return;
    ::kill(child.pid(), SIGTERM);
    auto ended = child.wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(ended && *ended);
    if (!ended || !*ended) child.kill_and_wait();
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
    std::vector<std::string> lines;
    std::string text = output->stdout_text;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
};

}  // namespace orvane::team_test
