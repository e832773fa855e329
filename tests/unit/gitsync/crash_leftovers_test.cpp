// What a crash, a power loss or a command cutting files leaves in `.git`: a
// lock nobody holds any more, a loose object cut short, garbage, a pipe or a
// link at an object's name. The steps run as the program runs them, in the
// repository helper, on real repositories and the test class server: a lock
// no running process can hold is set aside (and the activity log says so)
// while one a git of the student's may still use is kept; a save never
// answers a commit whose blobs cannot be read back, and no bad object holds
// a step near its bound.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "gitsync/confined.h"
#include "gitsync/gitsync.h"
#include "gitsync/set_aside.h"
#include "runtime/paths.h"
#include "support.h"
#include "support/classroom.h"
#include "util/process.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::student_git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

const std::vector<std::string> kCookie = {"Cookie: sid=s1"};
// A step's bound here: a step spinning on a bad object is stopped at it,
// far short of the usual three minutes, and the test sees it did.
constexpr auto kBound = std::chrono::seconds(30);

// The activity folder with a first save on the test class server.
struct Folder {
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  TeamRemote remote{workspace.folder(), classroom.url("/git/team.git"), kCookie, {}};
  int saves = 0;

  Folder() {
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    workspace.write("src/app.ts", "export const app = 0;\n");
    auto first = confined::save_order(remote, "first");
    EXPECT_TRUE(first) << first.error();
  }
  const fs::path& path() const { return workspace.folder(); }
  // A save with src/app.ts changed, under the test's bound.
  Result<Saved> save() {
    workspace.write("src/app.ts", "export const app = " + std::to_string(++saves) + ";\n");
    return run_saved("save-order");
  }
  Result<Saved> run_saved(const std::string& step, const std::string& revision = {}) {
    return confined::run_saved(request(step, revision), kBound);
  }
  Result<json> run(const std::string& step, const std::string& revision = {}) {
    return confined::run(request(step, revision), kBound);
  }
  wire::Request request(const std::string& step, const std::string& revision) {
    wire::Request request;
    request.step = step;
    request.folder = path();
    request.url = remote.url;
    request.headers = kCookie;
    request.message = step;
    request.revision = revision;
    return request;
  }
  std::string head() { return git(path(), {"rev-parse", "HEAD"}); }
};

// The activity log's lines.
std::string activity_log() {
  std::error_code error;
  const fs::path log = runtime::data_dir() / "deeplink.log";
  return fs::exists(log, error) ? read_whole(log) : std::string();
}

void make_aged(const fs::path& file, std::chrono::seconds age) {
  std::ofstream(file) << "left by a process that ended\n";
  if (age.count() == 0) return;
  const struct timespec then[2] = {{::time(nullptr) - age.count(), 0}, {::time(nullptr) - age.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), then, 0), 0);
}

TEST(StaleLocks, ALockNoRunningProcessCanHoldIsSetAsideAndALiveOneKept) {
  struct Case {
    const char* lock;
    std::chrono::seconds age;
    bool git_running;
    bool set_aside;
  };
  const Case cases[] = {
      {".git/index.lock", std::chrono::hours(1), false, true},
      {".git/index.lock", std::chrono::hours(1), true, false},
      {".git/index.lock", std::chrono::seconds(0), false, false},
      {".git/refs/heads/main.lock", std::chrono::hours(1), false, true},
      {".git/refs/heads/main.lock", std::chrono::hours(1), true, false},
      {".git/HEAD.lock", std::chrono::hours(1), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lock) + (c.age.count() == 0 ? " made now" : " an hour old") +
                 (c.git_running ? ", a git of the student's running in the folder" : ""));
    Folder folder;
    const fs::path lock = folder.path() / c.lock;
    make_aged(lock, c.age);
    process::Child running;
    if (c.git_running) running = student_git(folder.path());
    const std::string before = folder.head();
    auto saved = folder.save();
    if (c.set_aside) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_FALSE(fs::exists(lock));
      EXPECT_NE(folder.head(), before);
      const std::string log = activity_log();
      EXPECT_NE(log.find("set aside " + (folder.path() / c.lock).string()), std::string::npos) << log;
      // Kept where git never reads it as a reference or a lock.
      int kept = 0;
      for (const auto& entry : fs::directory_iterator(folder.path() / ".git" / std::string(stale_locks_folder))) {
        EXPECT_EQ(read_whole(entry.path()), "left by a process that ended\n");
        ++kept;
      }
      EXPECT_EQ(kept, 1);
      EXPECT_EQ(git(folder.path(), {"for-each-ref", "--format=%(refname)"}), "refs/heads/main\nrefs/remotes/origin/main");
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().find("took longer"), std::string::npos) << saved.error();
      EXPECT_TRUE(fs::exists(lock));
      EXPECT_EQ(read_whole(lock), "left by a process that ended\n");
      EXPECT_EQ(folder.head(), before);
    }
    if (running.valid()) running.kill();
  }
}

// The loose object file of `object` in the folder's repository.
fs::path object_file(const fs::path& folder, const std::string& object) {
  return folder / ".git" / "objects" / object.substr(0, 2) / object.substr(2);
}

// Text that compresses to some kilobytes.
std::string notes_text() {
  std::string text;
  unsigned value = 12345;
  for (int i = 0; i < 4000; ++i) {
    value = value * 1103515245u + 12345u;
    text += std::to_string(value % 100000) + (i % 12 == 11 ? "\n" : " ");
  }
  return text;
}

enum class Damage { truncated, garbage, garbage_behind_header, pipe, link };

void damage(const fs::path& file, Damage how, const fs::path& other_object) {
  const std::string bytes = read_whole(file);
  ASSERT_GT(bytes.size(), 64u);
  fs::remove(file);
  switch (how) {
    case Damage::truncated: std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() / 2); break;
    case Damage::garbage: std::ofstream(file, std::ios::binary) << std::string(bytes.size(), '\x5a'); break;
    case Damage::garbage_behind_header:
      std::ofstream(file, std::ios::binary) << bytes.substr(0, 2) + std::string(bytes.size() - 2, '\x01');
      break;
    case Damage::pipe: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
    case Damage::link: fs::create_symlink(other_object, file); break;
  }
}

// Every object the folder's history names can be read back.
void expect_every_object_readable(const fs::path& folder) {
  process::Command command;
  command.argv = {"git", "fsck", "--full", "--no-dangling"};
  command.cwd = folder.string();
  auto checked = process::run_capture(command, {.timeout = std::chrono::minutes(2)});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(checked->status.success()) << checked->stdout_text << checked->stderr_text;
}

TEST(DamagedObjects, ASaveStoresAnUnchangedFilesBadObjectAgain) {
  const std::pair<const char*, Damage> cases[] = {
      {"cut short", Damage::truncated},
      {"garbage", Damage::garbage},
      {"garbage behind a zlib header", Damage::garbage_behind_header},
      {"a pipe", Damage::pipe},
      {"a link to another object", Damage::link},
  };
  for (const auto& [name, how] : cases) {
    SCOPED_TRACE(name);
    Folder folder;
    folder.workspace.write("notes.txt", notes_text());
    ASSERT_TRUE(folder.save());
    const std::string notes = git(folder.path(), {"rev-parse", "HEAD:notes.txt"});
    const std::string app = git(folder.path(), {"rev-parse", "HEAD:src/app.ts"});
    damage(object_file(folder.path(), notes), how, object_file(folder.path(), app));
    // notes.txt is unchanged: only src/app.ts is staged.
    auto saved = folder.save();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(git(folder.path(), {"rev-parse", "HEAD:notes.txt"}), notes);
    EXPECT_EQ(git(folder.path(), {"cat-file", "blob", "HEAD:notes.txt"}), notes_text());
    expect_every_object_readable(folder.path());
    // The server got every object too.
    EXPECT_EQ(git(folder.bare, {"rev-parse", "main"}), folder.head());
    EXPECT_EQ(git(folder.bare, {"cat-file", "-s", notes}), std::to_string(notes_text().size()));
  }
}

TEST(DamagedObjects, APushAndARestoreOverACutObjectEndWithAnErrorWithinTheirBound) {
  Folder folder;
  // A file committed by the student's git, not yet sent: the push reads it.
  folder.workspace.write("notes.txt", notes_text());
  git(folder.path(), {"add", "notes.txt"});
  git(folder.path(), {"commit", "-q", "-m", "notes"});
  const std::string notes = git(folder.path(), {"rev-parse", "HEAD:notes.txt"});
  const std::string with_notes = folder.head();
  damage(object_file(folder.path(), notes), Damage::truncated, {});
  auto pushed = folder.run("push");
  ASSERT_FALSE(pushed);
  EXPECT_NE(pushed.error().find("cannot be read: .git/objects/" + notes.substr(0, 2) + "/" + notes.substr(2)),
            std::string::npos)
      << pushed.error();
  EXPECT_EQ(pushed.error().find("took longer"), std::string::npos) << pushed.error();

  // The file gone from the folder and the commit naming it restored.
  fs::remove(folder.path() / "notes.txt");
  git(folder.path(), {"rm", "-q", "--cached", "notes.txt"});
  git(folder.path(), {"commit", "-q", "-m", "no notes"});
  auto restored = folder.run("reset", with_notes);
  ASSERT_FALSE(restored);
  EXPECT_NE(restored.error().find("cannot be read"), std::string::npos) << restored.error();
  EXPECT_EQ(restored.error().find("took longer"), std::string::npos) << restored.error();
}

// A file, link or pipe where the program sets aside what would stop a step
// fails the step saying so, not "the index is locked" with the cause only
// in the activity log.
TEST(StaleLocks, AStepWhoseOwnFoldersAreNotFoldersSaysSo) {
  enum class Kind { file, link, pipe };
  struct Case {
    std::string_view folder;
    Kind kind;
    const char* said;
  };
  const Case cases[] = {
      {stale_locks_folder, Kind::file, "a file"},
      {stale_locks_folder, Kind::link, "a link"},
      {stale_locks_folder, Kind::pipe, "a pipe"},
      {damaged_objects_folder, Kind::file, "a file"},
  };
  for (const Case& c : cases) {
    const std::string own = ".git/" + std::string(c.folder);
    SCOPED_TRACE(own + " as " + c.said);
    Folder folder;
    const fs::path at = folder.path() / own;
    switch (c.kind) {
      case Kind::file: std::ofstream(at) << "not a folder\n"; break;
      case Kind::link: fs::create_directory_symlink(folder.path() / "src", at); break;
      case Kind::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    }
    // A lock a crash left, which would be set aside there.
    make_aged(folder.path() / ".git" / "index.lock", std::chrono::hours(1));
    const std::string before = folder.head();
    auto saved = folder.save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(own + " is " + c.said + ", not a folder"), std::string::npos) << saved.error();
    EXPECT_EQ(folder.head(), before);
  }
}

}  // namespace
}  // namespace orvane::gitsync
