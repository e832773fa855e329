// The repository helper lives with the activity folder: the steps of one
// folder are answered by one helper, started once, in both of the forms it
// runs in (Landlock alone, and its own sandbox where ABI 1's rules are
// forced). A helper stopped at its bound or at the program's end gives way
// to a fresh one, one left idle ends by itself, one whose folder was made
// anew is not asked again, one whose student's git settings changed gives
// way to a fresh one, and what a student's command plants in
// `.git/objects` after a step is still removed before the next.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "gitsync/confined.h"
#include "gitsync/gitsync.h"
#include "runtime/sandbox.h"
#include "support.h"
#include "support/classroom.h"
#include "util/fd.h"
#include "util/landlock.h"
#include "util/proc.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The forms the helper runs in: confined by the kernel's own Landlock, or in
// a sandbox of its own where ABI 1's rules are forced.
struct HelperForm {
  const char* name;
  const char* abi;  // ORVANE_LANDLOCK_ABI, or null for the kernel's own
};
constexpr HelperForm kHelperForms[] = {{"Landlock", nullptr}, {"OwnSandbox", "1"}};

std::string form_name(const ::testing::TestParamInfo<HelperForm>& info) { return info.param.name; }

// The repository helpers running now whose environment holds `mark`.
int helpers_marked(const std::string& mark) {
  int found = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_whole(entry.path() / "comm") != "orvane-git\n") continue;
    if (read_whole(entry.path() / "environ").find(mark + '\0') != std::string::npos) ++found;
  }
  return found;
}

// How many children of ours are ended helpers (or their sandboxes' bwrap)
// nobody has reaped.
int helper_zombies() {
  int found = 0;
  for (const pid_t child : proc::children_of(::getpid())) {
    const auto relations = proc::relations_of(child);
    const auto name = proc::record(child, "comm");
    if (relations && relations->state == 'Z' && (name == "orvane-git\n" || name == "bwrap\n")) ++found;
  }
  return found;
}

// Waits (at most 30 s) until `done` holds.
template <typename Done>
bool eventually(Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

wire::Request request_for(std::string step, const fs::path& folder) {
  wire::Request request;
  request.step = std::move(step);
  request.folder = folder;
  return request;
}

// A loopback port that takes connections and never answers: a fetch from it
// waits until it is stopped.
struct SilentServer {
  Fd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  SilentServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(socket.get(), 16), 0);
    EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/team.git"; }
  // Whether a connection waits to be accepted: a step has reached it.
  bool reached() const {
    pollfd waiting{socket.get(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
  }
};

// An activity folder with a first save, the helper's form set, and a mark
// in the environment that every helper of this test carries.
class LiveHelper : public ::testing::TestWithParam<HelperForm> {
 protected:
  void SetUp() override {
    if (GetParam().abi != nullptr) {
      if (landlock::abi_version() == 0) GTEST_SKIP() << "this kernel offers no Landlock to lower";
      if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces)
        GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
      workspace.env.environment.set("ORVANE_LANDLOCK_ABI", GetParam().abi);
    }
    workspace.env.environment.set(mark_name, mark_value);
    workspace.env.environment.set("HOME", (workspace.root() / "home").string());
    fs::create_directories(workspace.root() / "home");
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    workspace.write("src/app.ts", "export const app = 1;\n");
    auto saved = save("first");
    ASSERT_TRUE(saved) << saved.error();
  }
  void TearDown() override { confined::stop_all(std::chrono::seconds(30)); }

  Result<Saved> save(const std::string& message) { return confined::save_order(remote, message); }
  Result<json> open(const fs::path& folder) {
    wire::Request request = request_for("open", folder);
    request.url = remote.url;
    return confined::run(request);
  }
  int helpers() const { return helpers_marked(mark_name + "=" + mark_value); }

  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  TeamRemote remote{workspace.folder(), classroom.url("/git/team.git"), {"Cookie: sid=s1"}, {}};
  const std::string mark_name = "ORVANE_TEST_LIVE_HELPER";
  const std::string mark_value = std::to_string(::getpid()) + "-" + GetParam().name;
};

// Steps in a row on one folder start one helper; another folder has its own;
// a folder made anew at the same path is never asked of the old one.
TEST_P(LiveHelper, StepsOfOneFolderShareOneHelper) {
  const fs::path folder = workspace.folder();
  const std::uint64_t before = confined::helper_starts();
  for (int i = 0; i < 3; ++i) {
    workspace.write("src/app.ts", "export const app = " + std::to_string(i + 2) + ";\n");
    auto saved = save("save " + std::to_string(i));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->commit) << "save " << i;
    auto listed = confined::list_backups(folder);
    EXPECT_TRUE(listed) << listed.error();
  }
  EXPECT_EQ(confined::helper_starts() - before, 0U) << "the first save's helper answers every later step";
  EXPECT_EQ(helpers(), 1);

  const fs::path other = workspace.root() / "Orvane" / "workspace" / "p1" / "a2";
  fs::create_directories(other);
  std::ofstream(other / "index.html") << "<p>two</p>\n";
  auto opened = open(other);
  ASSERT_TRUE(opened) << opened.error();
  auto again = open(other);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(confined::helper_starts() - before, 1U) << "another folder has a helper of its own";

  // The folder moved away and made anew: its helper was confined to the old.
  fs::rename(folder, workspace.root() / "moved");
  fs::create_directories(folder);
  std::ofstream(folder / "index.html") << "<p>anew</p>\n";
  auto anew = open(folder);
  ASSERT_TRUE(anew) << anew.error();
  EXPECT_TRUE(fs::is_directory(folder / ".git"));
  EXPECT_EQ(confined::helper_starts() - before, 2U);
}

// A step stopped at its bound, or at the program's end, ends its helper; the
// folder's next step works, in a fresh one, and no helper is left over.
TEST_P(LiveHelper, AStoppedStepLeavesTheNextToAFreshHelper) {
  const fs::path folder = workspace.folder();
  struct Case {
    const char* name;
    bool at_program_end;  // stop_all rather than the step's bound
    std::string error;
  };
  const Case cases[] = {{"at its bound", false, "fetch: took longer than 2 s and was stopped"},
                        {"at the program's end", true, "fetch: stopped as the program ends"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SilentServer server;
    wire::Request fetch = request_for("fetch", folder);
    fetch.url = server.url();
    fetch.headers = {"Cookie: sid=s1"};
    const std::uint64_t before = confined::helper_starts();
    auto fetching = std::async(std::launch::async, [&] {
      return confined::run(fetch, c.at_program_end ? std::chrono::milliseconds(60'000) : std::chrono::milliseconds(2'000));
    });
    if (c.at_program_end) {
      // Stopped once the step runs: the helper left by the last case lives
      // already, and a step that starts after stop_all runs as usual.
      ASSERT_TRUE(eventually([&] { return server.reached(); }));
      confined::stop_all(std::chrono::seconds(30));
    }
    auto fetched = fetching.get();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), c.error);
    EXPECT_TRUE(eventually([&] { return helpers() == 0; })) << "the stopped helper is still running";
    workspace.write("src/app.ts", std::string("export const app = '") + c.name + "';\n");
    auto saved = save(c.name);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->commit);
    EXPECT_EQ(confined::helper_starts() - before, 1U) << "the save had a fresh helper";
    EXPECT_EQ(helpers(), 1);
  }
}

// A helper left idle ends by itself (here after a second: the test's setting
// of its idle time); the folder's next step starts a fresh one.
TEST_P(LiveHelper, AnIdleHelperEndsByItself) {
  confined::stop_all(std::chrono::seconds(30));
  workspace.env.environment.set("ORVANE_GIT_IDLE_SECONDS", "1");
  const std::uint64_t before = confined::helper_starts();
  for (int i = 0; i < 2; ++i) {
    workspace.write("src/app.ts", "export const app = 'idle " + std::to_string(i) + "';\n");
    auto saved = save("idle " + std::to_string(i));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(eventually([&] { return helpers() == 0; })) << "the idle helper is still running";
    // Reaped as it ends, not at the next step.
    EXPECT_TRUE(eventually([&] { return helper_zombies() == 0; })) << "the ended helper stayed a zombie";
  }
  EXPECT_EQ(confined::helper_starts() - before, 2U);
}

// Each object folder's entries of the guard's last look are remembered, and
// a folder is looked through again only when it changed: a link or pipe
// planted after a step, in an object folder the step looked through (long
// enough ago to be remembered) or in a new one, is still removed before the
// next step's libgit2 opens anything.
TEST_P(LiveHelper, WhatIsPlantedInObjectsAfterAStepIsRemovedAtTheNext) {
  const fs::path objects = workspace.folder() / ".git" / "objects";
  // An object folder of the first save.
  fs::path old_folder;
  for (const auto& entry : fs::directory_iterator(objects)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 2 && entry.is_directory()) old_folder = entry.path();
  }
  ASSERT_FALSE(old_folder.empty());
  const fs::path old_object = fs::directory_iterator(old_folder)->path();
  // Past the changes' coarse clock, so that the step's look remembers them.
  const auto settled = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct Case {
    const char* name;
    fs::path planted;
    bool link;  // else a pipe
  };
  const Case cases[] = {
      {"a pipe in a folder looked through", old_folder / "ff00000000000000000000000000000000000a", false},
      {"a link in a folder looked through", old_folder / "ff00000000000000000000000000000000000b", true},
      {"a pipe in a new folder", objects / "fe" / "00000000000000000000000000000000000000", false},
      {"a pipe below a folder in a folder looked through", old_folder / "nested" / "pipe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = confined::list_backups(workspace.folder());
    ASSERT_TRUE(listed) << listed.error();
    fs::create_directories(c.planted.parent_path());
    if (c.link) {
      fs::create_symlink(old_object, c.planted);
    } else {
      ASSERT_EQ(::mkfifo(c.planted.c_str(), 0644), 0);
    }
    auto again = confined::list_backups(workspace.folder());
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.planted))) << "left at " << c.planted;
  }
  EXPECT_EQ(helpers(), 1);
}

// The student's git settings change while the folder's helper lives: made
// for the first time, replaced as git replaces them (a lock file renamed
// over the old), an included or ignore file replaced, removed. Each next
// save commits, reading the settings as they are now; a core.excludesFile
// written relative is read in the work tree, as git reads it there.
TEST_P(LiveHelper, ASaveReadsTheSettingsAsTheyAreNow) {
  const fs::path home = workspace.root() / "home";
  const fs::path folder = workspace.folder();
  // As git writes a settings file: a lock file beside it, renamed over it.
  const auto replace = [&](const std::string& name, const std::string& text) {
    const fs::path lock = home / (name + ".lock");
    std::ofstream(lock) << text;
    fs::rename(lock, home / name);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* ignored;  // the file the settings now ignore, or null
  };
  const Case cases[] = {
      {"~/.gitconfig made", [&] { replace(".gitconfig", "[core]\n\texcludesFile = ~/ignore-1\n"); }, "one.txt"},
      {"~/.gitconfig replaced",
       [&] {
         replace(".gitconfig.local", "[core]\n\texcludesFile = ~/ignore-2\n");
         replace(".gitconfig", "[include]\n\tpath = ~/.gitconfig.local\n");
       },
       "two.txt"},
      {"an included file replaced", [&] { replace(".gitconfig.local", "[core]\n\texcludesFile = ~/ignore-3\n"); },
       "three.txt"},
      {"the ignore file replaced", [&] { replace("ignore-3", "four.txt\n"); }, "four.txt"},
      {"a relative excludesFile", [&] { replace(".gitconfig", "[core]\n\texcludesFile = .own-ignore\n"); },
       "five.txt"},
      {"~/.gitconfig removed", [&] { fs::remove(home / ".gitconfig"); }, nullptr},
  };
  std::ofstream(home / "ignore-1") << "one.txt\n";
  std::ofstream(home / "ignore-2") << "two.txt\n";
  std::ofstream(home / "ignore-3") << "three.txt\n";
  workspace.write(".own-ignore", "five.txt\n");
  int step = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(helpers(), 1) << "the folder's helper lives";
    c.change();
    const std::string kept = "kept-" + std::to_string(++step) + ".txt";
    workspace.write(kept, "kept\n");
    workspace.write("six.txt", "not ignored at last\n");
    if (c.ignored != nullptr) workspace.write(c.ignored, "ignored\n");
    auto saved = save(c.name);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->commit);
    const std::string committed = git(folder, {"ls-tree", "-r", "--name-only", "HEAD"});
    EXPECT_NE(committed.find(kept), std::string::npos) << committed;
    if (c.ignored != nullptr) EXPECT_EQ(committed.find(c.ignored), std::string::npos) << committed;
  }
  // With no settings left, nothing of the earlier ignore files holds.
  const std::string committed = git(folder, {"ls-tree", "-r", "--name-only", "HEAD"});
  EXPECT_NE(committed.find("four.txt"), std::string::npos) << committed;
}

INSTANTIATE_TEST_SUITE_P(Forms, LiveHelper, ::testing::ValuesIn(kHelperForms), form_name);

}  // namespace
}  // namespace orvane::gitsync
