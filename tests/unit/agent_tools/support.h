// Helpers of the tool tests: a temporary workspace (set as ORVANE_DATA_DIR
// and ORVANE_WORKSPACE) holding one activity folder, and small file makers.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvane::tools_test {

namespace fs = std::filesystem;

class Activity {
 public:
  Activity() {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("orvane-tools-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "workspace" / "project" / "a1");
    ::setenv("ORVANE_DATA_DIR", (root_ / "data").c_str(), 1);
    ::setenv("ORVANE_WORKSPACE", (root_ / "workspace").c_str(), 1);
    folder_ = fs::canonical(root_ / "workspace" / "project" / "a1");
  }
  ~Activity() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  const fs::path& root() const { return root_; }
  // The activity folder (canonical).
  const fs::path& folder() const { return folder_; }
  fs::path operator/(const std::string& relative) const { return folder_ / relative; }

  // Writes `content` to the folder's `relative` path, making its parents.
  fs::path write(const std::string& relative, const std::string& content) const {
    const fs::path file = folder_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  fs::path root_;
  fs::path folder_;
};

inline std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvane::tools_test
