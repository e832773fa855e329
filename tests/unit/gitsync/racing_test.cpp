// A student's command changes names in the activity folder while a step of
// the repository runs: a racer (a thread here) swaps `.git` for a link to
// another repository, a work-tree folder for a link out of the folder, or
// `.gitignore` for a pipe, over and over, and an alternates file lends the
// objects of a repository outside. The steps run as the program runs them,
// in the repository helper (the links' races also with ABI 1's Landlock
// rules, where the helper runs in a sandbox of its own): nothing outside the
// folder is written, every step ends within its bound, and no object from
// outside reaches the class server.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "gitsync/confined.h"
#include "gitsync/gitsync.h"
#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "support.h"
#include "support/classroom.h"
#include "support/orvane_cmd.h"
#include "util/fd.h"
#include "util/landlock.h"
#include "util/process.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kCookie = {"Cookie: sid=s1"};
// A step's own bound in these tests, and the most a stopped step may take
// beyond it (the helper is asked to end, then killed) on a loaded computer.
constexpr auto kShortBound = std::chrono::seconds(3);
constexpr auto kEndBound = std::chrono::seconds(30);

using gitsync_test::Form;

// A second thread that changes names of the folder, round after round as
// fast as it can, until it goes; then `settle` puts things back.
class Racer {
 public:
  Racer(std::function<void()> round, std::function<void()> settle) : settle_(std::move(settle)) {
    thread_ = std::thread([this, round = std::move(round)] {
      while (!stop_) {
        round();
        ++rounds_;
      }
    });
  }
  ~Racer() {
    stop_ = true;
    thread_.join();
    settle_();
  }
  long rounds() const { return rounds_; }

 private:
  std::function<void()> settle_;
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::thread thread_;
};

bool exchange(const fs::path& a, const fs::path& b) {
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Swaps `a` and `b` (RENAME_EXCHANGE) without end; both as they were after.
struct Swapper {
  std::shared_ptr<bool> swapped = std::make_shared<bool>(false);
  Racer racer;
  Swapper(const fs::path& a, const fs::path& b)
      : racer([a, b, swapped = swapped] { if (exchange(a, b)) *swapped = !*swapped; },
              [a, b, swapped = swapped] { if (*swapped) (void)exchange(a, b); }) {}
};

// Every entry below `folder` (links not followed) with its bytes.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const fs::path& folder) {
  Snapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    entries[name] = entry.is_regular_file() && !entry.is_symlink() ? read_whole(entry.path()) : "(folder or other)";
  }
  return entries;
}

// The names below `folder` made, changed or removed since `before`.
std::vector<std::string> changed_since(const Snapshot& before, const fs::path& folder) {
  const Snapshot after = snapshot(folder);
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : after) {
    auto was = before.find(name);
    if (was == before.end() || was->second != bytes) changed.push_back(name);
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) changed.push_back(name + " (removed)");
  }
  return changed;
}

// The activity folder with a first save on the test class server's team
// repository, and a HOME of its own where the student's other projects live.
struct Team {
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  fs::path home = workspace.root() / "home";
  TeamRemote remote{workspace.folder(), classroom.url("/git/team.git"), kCookie, {}};

  Team() {
    fs::create_directories(home);
    workspace.env.environment.set("HOME", home.string());
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    // The racers' second names stay out of the saves.
    workspace.write(".gitignore", std::string(ignore_text) + "/.git-swap\n/src-swap\n");
    workspace.write("src/app.ts", "export const app = 1;\n");
    auto first = confined::save_order(remote, "first");
    EXPECT_TRUE(first) << first.error();
  }
  // Another project of the student's: a repository on another branch.
  fs::path other_project(const std::string& name) {
    const fs::path other = home / name;
    fs::create_directories(other);
    git(other, {"init", "-q", "-b", "work"});
    std::ofstream(other / "notes.txt") << "private notes\n";
    git(other, {"add", "-A"});
    git(other, {"commit", "-q", "-m", "private"});
    return other;
  }
  bool server_has(const std::string& id) {
    return git(bare, {"cat-file", "-t", id}, true) == "commit";
  }
};

// The Landlock rules the helper meets: the kernel's own, or ABI 1's (which
// refuse every move between folders, so the helper runs in a sandbox of its
// own instead).
struct Rules {
  const char* name;
  const char* abi;  // ORVANE_LANDLOCK_ABI, or null for the kernel's own
};
void PrintTo(const Rules& rules, std::ostream* out) { *out << rules.name; }

class LinkRacing : public ::testing::TestWithParam<Rules> {
 protected:
  void SetUp() override {
    if (GetParam().abi) environment.set("ORVANE_LANDLOCK_ABI", GetParam().abi);
    const bool confined =
        landlock::confines_moves() || runtime::sandbox_support().form == runtime::SandboxForm::namespaces;
    if (!confined) GTEST_SKIP() << "the helper cannot be confined here with " << GetParam().name;
  }
  test_support::ScopedEnvironment environment;
};

TEST_P(LinkRacing, SavesWithGitSwappedForALinkToAnotherRepositoryLeaveItUntouched) {
  Team team;
  const fs::path other = team.other_project("diary");
  const auto before = snapshot(other);
  fs::create_symlink(other / ".git", team.workspace.folder() / ".git-swap");
  {
    Swapper swapper(team.workspace.folder() / ".git", team.workspace.folder() / ".git-swap");
    for (int i = 0; i < 25; ++i) {
      team.workspace.write("src/app.ts", "export const app = " + std::to_string(i) + ";\n");
      const auto started = Clock::now();
      (void)confined::save_order(team.remote, "save " + std::to_string(i));
      EXPECT_LT(Clock::now() - started, kEndBound) << "save " << i;
    }
    EXPECT_GT(swapper.racer.rounds(), 100);
  }
  EXPECT_EQ(changed_since(before, other), std::vector<std::string>());
  EXPECT_EQ(git(other, {"symbolic-ref", "HEAD"}), "refs/heads/work");
  EXPECT_EQ(git(other, {"config", "--get", "remote.origin.url"}, true), "");
}

TEST_P(LinkRacing, ResetsWithAFolderSwappedForALinkOutwardWriteNothingOutside) {
  Team team;
  const fs::path folder = team.workspace.folder();
  for (int i = 0; i < 150; ++i) team.workspace.write("src/part" + std::to_string(i) + ".ts", "one\n");
  ASSERT_TRUE(confined::save_order(team.remote, "one"));
  const std::string one = git(folder, {"rev-parse", "main"});
  for (int i = 0; i < 150; ++i) team.workspace.write("src/part" + std::to_string(i) + ".ts", "two\n");
  ASSERT_TRUE(confined::save_order(team.remote, "two"));
  const std::string two = git(folder, {"rev-parse", "main"});
  const fs::path outside = team.home / "photos";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "mine\n";
  const auto before = snapshot(outside);
  fs::create_symlink(outside, folder / "src-swap");
  {
    Swapper swapper(folder / "src", folder / "src-swap");
    for (int i = 0; i < 20; ++i) {
      wire::Request reset;
      reset.step = "reset";
      reset.folder = folder;
      reset.revision = i % 2 == 0 ? one : two;
      const auto started = Clock::now();
      (void)confined::run(reset);
      EXPECT_LT(Clock::now() - started, kEndBound) << "reset " << i;
    }
  }
  EXPECT_EQ(changed_since(before, outside), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Rules, LinkRacing,
                         ::testing::Values(Rules{"the kernel's own rules", nullptr}, Rules{"ABI 1's rules", "1"}),
                         [](const ::testing::TestParamInfo<Rules>& info) {
                           return info.param.abi ? std::string("Abi1") : std::string("KernelsOwn");
                         });

TEST(Racing, SavesWithGitignoreSwappedForAPipeEndWithinTheirBound) {
  Team team;
  const fs::path folder = team.workspace.folder();
  // A pipe, then the file again, each put in place by a rename: whichever the
  // step's own check removes, the next round brings back.
  const fs::path ignore = folder / ".gitignore";
  const auto round = [folder, ignore] {
    (void)::mkfifo((folder / ".gitignore.pipe").c_str(), 0644);
    (void)::rename((folder / ".gitignore.pipe").c_str(), ignore.c_str());
    std::ofstream(folder / ".gitignore.file") << ignore_text;
    (void)::rename((folder / ".gitignore.file").c_str(), ignore.c_str());
  };
  const auto settle = [folder, ignore] {
    fs::remove(folder / ".gitignore.pipe");
    fs::remove(ignore);
    std::ofstream(ignore) << ignore_text;
  };
  int stopped = 0;
  {
    Racer racer(round, settle);
    for (int i = 0; i < 12; ++i) {
      team.workspace.write("src/app.ts", "export const app = " + std::to_string(i) + ";\n");
      wire::Request save;
      save.step = "save-order";
      save.folder = folder;
      save.url = team.remote.url;
      save.headers = kCookie;
      save.message = "save " + std::to_string(i);
      const auto started = Clock::now();
      auto saved = confined::run_saved(save, kShortBound);
      EXPECT_LT(Clock::now() - started, kEndBound) << "save " << i;
      if (!saved && saved.error() == "save: took longer than 3 s and was stopped") ++stopped;
    }
  }
  // The folder still saves once the pipe is gone.
  team.workspace.write("src/app.ts", "export const app = 'after';\n");
  auto after = confined::save_order(team.remote, "after");
  EXPECT_TRUE(after) << after.error() << " (" << stopped << " saves were stopped)";
}

TEST(Racing, AlternatesNamingARepositoryOutsideAreRefused) {
  struct Case {
    std::string name;
    bool main_from_outside;  // main names the outside repository's commit too
  };
  for (const Case& c : {Case{"alternates and main", true}, Case{"alternates alone", false}}) {
    SCOPED_TRACE(c.name);
    Team team;
    const fs::path folder = team.workspace.folder();
    const fs::path other = team.other_project("private-repo");
    const std::string secret = git(other, {"rev-parse", "HEAD"});
    const auto before = snapshot(other);
    std::ofstream(folder / ".git/objects/info/alternates") << (other / ".git/objects").string() << "\n";
    if (c.main_from_outside) std::ofstream(folder / ".git/refs/heads/main") << secret << "\n";
    team.workspace.write("src/app.ts", "export const app = 'changed';\n");
    auto saved = confined::save_order(team.remote, "save");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(".git/objects/info/alternates names " + (other / ".git/objects").string()),
              std::string::npos)
        << saved.error();
    EXPECT_FALSE(team.server_has(secret));
    EXPECT_EQ(changed_since(before, other), std::vector<std::string>());
  }
}

// An object already in `.git` larger than a step may hold in memory: the
// save's push and a reset end within seconds with an error, never holding it.
TEST(Racing, AnObjectPastTheMemoryBoundEndsTheStepWithAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the helper bounds no memory under the address sanitizer";
#endif
  Team team;
  const fs::path folder = team.workspace.folder();
  const std::string before = git(folder, {"rev-parse", "main"});
  gitsync_test::sparse_file(team.workspace.root() / "big.bin", off_t{640} << 20);
  const std::string blob = git(folder, {"hash-object", "-w", (team.workspace.root() / "big.bin").string()});
  fs::remove(team.workspace.root() / "big.bin");
  git(folder, {"update-index", "--add", "--cacheinfo", "100644," + blob + ",big.bin"});
  git(folder, {"commit", "-q", "-m", "big"});
  const std::string big = git(folder, {"rev-parse", "main"});
  git(folder, {"reset", "-q", "--mixed", before});
  struct Case {
    std::string name;
    wire::Request request;
  };
  wire::Request push;
  push.step = "push";
  push.folder = folder;
  push.url = team.remote.url;
  push.headers = kCookie;
  wire::Request reset;
  reset.step = "reset";
  reset.folder = folder;
  reset.revision = big;
  for (const Case& c : {Case{"push", push}, Case{"reset", reset}}) {
    SCOPED_TRACE(c.name);
    if (c.name == "push") git(folder, {"update-ref", "refs/heads/main", big});
    const auto started = Clock::now();
    auto ran = confined::run(c.request, std::chrono::seconds(60));
    EXPECT_FALSE(ran);
    if (!ran) {
      EXPECT_NE(ran.error().find("512 MiB a repository step may use"), std::string::npos) << ran.error();
    }
    EXPECT_LT(Clock::now() - started, kEndBound);
    if (c.name == "push") git(folder, {"update-ref", "refs/heads/main", before});
  }
  EXPECT_FALSE(team.server_has(big));
}

// A command of the student's, confined in a form of the sandbox as a dev
// server runs beside the program, keeps a pipe at the names a save opens:
// each time the save's own check removes one, the next is made at once. A
// save that libgit2 holds on one is stopped at its bound; its error names
// the pipe, what the stopped helper left locked goes, and the folder saves
// again once the pipe is gone. A lock git made before the step stays.
class Stopped : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    auto support = gitsync_test::use_form(GetParam(), team.workspace.env.environment, team.workspace.root() / "no-bwrap");
    if (!support) GTEST_SKIP() << GetParam().name << " cannot run here";
    support_ = std::move(*support);
  }
  // The racer, ended when the answer is dropped.
  process::Child keep_pipes(const std::vector<std::string>& names) {
    std::string calls;
    for (const std::string& name : names)
      calls += "unless (-p q{" + name + "}) { unlink q{" + name + "}; POSIX::mkfifo(q{" + name + "}, 0644) } ";
    const std::string line = "exec perl -MPOSIX -e 'while (1) { " + calls + "}'";
    auto racer = process::spawn(runtime::student_shell(line, team.workspace.folder(), "/tmp/orvane-no-runtime", support_));
    EXPECT_TRUE(racer) << racer.error();
    for (const std::string& name : names) {
      const auto deadline = Clock::now() + std::chrono::seconds(30);
      while (!fs::is_fifo(team.workspace.folder() / name) && Clock::now() < deadline) std::this_thread::yield();
      EXPECT_TRUE(fs::is_fifo(team.workspace.folder() / name)) << "the racer made no pipe at " << name;
    }
    return std::move(*racer);
  }
  wire::Request save_request(int i) {
    team.workspace.write("src/app.ts", "export const app = " + std::to_string(i) + ";\n");
    wire::Request save;
    save.step = "save-order";
    save.folder = team.workspace.folder();
    save.url = team.remote.url;
    save.headers = kCookie;
    save.message = "save " + std::to_string(i);
    return save;
  }

  Team team;
  runtime::SandboxSupport support_;
};

// The coarse clock file times are stamped with, past `file`'s making: a lock
// made now is told apart from one made before.
void wait_past_making(const fs::path& file) {
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  timespec now{};
  do {
    std::this_thread::yield();
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while ((now.tv_sec < info.st_ctim.tv_sec ||
            (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec <= info.st_ctim.tv_nsec)) &&
           Clock::now() < deadline);
}

TEST_P(Stopped, ASaveHeldOnAPipeNamesItAndLeavesNothingLocked) {
  struct Case {
    std::string pipe;                  // kept at this name by the racer
    std::string planted_lock;          // made before the saves ("" none)
  };
  const Case cases[] = {
      {".gitignore", ""},
      // libgit2 appends to the log while it holds the branch's lock.
      {".git/logs/HEAD", ""},
      {".gitignore", ".git/index.lock"},
  };
  const fs::path folder = team.workspace.folder();
  int saved_after = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipe + (c.planted_lock.empty() ? "" : " with " + c.planted_lock + " planted"));
    if (!c.planted_lock.empty()) {
      std::ofstream(folder / c.planted_lock) << "another git's\n";
      wait_past_making(folder / c.planted_lock);
    }
    const std::string named = "save: waited on " + c.pipe + ", a pipe; nothing was saved";
    int stopped = 0;
    {
      process::Child racer = keep_pipes({c.pipe});
      for (int i = 0; i < 10 && stopped == 0; ++i) {
        const auto started = Clock::now();
        auto saved = confined::run_saved(save_request(i), kShortBound);
        EXPECT_LT(Clock::now() - started, kEndBound) << "save " << i;
        if (!saved && saved.error().find("took longer") != std::string::npos) ADD_FAILURE() << saved.error();
        if (!saved && saved.error() == named) ++stopped;
      }
    }
    EXPECT_GT(stopped, 0) << "no save was held on " << c.pipe;
    fs::remove(folder / c.pipe);
    if (c.pipe == ".gitignore") team.workspace.write(".gitignore", std::string(ignore_text) + "/.git-swap\n/src-swap\n");
    team.workspace.write("src/app.ts", "export const app = 'after " + std::to_string(++saved_after) + "';\n");
    auto after = confined::save_order(team.remote, "after");
    if (c.planted_lock.empty()) {
      EXPECT_TRUE(after) << after.error();
      continue;
    }
    // Another git's lock is left to it, and the save says so as git would.
    EXPECT_EQ(read_whole(folder / c.planted_lock), "another git's\n");
    ASSERT_FALSE(after);
    EXPECT_NE(after.error().find("the index is locked"), std::string::npos) << after.error();
    fs::remove(folder / c.planted_lock);
    auto unlocked = confined::save_order(team.remote, "unlocked");
    EXPECT_TRUE(unlocked) << unlocked.error();
  }
}

// Whether a repository helper of this process waits now to open a pipe.
bool own_helper_held_on_pipe() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_whole(entry.path() / "comm") != "orvane-git\n") continue;
    // The parent's id, past the command's name in parentheses.
    const std::string stat = read_whole(entry.path() / "stat");
    const std::size_t named = stat.rfind(") ");
    if (named == std::string::npos) continue;
    int state_end = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + named + 2, "%*c%n %ld", &state_end, &parent) != 1 || parent != ::getpid()) continue;
    const std::string waits = read_whole(entry.path() / "wchan");
    if (waits == "fifo_open" || waits == "wait_for_partner") return true;
  }
  return false;
}

// The `*.lock` files below `.git` now, below the folder.
std::vector<std::string> locks_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder / ".git", error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (error) break;
    if (it->path().filename().string().ends_with(".lock")) found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

// A save held on a pipe under its usual bound ends soon after it is held,
// naming the pipe; of the locks then in `.git` only its helper's go: a lock
// the student's own git made while the save was held stays.
TEST_P(Stopped, ASaveHeldOnAPipeEndsSoonAndLeavesTheStudentsLocks) {
  struct Case {
    std::string pipe;          // kept at this name by the racer
    std::string student_lock;  // made by "the student's git" while the save is held
    bool helper_locks;         // whether the helper holds a lock while it is held
  };
  const Case cases[] = {
      // libgit2 appends to the log while it holds the branch's lock.
      {".git/logs/HEAD", ".git/packed-refs.lock", true},
      {".gitignore", ".git/refs/heads/student.lock", false},
  };
  const fs::path folder = team.workspace.folder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipe);
    const std::string named = "save: waited on " + c.pipe + ", a pipe; nothing was saved";
    bool held = false;
    {
      process::Child racer = keep_pipes({c.pipe});
      for (int i = 0; i < 10 && !held; ++i) {
        const auto started = Clock::now();
        auto saving = std::async(std::launch::async, [&] { return confined::run_saved(save_request(i)); });
        std::vector<std::string> helpers_locks;
        while (saving.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
          if (held || !own_helper_held_on_pipe()) continue;
          held = true;
          helpers_locks = locks_in(folder);
          if (c.helper_locks) {
            EXPECT_FALSE(helpers_locks.empty()) << "the helper held no lock";
          }
          const Fd made(::open((folder / c.student_lock).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
          ASSERT_TRUE(made) << c.student_lock << " is there already";
          ASSERT_EQ(::write(made.get(), "the student's\n", 14), 14);
        }
        auto saved = saving.get();
        if (!held) continue;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), named);
        EXPECT_EQ(read_whole(folder / c.student_lock), "the student's\n");
        for (const std::string& lock : helpers_locks) EXPECT_FALSE(fs::exists(folder / lock)) << lock << " was left";
      }
    }
    EXPECT_TRUE(held) << "no save was held on " << c.pipe;
    fs::remove(folder / c.pipe);
    fs::remove(folder / c.student_lock);
    if (c.pipe == ".gitignore") team.workspace.write(".gitignore", std::string(ignore_text) + "/.git-swap\n/src-swap\n");
    team.workspace.write("src/app.ts", "export const app = 'after " + c.pipe + "';\n");
    auto after = confined::save_order(team.remote, "after");
    EXPECT_TRUE(after) << after.error();
  }
}

// The repository helpers whose environment holds `mark`, and whether any of
// them waits to open a pipe.
struct Helpers {
  int running = 0;
  bool held_on_pipe = false;
};
Helpers helpers_marked(const std::string& mark) {
  Helpers found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_whole(entry.path() / "comm") != "orvane-git\n") continue;
    const std::string environment = read_whole(entry.path() / "environ");
    if (environment.find(mark + '\0') == std::string::npos) continue;
    ++found.running;
    const std::string waits = read_whole(entry.path() / "wchan");
    if (waits == "fifo_open" || waits == "wait_for_partner") found.held_on_pipe = true;
  }
  return found;
}

// Starts saves of the team's folder through orvane-cmd, each after a change
// (at most ten), with `mark` and `settings` in their environment, until one's
// helper is seen waiting on a pipe; then calls `on_held` and kills that
// program (SIGKILL, so nothing of its own runs). Answers whether a save was
// held.
bool kill_a_save_held_on_a_pipe(Team& team, const std::string& mark,
                                const std::vector<std::pair<std::string, std::string>>& settings,
                                const std::function<void()>& on_held) {
  const fs::path folder = team.workspace.folder();
  test_support::StallCheck stalls;
  for (int i = 0; i < 10; ++i) {
    team.workspace.write("src/app.ts", "export const app = 'held " + std::to_string(i) + "';\n");
    const std::vector<std::string> words = {"git", "save", folder.string(), team.remote.url, "now", "--message", "held", "--header", kCookie[0]};
    process::Command command = test_support::orvane_cmd_command(words);
    command.env->emplace_back(mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1));
    for (const auto& setting : settings) command.env->push_back(setting);
    command.stdout_mode = process::Stdio::null;
    auto program = stalls.spawn(command, words);
    if (!program) {
      ADD_FAILURE() << program.error();
      return false;
    }
    bool held = false;
    const auto deadline = Clock::now() + kEndBound;
    while (!held && Clock::now() < deadline) {
      held = helpers_marked(mark).held_on_pipe;
      if (!held && program->try_wait()->has_value()) break;  // this save was not held
      std::this_thread::yield();
    }
    if (!held) continue;
    on_held();
    EXPECT_EQ(::kill(program->pid(), SIGKILL), 0);
    (void)program->wait();
    return true;
  }
  return false;
}

// The program killed (SIGKILL, so nothing of its own runs) while a save's
// helper waits on a pipe: the helper ends with it.
TEST_P(Stopped, AHelperEndsWithTheProgramKilledMidStep) {
  process::Child racer = keep_pipes({".gitignore"});
  const std::string mark = "ORVANE_TEST_HELPER_MARK=" + std::to_string(::getpid()) + "-" + GetParam().name;
  const bool held = kill_a_save_held_on_a_pipe(team, mark, {}, [] {});
  ASSERT_TRUE(held) << "no save was held on the pipe";
  int left = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((left = helpers_marked(mark).running) > 0 && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(left, 0) << "helpers outlived the program";
  (void)process::kill_marked(mark);
}

// The program killed (SIGKILL) while its save's helper waits on a pipe at
// the log it appends to holding the branch's lock, in each form the helper
// runs in (Landlock alone, its own sandbox under ABI 1's rules): the helper
// ends with the program, and the repository is left as a stopped step
// leaves it: no lock the helper held, the student's own lock untouched, and
// the next save works.
TEST_P(Stopped, AProgramKilledMidStepLeavesNoLockItsHelperHeld) {
  struct Case {
    const char* name;
    const char* abi;  // ORVANE_LANDLOCK_ABI for the program, or null
  };
  const Case cases[] = {{"Landlock", nullptr}, {"its own sandbox", "1"}};
  const fs::path folder = team.workspace.folder();
  const fs::path student_lock = folder / ".git" / "refs" / "heads" / "student.lock";
  std::ofstream(student_lock) << "the student's\n";
  // The student's lock is live: a git of theirs works in the folder (as
  // `git commit` waiting in its editor would), so no step sets it aside.
  process::Child students = gitsync_test::student_git(folder);
  ASSERT_TRUE(students.valid()) << "the student's git did not start";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.abi != nullptr &&
        (landlock::abi_version() == 0 || runtime::sandbox_support().form != runtime::SandboxForm::namespaces)) {
      std::printf("skipped: the helper's own sandbox cannot run here\n");
      continue;
    }
    const std::string mark = "ORVANE_TEST_HELPER_MARK=" + std::to_string(::getpid()) + "-" + GetParam().name + "-" + c.name;
    std::vector<std::string> helpers_locks;
    bool held = false;
    {
      process::Child racer = keep_pipes({".git/logs/HEAD"});
      std::vector<std::pair<std::string, std::string>> settings;
      if (c.abi != nullptr) settings.emplace_back("ORVANE_LANDLOCK_ABI", c.abi);
      held = kill_a_save_held_on_a_pipe(team, mark, settings, [&] {
        for (const std::string& lock : locks_in(folder)) {
          if (lock != fs::relative(student_lock, folder).string()) helpers_locks.push_back(lock);
        }
      });
    }
    ASSERT_TRUE(held) << "no save was held on the pipe";
    EXPECT_FALSE(helpers_locks.empty()) << "the held helper held no lock";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int left = 0;
    while ((left = helpers_marked(mark).running) > 0 && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(left, 0) << "helpers outlived the program";
    for (const std::string& lock : helpers_locks) EXPECT_FALSE(fs::exists(folder / lock)) << lock << " was left";
    EXPECT_EQ(read_whole(student_lock), "the student's\n");
    (void)process::kill_marked(mark);
    fs::remove(folder / ".git" / "logs" / "HEAD");
    team.workspace.write("src/app.ts", std::string("export const app = 'after ") + c.name + "';\n");
    auto after = confined::save_order(team.remote, "after");
    EXPECT_TRUE(after) << after.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, Stopped, ::testing::ValuesIn(gitsync_test::kForms), gitsync_test::form_name);

}  // namespace
}  // namespace orvane::gitsync
