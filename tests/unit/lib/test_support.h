// Small helpers of the start-up tests: a temporary data folder set as
// ORVANE_DATA_DIR, and an application on the headless platform.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lib/run.h"
#include "shell/headless.h"

namespace orvane::testing_support {

// A fresh folder, removed again at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets ORVANE_DATA_DIR and ORVANE_WORKSPACE below a temporary folder.
class TempDataDir {
 public:
  TempDataDir() : data_(folder_.path() / "data") {
    ::setenv("ORVANE_DATA_DIR", data_.c_str(), 1);
    ::setenv("ORVANE_WORKSPACE", (folder_.path() / "workspace").c_str(), 1);
  }
  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path log_file() const { return data_ / "deeplink.log"; }

 private:
  TempFolder folder_;
  std::filesystem::path data_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A built application on the headless platform with the program's eight
// state objects (or none).
struct HeadlessApp {
  explicit HeadlessApp(bool with_states = true) : platform(std::make_shared<shell::HeadlessPlatform>()) {
    shell::AppBuilder builder(platform, {"orvane"});
    if (with_states) lib::register_states(builder);
    auto built = builder.build(shell::AppContext{});
    if (!built) std::abort();
    app = std::make_unique<shell::App>(built->handle());
  }
  std::shared_ptr<shell::HeadlessPlatform> platform;
  std::unique_ptr<shell::App> app;
};

}  // namespace orvane::testing_support
