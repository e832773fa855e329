// orvane-cmd against real folders: git reset, then team_backups,
// team_backup_export and opened through the real dispatcher; become-leader
// against the test class server's team repositories.
#include <gtest/gtest.h>

#include "support/classroom.h"
#include "support/orvane_cmd.h"
#include "support.h"

namespace orvane {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::sparse_file;
using gitsync_test::Workspace;
using ::test_support::run_orvane_cmd;
namespace fs = std::filesystem;

// Runs orvane-cmd on real git folders and checks its answers against what git and the disk say
// afterwards. The backup tests work on a local Workspace: a reset saves the changes under
// refs/orvane/backup/, and the list and export calls then read them back. The leader tests use
// Team, which adds a class server with bare repositories, so a push can be checked from the
// receiving side. Here the paths are made relative, written with forward slashes and sorted,
// because directory iteration has no fixed order and the tests compare whole lists.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

// The steps build on one another: the reset makes the first backup, the second one is made by
// hand, and the names from the list feed the exports and refusals.
TEST(BackupCommands, ResetKeepsABackupThatListsAndExports) {
  Workspace workspace;
  const fs::path folder = workspace.folder();
  git(folder, {"init", "-q", "-b", "main"});
  workspace.write(".gitignore", "node_modules/\n");
  workspace.write("app.ts", "v1\n");
  workspace.write("gone.ts", "g\n");
  git(folder, {"add", "-A"});
  git(folder, {"commit", "-q", "-m", "base"});
  // The reset gets a commit hash, not a branch name.
  const std::string main = git(folder, {"rev-parse", "main"});
  workspace.write("app.ts", "student's v2\n");
  workspace.write("src/new.ts", "new\n");
  workspace.write("node_modules/dep/index.js", "dep");
  // Untracked and not ignored, but big. It must survive the reset and stay out of the backup,
  // which is why the count further down is 2 and not 3.
  sparse_file(workspace / "video.bin", 60'000'000);

  auto run = run_orvane_cmd({"git", "reset", folder.string(), main});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u);
  // The answer is the backup's commit hash as a JSON string, compared with the stored ref further
  // down.
  const json backup = json::parse(run.lines[0]);
  ASSERT_TRUE(backup.is_string()) << run.lines[0];
  // The new file is taken out of the folder, since the backup holds it; the ignored node_modules
  // file is left where it was.
  EXPECT_FALSE(fs::exists(workspace / "src/new.ts"));
  EXPECT_EQ(read_whole(workspace / "app.ts"), "v1\n");
  EXPECT_EQ(read_whole(workspace / "node_modules/dep/index.js"), "dep");
  EXPECT_EQ(fs::file_size(workspace / "video.bin"), 60'000'000u);

  // A backup that only deleted a file, listed after the first.
  fs::remove(workspace / "gone.ts");
  run = run_orvane_cmd({"git", "backup", folder.string(), "main", "deleted only"});
  ASSERT_EQ(run.code, 0) << run.error_text;

  // The path is pasted into the JSON unescaped, which works as long as it holds no quotes or
  // backslashes.
  const std::string dir = R"({"dir":")" + folder.string() + R"("})";
  run = run_orvane_cmd({"call", "team_backups", dir});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u);
  const json listed = json::parse(run.lines[0]);
  ASSERT_EQ(listed.size(), 2u) << run.lines[0];
  // Looks at the raw line because the order of the keys is part of the answer, and plain json
  // sorts them when it parses.
  EXPECT_TRUE(run.lines[0].starts_with(R"([{"name":")")) << run.lines[0];
  EXPECT_NE(run.lines[0].find(R"(","atMs":)"), std::string::npos);
  // Newest first: the reset's backup, made earlier, is at index 1.
  const std::string first_name = listed[1]["name"];
  const std::string deleted_name = listed[0]["name"];
  EXPECT_EQ(listed[1]["message"], "Local changes saved before syncing with the team");
  EXPECT_EQ(listed[1]["files"], 2);
  // A backup's name is its time in milliseconds written in digits, and the same digits end its
  // ref.
  EXPECT_EQ(listed[1]["atMs"], std::stoull(first_name));
  EXPECT_EQ(git(folder, {"rev-parse", "refs/orvane/backup/" + first_name}), backup.get<std::string>());
  EXPECT_EQ(ordered_json::parse(run.lines[0])[0].begin().key(), "name");

  const auto export_args = [&](const std::string& activity, const std::string& name) {
    return R"({"dir":")" + folder.string() + R"(","activityId":")" + activity + R"(","name":")" + name + R"("})";
  };
  // Two commands in one run give two lines: the export prints the folder it made, and "opened"
  // lists what was opened, here that same folder.
  run = run_orvane_cmd({"call", "team_backup_export", export_args("a1", first_name), "opened"});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 2u);
  const fs::path exported = workspace.root() / "Orvane" / "backups" / "a1" / first_name;
  EXPECT_EQ(json::parse(run.lines[0]), exported.string());
  EXPECT_EQ(json::parse(run.lines[1]), json::array({exported.string()}));
  // The export holds the files that differ from the base commit. The unchanged gone.ts and
  // .gitignore are not in it, nor are the ignored and the big file.
  EXPECT_EQ(files_under(exported), (std::vector<std::string>{"app.ts", "src/new.ts"}));
  EXPECT_EQ(read_whole(exported / "app.ts"), "student's v2\n");
  EXPECT_EQ(read_whole(exported / "src/new.ts"), "new\n");

  struct Refusal {
    std::string name;
    std::string arguments;
    std::string error;
  };
  // "12a" is refused for its form, while "1234" is well formed and fails because no such backup
  // exists. The last row passes the workspace root instead of the activity's folder, with a backup
  // name that is valid.
  const Refusal refusals[] = {
      {"delete-only backup", export_args("a1", deleted_name), "이 백업에는 남길 파일이 없어요"},
      {"letter in the name", export_args("a1", "12a"), "bad backup name"},
      {"empty name", export_args("a1", ""), "bad backup name"},
      {"65-character activity", export_args(std::string(65, 'a'), first_name), "작업 폴더가 아니에요"},
      {"activity with a slash", export_args("a/b", first_name), "작업 폴더가 아니에요"},
      {"unknown backup", export_args("a1", "1234"), "그 백업이 없어요"},
      {"outside the workspace",
       R"({"dir":")" + workspace.root().string() + R"(","activityId":"a1","name":")" + first_name + R"("})",
       "작업 폴더가 아니에요"},
  };
  for (const auto& one : refusals) {
    run = run_orvane_cmd({"call", "team_backup_export", one.arguments});
    EXPECT_EQ(run.code, 1) << one.name;
    EXPECT_EQ(run.lines, std::vector<std::string>{"ERR: " + one.error}) << one.name;
  }
  // The refused export has already made its target folder, which stays behind empty.
  EXPECT_TRUE(fs::is_directory(workspace.root() / "Orvane" / "backups" / "a1" / deleted_name));
  EXPECT_TRUE(files_under(workspace.root() / "Orvane" / "backups" / "a1" / deleted_name).empty());
}

TEST(BackupCommands, RemoveAddedAndRetargetAnswers) {
  Workspace workspace;
  const fs::path folder = workspace.folder();
  git(folder, {"init", "-q", "-b", "main"});
  workspace.write("a.txt", "a");
  git(folder, {"add", "-A"});
  git(folder, {"commit", "-q", "-m", "base"});
  git(folder, {"remote", "add", "origin", "http://old/x.git"});
  workspace.write("x/y/new.txt", "n");
  // Three commands in one run: the failure of the second doesn't stop the third, yet it makes the
  // whole run exit with 1.
  auto run = run_orvane_cmd({"git", "remove-added", folder.string(), "git", "retarget", folder.string(), "",
                             "git", "retarget", folder.string(), "http://old/x.git"});
  EXPECT_EQ(run.code, 1);
  // null for the removal, an error for the empty address, and false because the last address is
  // the one already set.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"null", "ERR: remote: cannot set empty URL", "false"}));
  // The folders x and y held nothing but the new file, and they go with it.
  EXPECT_FALSE(fs::exists(workspace / "x"));
  EXPECT_EQ(read_whole(workspace / "a.txt"), "a");
  run = run_orvane_cmd({"git", "retarget", folder.string(), "http://new/y.git"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  EXPECT_EQ(run.lines, std::vector<std::string>{"true"});
  // Moving to a different address answers true and also clears the tracked file out of the folder.
  EXPECT_FALSE(fs::exists(workspace / "a.txt"));
}

// The test class server with team repositories and an activity folder.
struct Team {
  // Must stay first: members are set up in order of declaration, and the server and the repository
  // path are both built from this root. Teardown runs the other way, so the server goes before the
  // folder.
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  // Has to match the folder the server serves under /git/, or a new repository would not be found
  // at its address.
  fs::path repositories = workspace.root() / "server/classroom-root/git";
  std::string cookie = "Cookie: sid=s1";

  // The bare repository has no commits, so main doesn't exist in it until something is pushed.
  std::string make_remote(const std::string& name) {
    fs::create_directories(repositories);
    git(repositories, {"init", "-q", "--bare", "-b", "main", (repositories / (name + ".git")).string()});
    return classroom.url("/git/" + name + ".git");
  }
  // With --verify -q git prints nothing when main is missing, so an empty team repository gives an
  // empty string.
  std::string remote_main(const std::string& name) {
    return git(repositories / (name + ".git"), {"rev-parse", "--verify", "-q", "main"}, true);
  }
  // Returns a value, so it can't use ASSERT. A failed run is recorded and gives null, which the
  // callers catch with is_object() before they read any field.
  json become_leader(const std::string& url) {
    auto run = run_orvane_cmd({"git", "become-leader", workspace.folder().string(), url, "우리 앱", "--header", cookie,
                               "--author", "Kim", "kim@school.kr"});
    EXPECT_EQ(run.code, 0) << run.error_text << (run.lines.empty() ? "" : run.lines[0]);
    return run.lines.size() == 1 && !run.lines[0].starts_with("ERR") ? json::parse(run.lines[0]) : json(nullptr);
  }
};

TEST(BecomeLeader, SwitchToAnEmptyTeamRepositorySeedsTheStarter) {
  Team team;
  const std::string old_url = team.make_remote("old");
  const std::string new_url = team.make_remote("new");
  team.workspace.write("mine.txt", "m");
  // Ties the folder to the old repository and pushes mine.txt there, so the next call is a real
  // switch.
  auto run = run_orvane_cmd({"git", "save", team.workspace.folder().string(), old_url, "now", "--header", team.cookie});
  ASSERT_EQ(run.code, 0) << run.error_text;

  const json saved = team.become_leader(new_url);
  ASSERT_TRUE(saved.is_object());
  // Null here doesn't mean that nothing was saved: the backup ref checked at the end exists all
  // the same.
  EXPECT_EQ(saved["backup"], nullptr);
  EXPECT_EQ(team.remote_main("new"), saved["head"]);
  const fs::path bare = team.repositories / "new.git";
  EXPECT_EQ(git(bare, {"log", "--format=%s|%an", "main"}), "Initial commit|Kim");
  EXPECT_EQ(git(bare, {"cat-file", "-t", "main:orvane/vite-plugin.ts"}), "blob");
  // The new repository starts from the starter files, and the old project's file must not leak
  // into it.
  EXPECT_EQ(git(bare, {"cat-file", "-t", "main:mine.txt"}, true), "");
  EXPECT_EQ(read_whole(team.workspace / ".git/orvane-role"), "leader");
  // What was there before the switch stays in a backup.
  EXPECT_NE(git(team.workspace.folder(), {"for-each-ref", "refs/orvane/backup/"}), "");
}

TEST(BecomeLeader, WithoutASwitchAnEmptyTeamRepositoryGetsTheFolder) {
  Team team;
  const std::string url = team.make_remote("team");
  // Opening with the same address first means that becoming leader changes no remote. This is what
  // separates this test from the one before, and why the folder's own files are pushed in place of
  // the starter.
  auto run = run_orvane_cmd({"git", "open", team.workspace.folder().string(), url});
  ASSERT_EQ(run.code, 0) << run.error_text;
  team.workspace.write("index.html", "<h1>mine</h1>");
  const json saved = team.become_leader(url);
  ASSERT_TRUE(saved.is_object());
  const fs::path bare = team.repositories / "team.git";
  EXPECT_EQ(git(bare, {"log", "--format=%s", "main"}), "Initial commit");
  EXPECT_EQ(git(bare, {"show", "main:index.html"}), "<h1>mine</h1>");
  EXPECT_EQ(git(bare, {"cat-file", "-t", "main:orvane/vite-plugin.ts"}, true), "");
  EXPECT_EQ(saved["backup"], nullptr);
}

// Both halves start alike, with a local main one commit ahead of the remote, and the role file
// decides the outcome: a follower's extra commit is moved to a backup, a leader's is pushed.
TEST(BecomeLeader, FollowerTakesTheRemoteLeaderKeepsItsNewerMain) {
  Team team;
  const std::string url = team.make_remote("team");
  const fs::path folder = team.workspace.folder();
  team.workspace.write("shared.txt", "1");
  auto run = run_orvane_cmd({"git", "save", folder.string(), url, "now", "--header", team.cookie});
  ASSERT_EQ(run.code, 0) << run.error_text;
  const std::string remote = team.remote_main("team");

  // A local commit the remote lacks, pushed nowhere.
  team.workspace.write("local.txt", "l");
  git(folder, {"add", "local.txt"});
  git(folder, {"commit", "-q", "-m", "local"});
  const std::string local = git(folder, {"rev-parse", "main"});

  // Writes the role by hand, which turns the folder that just saved into a follower's.
  team.workspace.write(".git/orvane-role", "follower\n");
  const json followed = team.become_leader(url);
  ASSERT_TRUE(followed.is_object());
  // The backup is the very commit that main pointed to, so the unpushed work can still be reached
  // after the folder moves to the remote's head.
  EXPECT_EQ(followed["backup"], local);
  EXPECT_EQ(followed["head"], remote);
  // Taking over the remote's state makes no new commit.
  EXPECT_EQ(followed["commit"], nullptr);
  EXPECT_FALSE(fs::exists(team.workspace / "local.txt"));
  EXPECT_EQ(team.remote_main("team"), remote);
  EXPECT_EQ(read_whole(team.workspace / ".git/orvane-role"), "leader");

  // Now a leader: a newer main that contains the remote's is kept and pushed.
  team.workspace.write("leader.txt", "x");
  git(folder, {"add", "leader.txt"});
  git(folder, {"commit", "-q", "-m", "leader's work"});
  // The folder now stands on the remote's commit, so this one descends from it and can be pushed
  // without overwriting anything.
  const std::string newer = git(folder, {"rev-parse", "main"});
  const json kept = team.become_leader(url);
  ASSERT_TRUE(kept.is_object());
  EXPECT_EQ(kept["backup"], nullptr);
  EXPECT_EQ(kept["head"], newer);
  EXPECT_EQ(team.remote_main("team"), newer);
}

}  // namespace
}  // namespace orvane
