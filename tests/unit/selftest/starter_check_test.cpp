// The starter check up to the development server's start, with the stand-in
// npm: a server that never comes up ends the check with its state and log.
#include "selftest/starter_check.h"

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/fake_dev_npm.h"
#include "support/files.h"
#include "util/files.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding a runtime root whose npm is the fake one.
struct Scratch {
  Scratch() : temp(*files::TempDir::create("orvane-devserver-")), root(temp.path() / "runtime") {
    test_support::write_fake_dev_npm(root);
  }
  files::TempDir temp;
  fs::path root;
};

TEST(StarterCheck, AServerThatFailsEndsTheCheckWithItsStateAndLog) {
  test_support::TempEnvironment environment;
  Scratch scratch;
  const fs::path app = scratch.temp.path() / "workspace" / "starter-app";
  test_support::write_text(app / "left-over.txt", "from an earlier run");
  const Verdict verdict = starter_check(scratch.root, app);
  EXPECT_FALSE(verdict.passed);
  EXPECT_TRUE(verdict.detail.starts_with("Failed after ")) << verdict.detail;
  EXPECT_NE(verdict.detail.find("s: "), std::string::npos) << verdict.detail;
  EXPECT_NE(verdict.detail.find("\n"), std::string::npos) << "the log follows: " << verdict.detail;
  EXPECT_FALSE(fs::exists(app / "left-over.txt")) << "the app folder is made afresh";
  EXPECT_TRUE(fs::exists(app / "server" / "db.ts")) << "the starter was written";
  EXPECT_NE(test_support::read_whole(app / "index.html").find(kSelfTestTitle), std::string::npos);
}

TEST(StarterCheck, AnAppFolderThatCannotBeMadeIsAStarterError) {
  test_support::TempEnvironment environment;
  Scratch scratch;
  test_support::write_text(scratch.temp.path() / "file", "x");
  const Verdict verdict = starter_check(scratch.root, scratch.temp.path() / "file" / "starter-app");
  EXPECT_FALSE(verdict.passed);
  EXPECT_TRUE(verdict.detail.starts_with("starter: ")) << verdict.detail;
}

}  // namespace
}  // namespace orvane::selftest
