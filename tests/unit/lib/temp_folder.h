// Helpers of the dispatcher's tests: a temporary folder for one test, with
// ORVANE_DATA_DIR and ORVANE_WORKSPACE pointed into it (removed at the end of
// the test), and whole-file reads.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvane::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-dispatch-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
    std::filesystem::create_directories(path_ / "workspace");
    ::setenv("ORVANE_DATA_DIR", (path_ / "data").c_str(), 1);
    ::setenv("ORVANE_WORKSPACE", (path_ / "workspace").c_str(), 1);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_dir() const { return path_ / "data"; }
  std::filesystem::path workspace() const { return path_ / "workspace"; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::testing
