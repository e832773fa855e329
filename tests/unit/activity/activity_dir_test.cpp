// The check every command that takes an activity folder from the page makes:
// a folder that exists inside the workspace, links resolved.
#include "activity/activity_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/environment.h"

namespace orvane {
namespace {

using Activity = test_support::TempActivity;
namespace fs = std::filesystem;

TEST(ActivityDir, InsideTheWorkspaceOnly) {
  Activity activity;
  // "outside" lies beside the workspace under the same root, so it exists and is a folder; only
  // its place can get it refused.
  fs::create_directories(activity.root() / "outside");
  fs::create_directory_symlink(activity.root() / "outside", activity / "out-link");
  fs::create_directory_symlink(activity.folder(), activity.root() / "alias");
  fs::create_directories(activity.root() / "workspace-other");
  struct Case {
    std::string name;
    fs::path folder;
    bool accepted;
  };
  // The two links are opposites: "alias" is written outside but leads in, "out-link" is written
  // inside but leads out. Where a link ends decides, not how its path reads. "workspace-other"
  // would pass a plain string comparison with "workspace", so whole path components have to match.
  const Case cases[] = {
      {"the activity folder", activity.folder(), true},
      {"a folder below it", activity.write("sub/a.txt", "x").parent_path(), true},
      {"the workspace itself", activity.root() / "workspace", true},
      {"a link from outside to the folder", activity.root() / "alias", true},
      {"missing inside the workspace", activity / "gone", false},
      {"outside", activity.root() / "outside", false},
      {"a link inside that leads outside", activity / "out-link", false},
      {"a name that only starts like the workspace", activity.root() / "workspace-other", false},
      {"empty", fs::path(), false},
  };
  for (const Case& c : cases) {
    const auto answer = activity::activity_dir(c.folder);
    if (c.accepted) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      // Links are resolved for the check only: "alias" comes back as "alias", not as the folder it
      // points to.
      EXPECT_EQ(*answer, c.folder) << c.name << ": the folder is answered unchanged";
    } else {
      ASSERT_FALSE(answer) << c.name;
      // Every refusal has the same text, whether the folder is missing, outside or an empty path.
      EXPECT_EQ(answer.error(), "작업 폴더가 아니에요") << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane
