// The lock rule fails safe: a lock of `.git` is set aside only when no
// process can hold it. Tried on a real repository and real processes: a
// process that cannot be looked at, one of any name holding the lock or
// working in the folder, a lock made between the judging and the move, a
// scan that runs out of descriptors, and locks planted by the hundred.
#include "gitsync/stale_locks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gitsync/set_aside.h"
#include "runtime/paths.h"
#include "support.h"
#include "util/fd.h"
#include "util/process.h"
#include "util/proc.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLeft = "left by a process that ended\n";

// An activity folder with a repository of one commit.
struct Repository {
  Workspace workspace;
  Repository() {
    workspace.write("a.txt", "a\n");
    git(path(), {"init", "-q"});
    git(path(), {"add", "a.txt"});
    git(path(), {"commit", "-q", "-m", "first"});
  }
  const fs::path& path() const { return workspace.folder(); }
  Folders folders() const {
    auto opened = open_folders(path(), "test");
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
  }
  // The files set aside so far.
  int set_aside_count() const {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator entry(path() / ".git" / std::string(stale_locks_folder), error), end;
         !error && entry != end; entry.increment(error))
      ++count;
    return count;
  }
};

// A lock last written an hour ago (so old enough to judge), changed now.
void make_old_lock(const fs::path& file, const std::string& text = kLeft) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
  const struct timespec then[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), then, 0), 0);
}

std::string activity_log() {
  std::error_code error;
  const fs::path log = runtime::data_dir() / "deeplink.log";
  return fs::exists(log, error) ? read_whole(log) : std::string();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A process named otherwise than git, `sleep`, working in `folder`, with
// `hold` open when given; answered once /proc shows it so.
process::Child sleeper(const fs::path& folder, const fs::path& hold = {}) {
  process::Command command;
  command.argv = {"/bin/sh", "-c", hold.empty() ? "exec sleep 60" : "exec sleep 60 3<\"$0\"", hold.string()};
  command.cwd = folder.string();
  auto child = process::spawn(command);
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (proc::record(child->pid(), "comm") != "sleep\n" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return std::move(*child);
}

// A process that cannot be looked at (as another user's), started now.
process::Child unreadable_holder(const Repository& repository, LockLook& look) {
  process::Child holder = sleeper(repository.workspace.root());
  look.unreadable = {holder.pid()};
  return holder;
}

// Waits until the boot clock is past what a lock changed now could be
// taken for, so a process started then counts as started after it.
void wait_past_lock_change() {
  const auto boot = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto until = boot() + 1500ms;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (boot() < until && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
}

TEST(StaleLocks, ALockStaysWhileAnyProcessMayHoldIt) {
  enum class Holder { none, unreadable, open_under_another_name, working_under_another_name, started_after, };
  struct Case {
    const char* name;
    Holder holder;
    bool set_aside;
  };
  const Case cases[] = {
      {"no process holds it", Holder::none, true},
      {"a process that cannot be looked at, started before it", Holder::unreadable, false},
      {"a process named sleep holding it open", Holder::open_under_another_name, false},
      {"a process named sleep working in the folder, started before it", Holder::working_under_another_name, false},
      {"a process working in the folder, started after it", Holder::started_after, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repository repository;
    const fs::path lock = repository.path() / ".git" / "index.lock";
    process::Child holder;
    LockLook look;
    // A process that is there before the lock is made started before it.
    if (c.holder == Holder::unreadable) holder = unreadable_holder(repository, look);
    if (c.holder == Holder::working_under_another_name) holder = sleeper(repository.path());
    make_old_lock(lock);
    if (c.holder == Holder::open_under_another_name) holder = sleeper(repository.workspace.root(), lock);
    if (c.holder == Holder::started_after) {
      wait_past_lock_change();
      holder = sleeper(repository.path());
    }
    const std::vector<std::string> moved = set_aside_stale_locks(repository.folders(), look);
    if (c.set_aside) {
      EXPECT_EQ(moved, std::vector<std::string>{".git/index.lock"});
      EXPECT_FALSE(fs::exists(lock));
      EXPECT_EQ(repository.set_aside_count(), 1);
    } else {
      EXPECT_TRUE(moved.empty());
      EXPECT_EQ(read_whole(lock), kLeft);
    }
    if (c.holder == Holder::unreadable) {
      const std::string log = activity_log();
      EXPECT_NE(log.find("repository: kept " + lock.string() + ": process " + std::to_string(holder.pid()) +
                         " (sleep), which the program cannot look at"),
                std::string::npos)
          << log;
    }
    if (holder.valid()) holder.kill();
  }
}

// A lock made at the judged one's name between the judging and the move
// (the student removed the stale one and their git took the lock anew) is
// the student's git's: it stays where it is, and so does the one judged.
TEST(StaleLocks, ALockMadeBetweenTheJudgingAndTheMoveIsLeftToItsGit) {
  struct Case {
    const char* name;
    bool keep_inode;
  };
  // A new file, and one written anew in place (the same inode, written now).
  const Case cases[] = {{"made anew at the name", false}, {"the same file written again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repository repository;
    const fs::path lock = repository.path() / ".git" / "index.lock";
    make_old_lock(lock);
    LockLook look;
    look.before_move = [&] {
      if (!c.keep_inode) fs::remove(lock);
      std::ofstream(lock) << "the student's git\n";
    };
    EXPECT_TRUE(set_aside_stale_locks(repository.folders(), look).empty());
    EXPECT_EQ(read_whole(lock), "the student's git\n");
    EXPECT_EQ(repository.set_aside_count(), 0);
  }
}

// The highest descriptor open now, and how many are open.
std::pair<int, int> open_descriptors() {
  int highest = -1;
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
    ++count;
  }
  return {highest, count};
}

// A scan that cannot look at every process (here: no descriptor left)
// moves nothing; a later one that can moves the lock.
TEST(StaleLocks, AScanOutOfDescriptorsMovesNothing) {
  Repository repository;
  const fs::path lock = repository.path() / ".git" / "index.lock";
  make_old_lock(lock);
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  LockLook look;
  std::vector<Fd> filling;
  look.before_scan = [&] {
    // Every number below the limit taken: the scan's first open fails.
    const int highest = open_descriptors().first;
    for (Fd more(::open("/dev/null", O_RDONLY | O_CLOEXEC)); more && more.get() < highest;
         more = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)))
      filling.push_back(std::move(more));
    struct rlimit few = before;
    few.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  };
  const std::vector<std::string> moved = set_aside_stale_locks(repository.folders(), look);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  filling.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(read_whole(lock), kLeft);
  EXPECT_EQ(set_aside_stale_locks(repository.folders()), std::vector<std::string>{".git/index.lock"});
}

// Locks planted by the hundred cost a bounded number of descriptors, and
// the activity log gets one line per folder and cause, not one per lock per
// step.
TEST(StaleLocks, PlantedLocksCostBoundedDescriptorsAndOneLineEach) {
  constexpr int kPlanted = 300;
  struct Case {
    const char* name;
    bool held;
  };
  const Case cases[] = {{"held by a process that cannot be looked at", true}, {"held by none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repository repository;
    process::Child holder;
    LockLook look;
    if (c.held) holder = unreadable_holder(repository, look);
    for (int i = 0; i < kPlanted; ++i)
      make_old_lock(repository.path() / ".git" / "refs" / "heads" / ("planted-" + std::to_string(i) + ".lock"));
    const int before = open_descriptors().second;
    int during = 0;
    look.before_scan = [&] { during = open_descriptors().second; };
    const std::size_t lines_before = count_of(activity_log(), "\n");
    std::size_t moved = 0;
    for (int step = 0; step < 3; ++step) {
      moved += set_aside_stale_locks(repository.folders(), look).size();
      EXPECT_LE(during, before + 8) << "descriptors held while judging " << kPlanted << " locks, step " << step;
    }
    const std::string log = activity_log();
    const std::size_t lines = count_of(log, "\n") - lines_before;
    if (c.held) {
      EXPECT_EQ(moved, 0u);
      EXPECT_EQ(lines, 1u) << log;
      EXPECT_NE(log.find("and " + std::to_string(kMostLocks - 8) + " more: process"), std::string::npos) << log;
    } else {
      // At most kMostLocks a step, one line a step; the folder keeps the last few.
      EXPECT_EQ(moved, 3 * kMostLocks);
      EXPECT_EQ(lines, 3u) << log;
      EXPECT_EQ(repository.set_aside_count(), static_cast<int>(kSetAsideKept));
    }
    if (holder.valid()) holder.kill();
  }
}

}  // namespace
}  // namespace orvane::gitsync
