// Adopting the starter project into a folder of the student's own files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "deploy/app.h"
#include "deploy/commands.h"
#include "support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using deploy_test::DeployWorld;
using std::chrono::sys_days;

// Checks how a folder with files of its own becomes a starter app: its files move into an
// old-files folder named after the time, certain entries stay in place, and the starter's files
// are written beside them. Most tests pass fixed instants to the deploy functions, built by at
// from UTC dates and times. The last test goes through the app_adopt_starter command, which takes
// no time argument, so it accepts the name for the time just before or just after the call.
std::chrono::system_clock::time_point at(std::chrono::year_month_day day, int hours, int minutes) {
  return sys_days(day) + std::chrono::hours(hours) + std::chrono::minutes(minutes);
}

// The name is always the wall clock at UTC+9, and the date has to roll over with the hours: 23:30
// on 1 March plus nine hours is 08:30 on 2 March, and 20:59 on 28 February 2024 becomes 05:59 on
// the 29th.
TEST(OldFilesName, TheClockOfUtcPlusNine) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    system_clock::time_point now;
    const char* folder;
  } cases[] = {
      {"23:30 UTC is the next day", at(2026y / March / 1, 23, 30), "old-files-20260302-0830"},
      {"morning", at(2024y / January / 1, 0, 0), "old-files-20240101-0900"},
      {"end of a year", at(2025y / December / 31, 15, 5), "old-files-20260101-0005"},
      {"leap day", at(2024y / February / 28, 20, 59), "old-files-20240229-0559"},
      {"before the epoch", system_clock::time_point(-hours(48)), "old-files-19700101-0900"},
  };
  // A time before 1970 is treated as the epoch. Minus 48 hours would be 30 December 1969, yet the
  // expected name is that of midnight UTC on 1 January 1970 plus nine hours.
  for (const auto& item : cases) EXPECT_EQ(deploy::old_files_name(item.now), item.folder) << item.name;
}

// A folder of the student's own: notes, sources, an ignore file, a
// repository, packages and an older old-files folder.
void own_files(const test_support::TempActivity& activity) {
  activity.write("notes.txt", "my notes");
  activity.write("src/main.js", "console.log(1)");
  activity.write(".gitignore", "secret\n");
  activity.write(".git/HEAD", "ref: refs/heads/main\n");
  activity.write("node_modules/left-pad/index.js", "module.exports = 1");
  // An old-files folder from an earlier adoption counts as one of the student's own files, so it
  // is moved inside the new one.
  activity.write("old-files-20240101-0900/earlier.txt", "earlier");
  activity.write(".hidden", "hidden");
}

TEST(AdoptStarter, MovesOwnFilesKeepsTheRestWritesTheStarter) {
  test_support::TempActivity activity;
  own_files(activity);
  const auto now = at(std::chrono::year{2026} / 3 / 1, 23, 30);
  auto name = deploy::adopt_starter(activity.folder(), "내 앱", now);
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "old-files-20260302-0830");
  const fs::path old_files = activity / *name;
  for (const char* moved : {"notes.txt", "src/main.js", "old-files-20240101-0900/earlier.txt", ".hidden"}) {
    EXPECT_TRUE(fs::exists(old_files / moved)) << moved;
  }
  // The old ignore file is not among the moved files; the starter's version takes its place, as
  // the check of its text below shows.
  EXPECT_FALSE(fs::exists(old_files / ".gitignore"));
  // The repository and the installed packages stay where they are and keep their content.
  EXPECT_EQ(test_support::read_whole(activity / ".git/HEAD"), "ref: refs/heads/main\n");
  EXPECT_TRUE(fs::exists(activity / "node_modules/left-pad/index.js"));
  EXPECT_FALSE(fs::exists(activity / "notes.txt"));
  // The starter project, with its own ignore file.
  EXPECT_TRUE(fs::exists(activity / "package.json"));
  EXPECT_NE(test_support::read_whole(activity / ".gitignore"), "secret\n");
  EXPECT_TRUE(deploy::is_app(activity.folder()));
}

TEST(AdoptStarter, OnlyKeptEntriesGiveAnEmptyOldFilesFolder) {
  test_support::TempActivity activity;
  activity.write(".orvane/chat.json", "[]");
  activity.write(".venv/bin/python", "");
  auto name = deploy::adopt_starter(activity.folder(), "앱", std::chrono::system_clock::now());
  ASSERT_TRUE(name) << name.error();
  // The folder is made and its name returned even when there is nothing to move.
  EXPECT_TRUE(fs::is_empty(activity / *name));
  EXPECT_TRUE(fs::exists(activity / ".orvane/chat.json"));
  EXPECT_TRUE(fs::exists(activity / "package.json"));
}

TEST(AdoptStarter, ASameMinuteClashReplacesNothing) {
  test_support::TempActivity activity;
  const auto now = at(std::chrono::year{2026} / 3 / 1, 1, 2);
  const std::string folder = deploy::old_files_name(now);
  // Names go down to the minute only, so a second adoption within the same minute aims at the
  // folder of the first. Creating that folder by hand sets up the clash.
  activity.write(folder + "/notes.txt", "the first adoption's notes");
  activity.write("notes.txt", "newer notes");
  auto name = deploy::adopt_starter(activity.folder(), "앱", now);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "notes.txt: already in " + folder);
  EXPECT_EQ(test_support::read_whole(activity / folder / "notes.txt"), "the first adoption's notes");
  // The newer file stays in place too: the clash ends in an error, with neither copy lost.
  EXPECT_EQ(test_support::read_whole(activity / "notes.txt"), "newer notes");
}

TEST(AppAdoptStarter, ThroughTheDispatcherInAnotherTimeZone) {
  DeployWorld world;
  // The name must keep to UTC+9 whatever time zone the environment sets.
  world.activity.env.environment.set("TZ", "America/New_York");
  own_files(world.activity);
  const json arguments = {{"dir", world.activity.folder().string()}, {"activityId", "a1"}, {"title", "앱"}};
  const auto before = std::chrono::system_clock::now();
  auto answer = world.call("app_adopt_starter", arguments);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(answer) << answer.error();
  const std::string early = deploy::old_files_name(before), late = deploy::old_files_name(after);
  // The minute may turn during the call, so either name is right. The answer is JSON text, so the
  // names are dumped to get the same quotes.
  EXPECT_TRUE(*answer == json(early).dump() || *answer == json(late).dump()) << *answer;
  const std::string name = parse_json(*answer)->get<std::string>();
  EXPECT_TRUE(fs::exists(world.activity / name / "notes.txt"));
  EXPECT_TRUE(fs::exists(world.activity / ".git/HEAD"));
  EXPECT_TRUE(fs::exists(world.activity / "node_modules"));

  // Now the folder holds an app: refused, untouched.
  auto again = world.call("app_adopt_starter", arguments);
  // The first call left an app in the folder, so repeating it is refused instead of moving the
  // starter's own files away.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "이미 앱이 있는 폴더예요");
  auto outside = world.call("app_adopt_starter",
                            {{"dir", world.activity.root().string()}, {"activityId", "a1"}, {"title", "앱"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "작업 폴더가 아니에요");
}

}  // namespace
}  // namespace orvane
