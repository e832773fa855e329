// The run-event hook against real process groups and a real activity log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "devserver/state.h"
#include "lib/exit_hook.h"
#include "team/registry.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "update/state.h"
#include "util/process.h"

namespace orvane::run {
namespace {

using shell::RunEvent;
using test_support::read_whole;

// True once no process of the group is left (the group's members are our
// children or, being orphans, reparented to us as the subreaper).
bool group_gone(pid_t group) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    while (::waitpid(-group, &status, WNOHANG) > 0) {
    }
    if (::kill(-group, 0) == -1 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

shell::UpdateRecord held_update(std::string version) {
  shell::UpdateRecord record;
  record.version = std::move(version);
  return record;
}

struct Server {
  std::filesystem::path folder;
  std::shared_ptr<devserver::DevApp> app;
  std::shared_ptr<int> notified = std::make_shared<int>(0);
};

Server make_server(const std::filesystem::path& folder, std::optional<process::Leader> leader,
                   devserver::DevStatus status) {
  std::filesystem::create_directories(folder / ".orvane");
  std::ofstream(folder / ".orvane" / "dev-url") << "http://127.0.0.1:5173/\n";
  Server server;
  server.folder = folder;
  auto notified = server.notified;
  server.app = std::make_shared<devserver::DevApp>(folder, "/runtimes", std::vector<std::pair<std::string, std::string>>{},
                                                   [notified] { ++*notified; });
  server.app->inner.leader = std::move(leader);
  server.app->inner.status = status;
  if (status == devserver::DevStatus::running) server.app->inner.url = "http://127.0.0.1:5173/";
  return server;
}

class ExitHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphaned grandchildren come back to this process, which reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  // Stand-ins for two team loops in `registry`: each ends its run once asked
  // to stop.
  void start_team_loops(team::TeamRegistry& registry, std::vector<std::shared_ptr<team::Shared>>& loops,
                        std::vector<std::thread>& runs) {
    for (const char* activity : {"a1", "a2"}) {
      auto added = registry.revive_or_add(activity, [](team::Shared&) {}, [&]() -> Result<std::shared_ptr<team::Shared>> {
        return std::make_shared<team::Shared>(activity, data.root / activity, "system");
      });
      ASSERT_TRUE(added && *added);
      loops.push_back(*added);
      runs.emplace_back([&registry, shared = *added, activity = std::string(activity)] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!shared->stop.load() && std::chrono::steady_clock::now() < give_up)
          shared->notify.wait_for(std::chrono::seconds(1));
        registry.end_if_stopped(activity, shared);
      });
    }
  }

  test_support::TempEnvironment data;
  test_support::HeadlessApp headless = test_support::headless_app();
};

TEST_F(ExitHook, ExitKillsEveryRunningServerGroupAndStopsThemAll) {
  // Each "server" is a shell that leaves a grandchild in its group.
  std::vector<process::Child> children;
  for (int i = 0; i < 2; ++i) {
    auto child = process::spawn({.argv = {"/bin/sh", "-c", "sleep 300 & sleep 300; wait"}});
    ASSERT_TRUE(child) << child.error();
    children.push_back(std::move(*child));
  }
  auto state = headless.app.state<devserver::DevState>();
  std::vector<Server> servers = {
      make_server(data.root / "a", process::leader_of(children[0]), devserver::DevStatus::running),
      make_server(data.root / "b", process::leader_of(children[1]), devserver::DevStatus::running),
      make_server(data.root / "c", std::nullopt, devserver::DevStatus::stopped),
  };
  servers[2].app->inner.message = "stopped";
  for (const Server& server : servers) state->find_or_make(server.folder, [&] { return server.app; });

  on_run_event(headless.app, RunEvent::exit);

  for (auto& child : children) {
    auto ended = child.wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(ended->has_value()) << "the server's group was not killed";
    // The leader is asked first (it would be a command's watch or sandbox),
    // then what is left of its group is killed.
    EXPECT_EQ((*ended)->signal, SIGTERM);
    EXPECT_TRUE(group_gone(child.process_group()));
  }
  for (const Server& server : servers) {
    devserver::DevInfo info = server.app->info();
    EXPECT_EQ(info.status, devserver::DevStatus::stopped) << server.folder;
    EXPECT_EQ(info.message, "stopped") << server.folder;
    EXPECT_EQ(info.url, std::nullopt) << server.folder;
    EXPECT_FALSE(server.app->inner.leader) << server.folder;
    EXPECT_EQ(server.app->inner.generation, 1u) << server.folder;
    EXPECT_FALSE(std::filesystem::exists(server.folder / ".orvane" / "dev-url")) << server.folder;
    EXPECT_EQ(*server.notified, 1) << server.folder;
  }
  // The entries stay; nothing of the exit goes to the activity log.
  EXPECT_EQ(state->server_count(), 3u);
  EXPECT_FALSE(std::filesystem::exists(data.data / "deeplink.log"));
}

TEST_F(ExitHook, AStoppedServerIsStoppedAgainWithoutAKill) {
  // A live group that the stopped server does not own must survive.
  auto bystander = process::spawn({.argv = {"/bin/sh", "-c", "sleep 300"}});
  ASSERT_TRUE(bystander) << bystander.error();
  auto state = headless.app.state<devserver::DevState>();
  Server server = make_server(data.root / "p", std::nullopt, devserver::DevStatus::stopped);
  state->find_or_make(server.folder, [&] { return server.app; });

  on_run_event(headless.app, RunEvent::exit);
  on_run_event(headless.app, RunEvent::exit);

  auto still = bystander->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "a process was killed";
  EXPECT_EQ(server.app->info().message, "stopped");
  EXPECT_EQ(server.app->inner.generation, 2u);
  EXPECT_EQ(*server.notified, 2);
  EXPECT_FALSE(std::filesystem::exists(server.folder / ".orvane" / "dev-url"));
}

TEST_F(ExitHook, UpdateHeldAtQuitIsInstalledOnce) {
  struct Case {
    const char* name;
    Status install_answer;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"installed", Status{}, "update installed 0.3.1 at quit"},
      {"install fails", fail("signature mismatch"), "update install at quit failed: signature mismatch"},
  };
  for (const Case& c : cases) {
    test_support::TempEnvironment case_data;
    test_support::HeadlessApp app = test_support::headless_app();
    app.platform->set_install_answer(c.install_answer);
    auto state = app.app.state<update::UpdateState>();
    state->hold(update::ReadyUpdate{held_update("0.3.1"), std::string("PK\0\x01", 4)});

    // Nothing is installed while the loop runs on after the request (the
    // window would be held for every file written through to disk): once
    // it has ended, before the program does.
    on_run_event(app.app, RunEvent::exit_requested);
    EXPECT_TRUE(app.platform->installs().empty()) << c.name;
    EXPECT_TRUE(state->held_version()) << c.name;
    on_run_event(app.app, RunEvent::exit);

    auto installs = app.platform->installs();
    ASSERT_EQ(installs.size(), 1u) << c.name;
    EXPECT_EQ(installs[0].first.version, "0.3.1") << c.name;
    EXPECT_EQ(installs[0].second, std::string("PK\0\x01", 4)) << c.name;
    EXPECT_FALSE(state->held_version()) << c.name << ": the update must be dropped";
    std::string log = read_whole((case_data.data / "deeplink.log"));
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_EQ(log.substr(log.find(' ') + 1), std::string(c.line) + "\n") << c.name;

    // A second quit finds nothing and does nothing.
    on_run_event(app.app, RunEvent::exit_requested);
    on_run_event(app.app, RunEvent::exit);
    EXPECT_EQ(app.platform->installs().size(), 1u) << c.name;
    EXPECT_EQ(read_whole((case_data.data / "deeplink.log")), log) << c.name;
  }
}

// The program's end stops every team loop (a pass during the end would
// start a fresh helper or an order) and waits for each to end, which
// releases a lease it held.
TEST_F(ExitHook, ExitStopsEveryTeamLoopAndWaitsForItsEnd) {
  auto registry = headless.app.state<team::TeamRegistry>();
  ASSERT_TRUE(registry);
  std::vector<std::shared_ptr<team::Shared>> loops;
  std::vector<std::thread> runs;
  start_team_loops(*registry, loops, runs);

  on_run_event(headless.app, RunEvent::exit);

  for (const auto& shared : loops) EXPECT_TRUE(shared->stop.load()) << "a team loop was not asked to stop";
  EXPECT_TRUE(registry->empty()) << "the end did not wait for its team loops";
  for (std::thread& run : runs) run.join();
}

// With an update held, the team loops are asked to stop before it is
// installed: while it writes, a leader could take an order, and a loop
// ended only after it would have the end's wait alone to release its lease.
TEST_F(ExitHook, TeamLoopsAreAskedToStopBeforeAHeldUpdateIsInstalled) {
  auto registry = headless.app.state<team::TeamRegistry>();
  ASSERT_TRUE(registry);
  std::vector<std::shared_ptr<team::Shared>> loops;
  std::vector<std::thread> runs;
  start_team_loops(*registry, loops, runs);
  // The install, as a slow one, lasts until the loops have ended (or 20 s).
  std::vector<bool> asked_at_install;
  bool ended_during_install = false;
  headless.platform->on_install([&] {
    for (const auto& shared : loops) asked_at_install.push_back(shared->stop.load());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!registry->empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended_during_install = registry->empty();
  });
  headless.app.state<update::UpdateState>()->hold(update::ReadyUpdate{held_update("0.4.0"), "PK"});

  on_run_event(headless.app, RunEvent::exit_requested);
  on_run_event(headless.app, RunEvent::exit);

  ASSERT_EQ(headless.platform->installs().size(), 1u);
  EXPECT_EQ(asked_at_install, std::vector<bool>(loops.size(), true)) << "a team loop was asked to stop after the install";
  EXPECT_TRUE(ended_during_install);
  EXPECT_TRUE(registry->empty());
  for (std::thread& run : runs) run.join();
}

TEST_F(ExitHook, NothingHeldNothingRegisteredOtherEvents) {
  // No update held: no install, no line.
  on_run_event(headless.app, RunEvent::exit_requested);
  on_run_event(headless.app, RunEvent::exit);
  EXPECT_TRUE(headless.platform->installs().empty());
  EXPECT_FALSE(std::filesystem::exists(data.data / "deeplink.log"));

  // The ready event changes nothing: the update stays held, the server runs.
  auto update_state = headless.app.state<update::UpdateState>();
  update_state->hold(update::ReadyUpdate{held_update("9.9.9"), "x"});
  Server server = make_server(data.root / "r", std::nullopt, devserver::DevStatus::running);
  headless.app.state<devserver::DevState>()->find_or_make(server.folder, [&] { return server.app; });
  on_run_event(headless.app, RunEvent::ready);
  EXPECT_TRUE(update_state->held_version());
  EXPECT_EQ(server.app->info().status, devserver::DevStatus::running);
  EXPECT_TRUE(std::filesystem::exists(server.folder / ".orvane" / "dev-url"));

  // Without the state objects both events do nothing.
  test_support::HeadlessApp bare = test_support::headless_app(nullptr);
  on_run_event(bare.app, RunEvent::exit_requested);
  on_run_event(bare.app, RunEvent::exit);
  EXPECT_TRUE(bare.platform->installs().empty());
}

}  // namespace
}  // namespace orvane::run
