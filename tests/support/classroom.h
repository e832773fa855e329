// The test class server (tests/classroom/server.py) as a child process of a
// C++ test: started in a folder of the test's own with an optional script,
// its port read from the port file (bounded wait), its request log read back
// as JSON values, and killed with its process group when the object goes.
//
// Needs ORVANE_SOURCE_DIR (set for every C++ test binary).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/http.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane::test_support {

class Classroom {
 public:
  // Starts the server with its log, port file and root inside `folder`
  // (created). `script` (when not null) is loaded at start. Throws with the
  // reason when the server does not come up within 20 seconds.
  explicit Classroom(const std::filesystem::path& folder, const json& script = nullptr) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const auto port_file = folder_ / "classroom.port";
    log_ = folder_ / "classroom.log";
    std::filesystem::remove(port_file);
    process::Command command;
    command.argv = {"python3", "-B", std::string(ORVANE_SOURCE_DIR) + "/tests/classroom/server.py",
                    "--port-file", port_file.string(), "--log", log_.string(),
                    "--root", (folder_ / "classroom-root").string(), "--max-seconds", "300"};
    if (!script.is_null()) {
      const auto script_file = folder_ / "classroom-script.json";
      std::ofstream(script_file) << dump_json(script);
      command.argv.insert(command.argv.end(), {"--script", script_file.string()});
    }
    command.stdout_mode = process::Stdio::null;
    command.stderr_mode = process::Stdio::inherit;
    auto child = process::spawn(command);
    if (!child) throw std::runtime_error("classroom server: " + child.error());
    child_ = std::move(*child);

    // Python's start alone took up to 19 s beside a forking swarm on a busy
    // machine: the bound only keeps a server that never binds from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (true) {
      std::ifstream in(port_file);
      std::string port;
      if (in && std::getline(in, port) && !port.empty()) {
        origin_ = "http://127.0.0.1:" + port;
        break;
      }
      auto ended = child_.try_wait();
      if (ended && *ended) throw std::runtime_error("classroom server ended: " + (*ended)->describe());
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("classroom server: no port file");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Classroom(const Classroom&) = delete;
  Classroom& operator=(const Classroom&) = delete;
  ~Classroom() {
    if (child_.valid()) child_.kill();
  }

  // "http://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }
  std::string url(std::string_view path) const { return origin_ + std::string(path); }

  // Replaces the script (every queue starts again). Throws when refused.
  void load_script(const json& script) const {
    auto response = http::send(http::json_request("POST", url("/__test/script"), script));
    if (!response || !response->ok())
      throw std::runtime_error("classroom script refused: " + (response ? response->body : response.error()));
  }

  // The request log, one value per request, oldest first.
  std::vector<json> log() const {
    std::vector<json> entries;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (auto entry = parse_json(line)) entries.push_back(std::move(*entry));
    }
    return entries;
  }
  // The log entries of one path.
  std::vector<json> log_of(std::string_view path) const {
    std::vector<json> found;
    for (json& entry : log())
      if (entry.value("path", "") == path) found.push_back(std::move(entry));
    return found;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::string origin_;
  process::Child child_;
};

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
