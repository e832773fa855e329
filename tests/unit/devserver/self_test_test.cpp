// The starter check up to the development server's start, with the stand-in
// npm: a server that never comes up ends the check with its state and log.
#include "selftest/starter_check.h"

#include <gtest/gtest.h>

#include "support.h"
#include "support/environment.h"

namespace orvane::devserver {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

TEST(DevserverSelfTest, AServerThatFailsEndsTheCheckWithItsStateAndLog) {
  test_support::TempEnvironment environment;
  Scratch scratch;
  const fs::path app = scratch.temp->path() / "workspace" / "starter-app";
  testing::write_text(app / "left-over.txt", "from an earlier run");
  const Verdict verdict = self_test(scratch.root, app);
  EXPECT_FALSE(verdict.passed);
  EXPECT_TRUE(verdict.detail.starts_with("Failed after ")) << verdict.detail;
  EXPECT_NE(verdict.detail.find("s: "), std::string::npos) << verdict.detail;
  EXPECT_NE(verdict.detail.find("\n"), std::string::npos) << "the log follows: " << verdict.detail;
  EXPECT_FALSE(fs::exists(app / "left-over.txt")) << "the app folder is made afresh";
  EXPECT_TRUE(fs::exists(app / "server" / "db.ts")) << "the starter was written";
  EXPECT_NE(testing::read_whole(app / "index.html").find(kSelfTestTitle), std::string::npos);
}

TEST(DevserverSelfTest, AnAppFolderThatCannotBeMadeIsAStarterError) {
  test_support::TempEnvironment environment;
  Scratch scratch;
  testing::write_text(scratch.temp->path() / "file", "x");
  const Verdict verdict = self_test(scratch.root, scratch.temp->path() / "file" / "starter-app");
  EXPECT_FALSE(verdict.passed);
  EXPECT_TRUE(verdict.detail.starts_with("starter: ")) << verdict.detail;
}

}  // namespace
}  // namespace orvane::devserver
