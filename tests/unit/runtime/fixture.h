// Helpers of the runtime tests: a temporary data folder and workspace, saved
// and restored environment variables, and small runtime archives written
// with libarchive so each test makes exactly the archive it needs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/manifest.h"
#include "util/files.h"

namespace orvane::runtime::testing {

// Sets and unsets environment variables, restoring every touched one when it
// goes out of scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A temporary folder with ORVANE_DATA_DIR (root/data) and ORVANE_WORKSPACE
// (root/workspace) pointing into it; neither folder is created.
struct TestFolders {
  TestFolders();
  files::TempDir temp;
  std::filesystem::path root;
  std::filesystem::path data;
  std::filesystem::path workspace;
  ScopedEnvironment environment;
};

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink };
  Kind kind = Kind::file;
  std::string path;
  std::string content;  // file content
  mode_t mode = 0644;
  std::string link;  // symlink or hardlink target
};

void write_tar_gz(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

// The tiny runtime of the tests: python/bin/python3 is a shell script that
// answers "-m venv DIR" by making the parts of a venv the program looks at
// (FIXTURE_VENV=fail, silent-fail or hang change that), node/bin/node and
// uv/uv are scripts, node/bin/npm is a relative link.
std::vector<ArchiveEntry> fixture_runtime_entries();

Manifest fixture_manifest(const std::string& id);
std::string manifest_text(const Manifest& manifest);

// Writes runtimes.tar.gz (of `entries`) and runtimes.json (of `manifest`)
// into `folder`, creating it.
void write_resources(const std::filesystem::path& folder, const std::vector<ArchiveEntry>& entries,
                     const Manifest& manifest);

// Every entry name of `folder`, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

std::string read_text(const std::filesystem::path& path);

}  // namespace orvane::runtime::testing
