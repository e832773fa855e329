#include "runtime/info.h"

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/runtime_archive.h"
#include "runtime/paths.h"
#include "runtime/venv.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::fixture_manifest;
using test_support::fixture_runtime_entries;
using test_support::ScopedEnvironment;
using test_support::TempEnvironment;
using test_support::write_resources;

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class Info : public ::testing::Test {
 protected:
  void SetUp() override {
    write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-info"));
    environment.set("ORVANE_RESOURCES_DIR", resources.string());
  }
  TempEnvironment folders;
  fs::path resources = folders.root / "resources";
  ScopedEnvironment environment;
};

TEST_F(Info, RecordKeysKeepTheirOrder) {
  RuntimeInfo info{.manifest = fixture_manifest("id-1"), .root = "/rt\xff", .workspace = "/ws",
                   .data_dir = "/data", .unpack_seconds = 1.5};
  ordered_json value = to_json(info);
  EXPECT_EQ(keys_of(value),
            (std::vector<std::string>{"manifest", "os", "shell", "root", "workspace", "data_dir", "unpack_seconds"}));
  EXPECT_EQ(keys_of(value["manifest"]), (std::vector<std::string>{"id", "target", "python", "uv", "node"}));
  EXPECT_EQ(value.dump(),
            "{\"manifest\":{\"id\":\"id-1\",\"target\":\"x86_64-linux-gnu\",\"python\":\"3.11.2\","
            "\"uv\":\"forwarder-1\",\"node\":\"22.24.0\"},\"os\":\"linux\",\"shell\":\"zsh\","
            "\"root\":\"/rt\xEF\xBF\xBD\",\"workspace\":\"/ws\",\"data_dir\":\"/data\",\"unpack_seconds\":1.5}");
}

TEST_F(Info, PrepareRuntimesMakesNoFolderAndNoVenv) {
  auto first = prepare_runtimes(std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->workspace, default_workspace());
  EXPECT_EQ(first->data_dir, folders.data);
  EXPECT_EQ(first->root, folders.data / "runtimes" / "rt-info");
  EXPECT_EQ(first->os, "linux");
  EXPECT_GT(first->unpack_seconds, 0);
  EXPECT_FALSE(fs::exists(folders.workspace));

  auto second = prepare_runtimes(std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->unpack_seconds, 0);
}

TEST_F(Info, PrepareGivesTheFolderItsVenv) {
  fs::path folder = folders.workspace / "p" / "a";
  auto info = prepare(std::nullopt, folder);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->workspace, folder);
  EXPECT_TRUE(venv_is_healthy(folder));
  EXPECT_EQ(to_json(*info)["workspace"], folder.string());
}

TEST_F(Info, PrepareAnswersErrorsUnchanged) {
  environment.set("FIXTURE_VENV", "fail");
  auto venv_failed = prepare(std::nullopt, folders.workspace / "p" / "a");
  ASSERT_FALSE(venv_failed);
  EXPECT_EQ(venv_failed.error(), "create venv failed: Error: fixture venv refused");
  EXPECT_TRUE(fs::exists(folders.data / "runtimes" / "rt-info" / ".complete")) << "runtimes stay installed";
}

}  // namespace
}  // namespace orvane::runtime
