// The temporary environment of a test: a fresh folder with ORVANE_DATA_DIR
// (root/data) and ORVANE_WORKSPACE (root/workspace unless told otherwise)
// pointing into it. Only the folders a test names are made, so a test sees
// what the code under test creates. Every environment variable the fixture
// or the test sets through `environment` is restored, and the folder
// removed, when the fixture goes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/files.h"

namespace orvane::test_support {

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

struct TempEnvironment {
  // `made`: folders below the root to make ("data", "workspace/p/a");
  // `workspace`: the workspace's place below the root.
  explicit TempEnvironment(std::initializer_list<std::string_view> made = {},
                           std::string_view workspace = "workspace");
  files::TempDir temp;
  std::filesystem::path root;  // canonical
  std::filesystem::path data;
  std::filesystem::path workspace;
  ScopedEnvironment environment;
};

// The environment with its data folder and one activity folder (made,
// canonical) below the workspace, and files written into that folder.
class TempActivity {
 public:
  explicit TempActivity(std::string_view activity = "project/a1", std::string_view workspace = "workspace");
  TempActivity(const TempActivity&) = delete;
  TempActivity& operator=(const TempActivity&) = delete;

  const std::filesystem::path& root() const { return env.root; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path operator/(const std::string& relative) const { return folder_ / relative; }
  // Writes `content` to the folder's `relative` path, making its parents.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

  TempEnvironment env;

 private:
  std::filesystem::path folder_;
};

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
