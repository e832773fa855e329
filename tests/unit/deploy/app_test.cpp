// deploy::is_app: which package.json files make a folder an app.
#include "deploy/app.h"

#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "util/files.h"

namespace orvane {
namespace {

// Each row gets its own temporary folder, so the package.json of one row can't affect the next.
// What decides is the type of scripts.build, not its value: the empty string still counts, while
// null, a number or an object does not. Input that can't be parsed gives false too, not an error.
TEST(IsApp, OnlyAStringBuildScriptCounts) {
  struct Case {
    const char* name;
    const char* manifest;  // nullptr: no package.json
    bool app;
  } cases[] = {
      {"build script", R"({"scripts":{"build":"vite build"}})", true},
      {"empty build script", R"({"scripts":{"build":""}})", true},
      {"build script and more", R"({"name":"x","scripts":{"dev":"vite","build":"vite build"}})", true},
      {"build is null", R"({"scripts":{"build":null}})", false},
      {"build is a number", R"({"scripts":{"build":1}})", false},
      {"build is an object", R"({"scripts":{"build":{"cmd":"x"}}})", false},
      {"no build", R"({"scripts":{"dev":"vite"}})", false},
      {"scripts is an array", R"({"scripts":["build"]})", false},
      {"no scripts", R"({"name":"x"})", false},
      {"top level is an array", R"([{"scripts":{"build":"x"}}])", false},
      {"syntax error", R"({"scripts":{"build":"x"})", false},
      {"not UTF-8", "{\"scripts\":{\"build\":\"\xff\"}}", false},
      {"empty file", "", false},
      {"no package.json", nullptr, false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto temp = *files::TempDir::create();
    // A null manifest writes nothing, while the empty string still writes a file of zero bytes, so
    // the absent and the empty file stay separate cases.
    if (item.manifest) test_support::write_text(temp.path() / "package.json", item.manifest);
    EXPECT_EQ(deploy::is_app(temp.path()), item.app);
  }
}

TEST(IsApp, AFolderNamedPackageJsonIsNoApp) {
  auto temp = *files::TempDir::create();
  std::filesystem::create_directory(temp.path() / "package.json");
  // The name package.json exists here but is a folder, so a check for existence alone would
  // wrongly say yes.
  EXPECT_FALSE(deploy::is_app(temp.path()));
  EXPECT_FALSE(deploy::is_app(temp.path() / "missing"));
}

}  // namespace
}  // namespace orvane
