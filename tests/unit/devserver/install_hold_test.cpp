// The hold of a folder's npm install: one holder at a time, in the folder's
// own .orvane, and a development server that waits for another holder.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <optional>

#include "devserver/install.h"
#include "devserver/state.h"
#include "support.h"

namespace orvane::devserver {
namespace {

using namespace testing;

std::optional<InstallHold> held(const fs::path& dir) {
  auto taken = hold_install(dir);
  EXPECT_TRUE(taken) << taken.error();
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

TEST(InstallHold, OneHolderAtATimeUntilItLetsGo) {
  Scratch scratch;
  auto first = held(scratch.project);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_regular_file(scratch.project / ".orvane" / "install.lock"));
  auto second = try_hold_install(scratch.project);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "held by the first";
  first.reset();
  auto third = try_hold_install(scratch.project);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(*third) << "free once the first let go";
}

TEST(InstallHold, ALinkedOwnFolderIsRefused) {
  Scratch scratch;
  fs::create_directories(scratch.temp->path() / "elsewhere");
  fs::create_directory_symlink(scratch.temp->path() / "elsewhere", scratch.project / ".orvane");
  auto taken = try_hold_install(scratch.project);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("a symbolic link"), std::string::npos) << taken.error();
  EXPECT_FALSE(fs::exists(scratch.temp->path() / "elsewhere" / "install.lock"));
}

// A development server whose folder's install another installer (a
// deployment) holds: it waits without installing, then installs only when
// the packages are still out of date.
class DevAppHeldInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    write_text(scratch.project / "package.json", R"({"scripts":{"dev":"vite"}})");
    scratch.install_script("echo ran >> install-ran.txt\nmkdir -p node_modules && : > node_modules/.package-lock.json\n");
    scratch.dev_script(kServerPrintingUrl);
  }

  // Starts the server while another holds the install, checks that it waits,
  // then lets go after `other_installer` ran.
  void run_while_held(const std::function<void()>& other_installer) {
    auto other = held(scratch.project);
    ASSERT_TRUE(other);
    DevApp::restart(watched.app);
    ASSERT_TRUE(watched.wait_status(DevStatus::installing));
    // Several of its polls pass, and it does not install meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(watched.app->info().status, DevStatus::installing);
    EXPECT_FALSE(fs::exists(scratch.project / "install-ran.txt"));
    other_installer();
    other.reset();
    ASSERT_TRUE(watched.wait_status(DevStatus::running)) << scratch.dev_log();
  }

  Scratch scratch;
  Watched watched{scratch.project, scratch.root};
};

TEST_F(DevAppHeldInstall, NothingLeftToInstallAfterTheOtherInstaller) {
  run_while_held([&] { scratch.installed(); });
  EXPECT_FALSE(fs::exists(scratch.project / "install-ran.txt"));
  EXPECT_EQ(scratch.dev_log().find("$ npm install"), std::string::npos) << scratch.dev_log();
}

TEST_F(DevAppHeldInstall, InstallsWhatTheOtherLeftOutOfDate) {
  run_while_held([] {});
  EXPECT_EQ(read_whole(scratch.project / "install-ran.txt"), "ran\n");
  EXPECT_NE(scratch.dev_log().find("$ npm install"), std::string::npos) << scratch.dev_log();
}

TEST_F(DevAppHeldInstall, AStopWhileWaitingLetsTheRunGo) {
  auto other = held(scratch.project);
  ASSERT_TRUE(other);
  DevApp::restart(watched.app);
  ASSERT_TRUE(watched.wait_status(DevStatus::installing));
  watched.app->stop();
  other.reset();
  // The stopped run does not keep the folder's install.
  EXPECT_TRUE(wait_until([&] {
    auto taken = try_hold_install(scratch.project);
    return taken && *taken;
  }));
  EXPECT_EQ(watched.app->info().status, DevStatus::stopped);
}

}  // namespace
}  // namespace orvane::devserver
