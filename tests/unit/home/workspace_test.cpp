/*
 * Follows an activity from a link to a working folder on disk. handle_link records the open
 * project and activity, and the workspace_open command then prepares
 * <workspace>/<project>/<activity> with its runtime and starter files and answers with JSON. The
 * tests of bad ids and blocked folders skip the link and hand an ActivityOpened straight to
 * open_activity_folder. Results are checked in the answer, in the files and in deeplink.log.
 */
#include "home/workspace.h"

#include <gtest/gtest.h>

#include "support/home_app.h"
#include "runtime/info.h"
#include "util/files.h"

namespace orvane::home {
namespace {

namespace fs = std::filesystem;
using test_support::call;
using testing::HomeApp;

struct Workspace : HomeApp {
  Workspace() {
    test_support::write_resources(resources, test_support::fixture_runtime_entries(),
                                      test_support::fixture_manifest("rt-home"));
    folders.environment.set("ORVANE_RESOURCES_DIR", resources.string());
  }
  // Initialised before the constructor body runs although it is declared below it, so the body can
  // already use the path. It relies on `folders` from the base, which is built first.
  fs::path resources = folders.root / "resources";
};

TEST(WorkspaceOpen, WithoutAnActivityNothingIsOpen) {
  Workspace home;
  EXPECT_EQ(call(home.app(), "workspace_open", json::object()), Result<std::string>(fail("열린 활동이 없어요")));
  // A project alone is not enough: without an activity in the link the command gives the same
  // error as with no link at all.
  handle_link(home.app(), "orvane://open?project=p", false, home.sink());
  EXPECT_EQ(call(home.app(), "workspace_open", json::object()), Result<std::string>(fail("열린 활동이 없어요")));
}

TEST(WorkspaceOpen, FirstOpenWritesTheStarterThenRefreshesWithoutTouchingWork) {
  Workspace home;
  // The link has no activity name, which is why activityName is expected to be empty further down
  // while projectName is "Class".
  handle_link(home.app(), "orvane://open?project=p1&name=Class&activity=a1&view=workspace", false, home.sink());
  fs::path folder = home.folders.workspace / "p1" / "a1";
  // The fixture's python leaves a note of its environment beside the venv;
  // make the venv first and drop that note, so the folder holds the venv alone.
  ASSERT_TRUE(runtime::prepare(std::nullopt, folder));
  fs::remove(folder / ".venv.env");
  auto first = call(home.app(), "workspace_open", json::object());
  ASSERT_TRUE(first) << first.error();
  auto answer = ordered_json::parse(*first);
  // ordered_json keeps the keys as they were written, so this comparison checks their order as
  // well as their names.
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "projectId", "dir", "projectName", "activityName", "runtime"}));
  EXPECT_EQ(answer["key"], "a1");
  EXPECT_EQ(answer["projectId"], "p1");
  EXPECT_EQ(answer["dir"], folder.string());
  EXPECT_EQ(answer["projectName"], "Class");
  EXPECT_EQ(answer["activityName"], "");
  EXPECT_EQ(answer["runtime"]["workspace"], folder.string());
  EXPECT_TRUE(fs::exists(folder / ".venv" / "bin" / "python"));
  EXPECT_TRUE(fs::exists(folder / "orvane" / "vite-plugin.ts"));
  EXPECT_TRUE(fs::exists(folder / "src" / "components" / "Page.tsx"));
  // Reads the log anew at each call. A log that does not exist yet counts as empty, so the check
  // for an absent line also holds then.
  auto activity_log = [&] {
    fs::path path = home.folders.data / "deeplink.log";
    return fs::exists(path) ? test_support::read_whole(path) : std::string();
  };
  // Writing the starter for the first time is not logged as a refresh.
  EXPECT_EQ(activity_log().find("starter helpers"), std::string::npos) << activity_log();

  // The student's work stays; a deleted application file comes back.
  ASSERT_TRUE(files::write_file_atomic(folder / "src" / "App.tsx", "student work", 0644));
  ASSERT_TRUE(files::write_file_atomic(folder / "notes.txt", "mine", 0644));
  fs::remove(folder / "src" / "components" / "Page.tsx");
  auto second = call(home.app(), "workspace_open", json::object());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(test_support::read_whole(folder / "src" / "App.tsx"), "student work");
  EXPECT_EQ(test_support::read_whole(folder / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(folder / "src" / "components" / "Page.tsx"));
  // Page.tsx stands between the colon and the line end, so it is the only file reported: helpers
  // that needed no change are not listed.
  EXPECT_NE(activity_log().find(" starter helpers refreshed: src/components/Page.tsx\n"), std::string::npos)
      << activity_log();
}

// An application file the student's code made a folder: the activity still
// opens, and the log says the helpers were not refreshed and why.
TEST(WorkspaceOpen, AHelperFileThatIsAFolderLeavesTheHelpersNotRefreshed) {
  Workspace home;
  handle_link(home.app(), "orvane://open?project=p1&name=Class&activity=a1&view=workspace", false, home.sink());
  const fs::path folder = home.folders.workspace / "p1" / "a1";
  ASSERT_TRUE(runtime::prepare(std::nullopt, folder));
  fs::remove(folder / ".venv.env");  // the fixture python's note, which would count as work
  // The first open puts server/ai.ts in place as a regular file; the test then swaps it for a
  // folder.
  ASSERT_TRUE(call(home.app(), "workspace_open", json::object()));
  ASSERT_TRUE(fs::is_regular_file(folder / "server" / "ai.ts"));
  fs::remove(folder / "server" / "ai.ts");
  // The inner folder makes ai.ts a folder with content, and its survival at the end shows that the
  // refresh did not clear it away.
  fs::create_directories(folder / "server" / "ai.ts" / "inside");
  auto answer = call(home.app(), "workspace_open", json::object());
  // A failed refresh is only logged; the open itself must still succeed and return the folder.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(ordered_json::parse(*answer)["dir"], folder.string());
  const std::string log = test_support::read_whole(home.folders.data / "deeplink.log");
  EXPECT_NE(log.find(" starter helpers not refreshed: write " + (folder / "server" / "ai.ts").string() +
                     ": Is a directory\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_directory(folder / "server" / "ai.ts" / "inside"));
}

TEST(WorkspaceOpen, BadIdsCreateNothing) {
  Workspace home;
  // The refused project ids are an empty one, one with a slash, which would add a path level, and
  // "é" in UTF-8, which is outside ASCII. "x" is a good project id, paired below with an activity
  // id of 65 letters, which is refused for its length.
  for (const char* project : {"", "a/b", "\xc3\xa9", "x"}) {
    ActivityOpened opened{.project = {.id = project, .name = "", .server = "", .activity = {}, .view = "workspace"},
                          .activity_id = std::string(project) == "x" ? std::string(65, 'a') : "a",
                          .activity_name = ""};
    EXPECT_EQ(open_activity_folder(opened, std::nullopt, home.sink()), Result<ordered_json>(fail("invalid id")))
        << project;
  }
  // Not even the workspace root exists, so the ids are checked before a folder is made.
  EXPECT_FALSE(fs::exists(home.folders.workspace));
}

TEST(WorkspaceOpen, FolderThatCannotBeMade) {
  Workspace home;
  fs::create_directories(home.folders.workspace);
  // A regular file takes the project's place, so no activity folder can be created beneath it.
  ASSERT_TRUE(files::write_file_atomic(home.folders.workspace / "p", "a file", 0644));
  ActivityOpened opened{.project = {.id = "p", .name = "", .server = "", .activity = {}, .view = "home"},
                        .activity_id = "a", .activity_name = ""};
  auto answer = open_activity_folder(opened, std::nullopt, home.sink());
  ASSERT_FALSE(answer);
  // Only the start is compared, because the reason after the colon comes from the system. The path
  // named is the activity folder, p/a, though it is p that blocks it.
  EXPECT_TRUE(answer.error().starts_with("create " + (home.folders.workspace / "p" / "a").string() + ": "))
      << answer.error();
}

// A link standing for the project or the activity folder would put the
// starter and its environment wherever it points: refused with the
// workspace guard's text, and nothing is written there.
TEST(WorkspaceOpen, ALinkForTheProjectOrActivityFolderIsRefused) {
  // "p" makes the project folder itself the link; "p/a" makes a real project folder with the
  // activity as the link inside it.
  for (const std::string linked : {"p", "p/a"}) {
    Workspace home;
    const fs::path outside = home.folders.root / "outside";
    fs::create_directories(outside);
    // Creates what must really exist above the link: the workspace for "p", and workspace/p for
    // "p/a". The link's own name has to stay free, or creating the symlink would fail.
    fs::create_directories((home.folders.workspace / linked).parent_path());
    fs::create_directory_symlink(outside, home.folders.workspace / linked);
    ActivityOpened opened{.project = {.id = "p", .name = "", .server = "", .activity = {}, .view = "home"},
                          .activity_id = "a", .activity_name = ""};
    auto answer = open_activity_folder(opened, std::nullopt, home.sink());
    EXPECT_EQ(answer, Result<ordered_json>(fail("작업 폴더가 아니에요"))) << linked;
    EXPECT_TRUE(fs::is_empty(outside)) << linked;
  }
}

}  // namespace
}  // namespace orvane::home
