// Helpers of the TypeScript tests: a temporary workspace with a project
// folder, the TypeScript package from the npm registry (installed once into
// the build folder and reused by every later run), the fixture project
// that uses it, and a project whose language server is the stand-in of
// standin/tsserver.js.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/fd.h"
#include "util/json.h"
#include "util/process.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/process_ids.h"

namespace orvane::tsdiag_test {

namespace fs = std::filesystem;

inline constexpr const char* kTypeScriptVersion = "5.9.3";

using test_support::read_whole;

inline void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The folder whose node_modules holds the TypeScript package. Installed with
// npm on first use (under a lock, so parallel test processes install it
// once); throws when npm fails.
inline fs::path typescript_cache() {
  const fs::path cache = fs::path(ORVANE_BINARY_DIR) / "tsdiag-typescript";
  const fs::path marker = cache / "node_modules" / "typescript" / "lib" / "tsserver.js";
  if (fs::is_regular_file(marker)) return cache;
  fs::create_directories(cache.parent_path());
  Fd lock(::open((cache.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) throw std::runtime_error("lock the TypeScript cache");
  if (fs::is_regular_file(marker)) return cache;
  const fs::path staging = cache.string() + ".staging";
  fs::remove_all(staging);
  fs::create_directories(staging);
  process::Command npm;
  npm.argv = {"npm", "install", "--no-audit", "--no-fund", "--no-save", "--prefix", staging.string(),
              std::string("typescript@") + kTypeScriptVersion};
  npm.cwd = staging.string();
  auto installed = process::run_capture(npm, {.timeout = std::chrono::minutes(5)});
  if (!installed || !installed->status.success())
    throw std::runtime_error("npm install typescript: " + (installed ? installed->stderr_text : installed.error()));
  fs::remove_all(cache);
  fs::rename(staging, cache);
  return cache;
}

// A temporary workspace (ORVANE_DATA_DIR, ORVANE_WORKSPACE) with one project
// folder and a runtimes root that holds nothing (node comes from PATH).
class TempProject : public test_support::TempActivity {
 public:
  TempProject() : TempActivity("p/a") {}

  fs::path runtimes() const { return root() / "runtimes"; }

  // The fixture project (tests/unit/tsdiag/fixture) with the cached
  // TypeScript package copied in as node_modules: a student command runs
  // confined to its folder, so a link to the cache could not be read.
  void use_fixture() const {
    const fs::path fixture = fs::path(ORVANE_SOURCE_DIR) / "tests" / "unit" / "tsdiag" / "fixture";
    fs::copy(fixture, folder(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(typescript_cache() / "node_modules", folder() / "node_modules", fs::copy_options::recursive);
  }

  // A project whose language server is the stand-in, answering from `config`.
  void use_standin(const json& config) const {
    write("tsconfig.json", "{}");
    fs::create_directories(folder() / "node_modules" / "typescript" / "lib");
    fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "tests" / "unit" / "tsdiag" / "standin" / "tsserver.js",
                  folder() / "node_modules" / "typescript" / "lib" / "tsserver.js",
                  fs::copy_options::overwrite_existing);
    configure_standin(config);
  }
  void configure_standin(const json& config) const { write("standin.json", dump_json(config)); }

  // The request lines the stand-in has read, oldest first.
  std::vector<json> requests() const {
    std::vector<json> lines;
    std::ifstream in(folder() / "standin-requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(*parse_json(line));
    return lines;
  }
  std::vector<std::string> request_texts() const {
    std::vector<std::string> lines;
    std::ifstream in(folder() / "standin-requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The process ids of the stand-ins started so far.
  std::vector<pid_t> standin_pids() const {
    std::vector<pid_t> pids;
    std::ifstream in(folder() / "standin.pids");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) pids.push_back(test_support::process_id(line));
    return pids;
  }

};

}  // namespace orvane::tsdiag_test
