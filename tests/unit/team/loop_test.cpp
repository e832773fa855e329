// The team loop against the test class server: leader and follower passes
// on real folders and a real team repository, lease handling, error
// counting, deploy waiters and the waits. The agent is a scripted runner.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devices.h"
#include "support/classroom.h"
#include "support/environment.h"
#include "support/files.h"
#include "gitsync/confined.h"
#include "gitsync/gitsync.h"
#include "team/loop.h"
#include "util/process.h"

namespace orvane::team {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The agent as the tests script it: a run is a function of its job (it may
// feed the recorder and write the folder); the board call answers `board`.
struct ScriptedRunner final : OrderRunner {
  // The answer of is_busy(), set by the tests to stand for the student's own agent at work. A
  // scripted run does not set it.
  std::atomic<bool> busy{false};
  // Guards `cancelled` and `runs`: a run goes on beside the passes, so run() and cancel() can be
  // called from different threads.
  std::mutex mutex;
  std::vector<std::uint32_t> cancelled;
  std::vector<std::uint32_t> runs;
  std::function<agent::OrderEnd(const OrderJob&)> script = [](const OrderJob&) {
    return agent::OrderEnd{agent::OrderEnd::Kind::done, "완료했어요."};
  };
  std::optional<json> next_board;
  // Counts the questions even when `next_board` is empty, so a test can tell "not asked" from
  // "asked, no answer".
  std::atomic<int> boards_asked{0};

  bool is_busy(const std::string&) const override { return busy.load(); }
  void cancel(std::uint32_t run_id) override {
    std::lock_guard lock(mutex);
    cancelled.push_back(run_id);
  }
  agent::OrderEnd run(const OrderJob& job) override {
    {
      std::lock_guard lock(mutex);
      runs.push_back(job.request);
    }
    // The script runs after the lock is released. Some scripts wait until the test lets them go,
    // and cancel(), which needs the same mutex, must get through meanwhile.
    return script(job);
  }
  std::optional<json> board(const std::optional<json>&, const Order&, const std::string&) override {
    boards_asked += 1;
    return next_board;
  }
};

using Loop = TeamLoop;
using team_test::git;

// One member's device without a process of its own: a client, a scripted runner, the shared flags
// and a loop driven by hand through pass(). The loop's callback holds `this`, so a Device must
// stay where it was made; its mutex already rules out copying and moving.
class Device {
 public:
  Device(const test_support::Classroom& classroom, const fs::path& folder, const std::string& sid,
         LoopTimings timings = {}, std::string base = {})
      : folder(folder) {
    fs::create_directories(folder);
    // An explicit base replaces the class server's origin, for tests of a server that cannot be
    // reached. The sid in the cookie decides which member the server sees.
    auto made = HttpApi::make(base.empty() ? classroom.origin() : base, [sid] { return "sid=" + sid; });
    EXPECT_TRUE(made) << made.error();
    api = *made;
    shared = std::make_shared<Shared>("a1", folder, "system");
    // The device id is derived from the sid alone. Two Device objects with the same sid are
    // therefore one and the same device to the server, which the test of a stranded order relies
    // on.
    loop = std::make_unique<Loop>(api, runner, TeamIds{"p1", "a1", "device-" + sid}, shared, timings,
                                  [this](const TeamState& state) {
                                    std::lock_guard lock(mutex);
                                    published.push_back(state);
                                  });
  }

  // One pass, then the deploy answers and the publish, as run() does.
  void pass() {
    // No wait follows the pass, so a test decides itself when the next one comes and can look at
    // the state in between.
    loop->tick();
    loop->answer_deploy_waiters();
    loop->publish();
  }

  const TeamState& state() const { return loop->state(); }
  // The sync status of each published state, oldest first, read under the lock the callback takes.
  std::vector<std::string> published_sync() {
    std::lock_guard lock(mutex);
    std::vector<std::string> statuses;
    for (const auto& state : published) statuses.push_back(state.sync.status);
    return statuses;
  }

  fs::path folder;
  std::shared_ptr<HttpApi> api;
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::shared_ptr<Shared> shared;
  std::unique_ptr<Loop> loop;
  std::mutex mutex;
  std::vector<TeamState> published;
};

// The environment comes before the server, whose folder lies inside it, so the server is gone
// before the folder is removed.
struct TeamFixture : ::testing::Test {
  test_support::TempEnvironment env{{"workspace/p1"}};
  test_support::Classroom classroom{env.root / "server"};
  // The team repository on the server's side. Tests ask it directly with git, to see what really
  // was pushed instead of what a device reports.
  fs::path bare() const { return env.root / "server" / "classroom-root" / "git" / "p1-a1.git"; }
  // Changes how the test class server behaves from now on, for example its lease time. It returns
  // void because ASSERT_TRUE can only be used in such a function.
  void control(const json& settings) const {
    auto done = http::send(http::json_request("POST", classroom.url("/__test/team"), settings));
    ASSERT_TRUE(done && done->ok());
  }
  void write(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next pass looks at the folder.
    std::ofstream(file) << text;
  }
};

TEST_F(TeamFixture, FirstDeviceLeadsAndSeedsTheTeamRepositorySecondFollows) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  write(alice.folder / "index.html", "<h1>hi</h1>");
  alice.pass();
  EXPECT_EQ(alice.state().mode, "team");
  EXPECT_EQ(alice.state().role, "leader");
  EXPECT_EQ(alice.state().sync.status, "synced") << alice.state().sync.message.value_or("");
  auto team_head = git(bare(), {"rev-parse", "main"});
  EXPECT_EQ(git(bare(), {"log", "-1", "--format=%s", "main"}), "Initial commit");
  ASSERT_TRUE(alice.state().sync.head);
  // The published head is the first seven digits of the commit id, while folder_head() below gives
  // the whole id.
  EXPECT_EQ(*alice.state().sync.head, team_head.substr(0, 7));
  ASSERT_TRUE(alice.state().holder);
  EXPECT_EQ(alice.state().holder->user_id, "alice");

  Device bob(classroom, env.workspace / "p1" / "bob", "bob");
  bob.pass();
  EXPECT_EQ(bob.state().role, "follower");
  EXPECT_EQ(bob.state().holder->user_id, "alice");
  EXPECT_EQ(bob.state().sync.status, "synced") << bob.state().sync.message.value_or("");
  EXPECT_EQ(bob.state().sync.head, team_head.substr(0, 7));
  EXPECT_EQ(gitsync::folder_head(bob.folder), team_head);
  EXPECT_EQ(test_support::read_whole(bob.folder / "index.html"), "<h1>hi</h1>");
  EXPECT_EQ(test_support::read_whole(bob.folder / ".git" / "orvane-role"), "follower");

  // In step: no repository job, nothing changes.
  bob.pass();
  EXPECT_EQ(bob.state().sync.status, "synced");

  // A follower's takeover is recorded pending; with force it leads.
  bob.shared->takeover.store(true);
  // Without force the request is only recorded. Alice still holds the lease, and each side learns
  // of the pending takeover when its next pass reads the state.
  bob.pass();
  EXPECT_EQ(bob.state().role, "follower");
  alice.pass();
  EXPECT_EQ(alice.state().takeover_pending, "bob");
  bob.pass();
  EXPECT_EQ(bob.state().takeover_pending, "bob");
  EXPECT_FALSE(bob.state().error) << bob.state().error.value_or("");
  bob.shared->takeover.store(true);
  bob.shared->force.store(true);
  bob.pass();
  EXPECT_EQ(bob.state().role, "leader");
  // Alice is not told that she lost the lease; her own next pass finds out and makes her a
  // follower.
  alice.pass();
  EXPECT_EQ(alice.state().role, "follower");
  EXPECT_FALSE(alice.loop->is_leader());
}

// The server drops the request, so after the pass nothing is pending and Bob still follows. That
// is the case for the refusal text. The flag is cleared with it, so one press asks once.
TEST_F(TeamFixture, AnIgnoredTakeoverShowsTheText) {
  control({{"takeover", "ignore"}});
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  alice.pass();
  Device bob(classroom, env.workspace / "p1" / "bob", "bob");
  bob.shared->takeover.store(true);
  bob.pass();
  EXPECT_EQ(bob.state().error, std::string(kTakeoverFailed));
  EXPECT_FALSE(bob.shared->takeover.load());
}

TEST_F(TeamFixture, APoliteTakeoverShowsItsWaitWithoutTheRefusalText) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  alice.pass();
  Device bob(classroom, env.workspace / "p1" / "bob", "bob");
  bob.pass();
  ASSERT_EQ(bob.state().role, "follower");
  // The pass that asks records the takeover; the state it read before that
  // has no pending takeover yet.
  bob.shared->takeover.store(true);
  bob.pass();
  EXPECT_EQ(bob.state().role, "follower");
  // The streamed text is evaluated only when the check fails, so an empty optional is not
  // dereferenced here.
  EXPECT_FALSE(bob.state().error) << *bob.state().error;
  bob.pass();
  EXPECT_EQ(bob.state().takeover_pending, "bob");
  EXPECT_FALSE(bob.state().error) << *bob.state().error;
}

TEST_F(TeamFixture, AFollowerWithABusyAgentKeepsItsFilesWhileTheTeamMoves) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  write(alice.folder / "a.txt", "one");
  alice.pass();
  Device bob(classroom, env.workspace / "p1" / "bob", "bob");
  bob.pass();
  ASSERT_EQ(test_support::read_whole(bob.folder / "a.txt"), "one");

  // The team's main moves while bob's own agent writes his folder.
  write(alice.folder / "a.txt", "two");
  alice.shared->add_deploy_waiter();  // commits at once
  alice.pass();
  // From here Bob's folder must not be touched, though the team's main has moved to "two": an
  // update now could mix with what his agent is writing.
  bob.runner->busy.store(true);
  write(bob.folder / "agent.txt", "being written");
  auto deploy = bob.shared->add_deploy_waiter();
  bob.pass();
  EXPECT_EQ(test_support::read_whole(bob.folder / "a.txt"), "one");
  EXPECT_EQ(test_support::read_whole(bob.folder / "agent.txt"), "being written");
  // A wait of 0 ms only asks whether the answer is there. It must not be, since the folder does
  // not yet hold the team's commit.
  EXPECT_EQ(deploy.wait_for(0ms), std::future_status::timeout) << "a deploy waiter waits";

  bob.runner->busy.store(false);
  bob.pass();
  EXPECT_EQ(test_support::read_whole(bob.folder / "a.txt"), "two");
  ASSERT_EQ(deploy.wait_for(0ms), std::future_status::ready);
  EXPECT_EQ(deploy.get(), DeployAnswer(gitsync::folder_head(bob.folder)));
  // Bob had agent.txt, which the team's commit lacks, so the pass that brought his folder into
  // step also recorded a backup.
  EXPECT_NE(bob.state().sync.backup_at, std::nullopt);
}

// Passes of a team where nothing changes start no repository helper on the
// follower, and one (its own step) per pass on the leader; a deploy waiter is
// answered from the pass's own step.
TEST_F(TeamFixture, IdlePassesAskTheRepositoryNothingMore) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  write(alice.folder / "index.html", "<h1>hi</h1>");
  alice.pass();
  Device bob(classroom, env.workspace / "p1" / "bob", "bob");
  bob.pass();
  ASSERT_EQ(bob.state().sync.status, "synced") << bob.state().sync.message.value_or("");
  // One more pass on each side lets both settle before the counting starts.
  alice.pass();
  bob.pass();
  const auto team_head = git(bare(), {"rev-parse", "main"});

  struct Case {
    std::string name;
    // A reference, as a Device cannot be copied; both devices serve two cases.
    Device& device;
    bool waiter;
    std::uint64_t most_starts;  // over kPasses
  };
  constexpr std::uint64_t kPasses = 4;
  Case cases[] = {
      // Each folder's helper lives on from the passes above: no pass starts another.
      {"an idle follower", bob, false, 0},
      {"an idle leader", alice, false, 0},
      {"a follower with a deploy waiter", bob, true, 0},
      {"a leader with a deploy waiter", alice, true, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter only grows and is not kept per device, so each case looks at the difference over
    // its own passes.
    const std::uint64_t before = gitsync::confined::helper_starts();
    for (std::uint64_t i = 0; i < kPasses; ++i) {
      std::future<DeployAnswer> answer;
      // The waiter is added before the pass, and the same pass must answer it. Asking only for the
      // commit must not cost another helper.
      if (c.waiter) answer = c.device.shared->add_deploy_waiter();
      c.device.pass();
      EXPECT_EQ(c.device.state().sync.status, "synced") << c.device.state().sync.message.value_or("");
      if (!c.waiter) continue;
      ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
      const DeployAnswer got = answer.get();
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, team_head);
    }
    EXPECT_LE(gitsync::confined::helper_starts() - before, c.most_starts);
  }
}

TEST_F(TeamFixture, DeployWaitersGetTheFolderCommitNoneInSoloAndWaitAfterAFailedPass) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice", LoopTimings{50ms, 50ms, 50ms, 700ms});
  write(alice.folder / "a.txt", "one");
  auto first = alice.shared->add_deploy_waiter();
  // run() keeps the test's thread until it is told to stop, so a second thread waits for the
  // answer and then stops it. The limit of 20 seconds ends the test even if no answer comes.
  std::thread stopper([&] {
    first.wait_for(20s);
    // The flag is set before wake(), so a loop roused from its wait finds it and does not begin
    // another wait.
    alice.shared->stop.store(true);
    alice.shared->wake();
  });
  alice.loop->run();
  stopper.join();
  // The answer is taken only after the join, because the other thread uses the same future until
  // then.
  auto answer = first.get();
  // There are two layers: the result says whether the deploy may go on, and the optional inside
  // holds the folder's commit, or nothing when working solo.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, gitsync::folder_head(alice.folder));
  ASSERT_TRUE(*answer);
  EXPECT_EQ(answer->value().size(), 40u);
  // The stop released the lease and published no role.
  EXPECT_FALSE(alice.state().role);
  auto release = classroom.log_of("/api/desktop/build/lease").back();
  EXPECT_EQ(release["body"]["release"], true);

  // A failed pass: the waiter stays.
  classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"status", 500}, {"body", ""}}})}});
  Device bob(classroom, env.workspace / "p1" / "bob", "bob");
  auto waiting = bob.shared->add_deploy_waiter();
  bob.shared->stop.store(false);
  bob.pass();
  EXPECT_EQ(bob.state().error, "HTTP 500");
  // The waiter is neither answered nor dropped by the failed pass; the same future gets its answer
  // in the solo part below.
  EXPECT_EQ(bob.shared->deploy_waiters(), 1u);

  // Solo: answered at once with no commit.
  classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"status", 403}, {"json", json::object()}}})}});
  std::thread stop_bob([&] {
    waiting.wait_for(20s);
    bob.shared->stop.store(true);
    bob.shared->wake();
  });
  bob.loop->run();
  stop_bob.join();
  auto solo = waiting.get();
  ASSERT_TRUE(solo);
  EXPECT_FALSE(*solo);
}

TEST_F(TeamFixture, RefusalsAndRepeatedFailures) {
  classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"status", 403}, {"json", {{"error", "x"}}}}})}});
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  alice.pass();
  EXPECT_EQ(alice.state().mode, "solo");
  EXPECT_FALSE(alice.state().role);
  EXPECT_EQ(alice.state().error, "이 프로젝트에서 속한 팀이 없어요");
  EXPECT_EQ(alice.loop->next_wait(), LoopTimings{}.idle);
  // A refusal is a clear answer, not a failure of the connection: it leads to solo mode at once
  // and does not add to the error count.
  EXPECT_EQ(alice.loop->errors(), 0u);

  // A later good read sets team mode and clears the error.
  classroom.load_script(json::object());
  alice.pass();
  EXPECT_EQ(alice.state().mode, "team");
  EXPECT_FALSE(alice.state().error);

  struct Case {
    int status;
    const char* text;
  };
  for (const Case c : {Case{401, "홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요"}, Case{404, "팀 작업 공간이 없는 활동이에요"}}) {
    classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"status", c.status}, {"json", json::object()}}})}});
    // A new device for each status, so no mode or error is left over from the case before.
    Device device(classroom, env.workspace / "p1" / "x", "x");
    device.pass();
    EXPECT_EQ(device.state().error, c.text) << c.status;
    EXPECT_EQ(device.state().mode, "solo") << c.status;
  }
}

TEST_F(TeamFixture, ThreeTransportFailuresWithoutATeamGoSolo) {
  // The transport's own text says how long the connect took, which differs
  // from pass to pass.
  const auto error = [](const Device& device) {
    // Only the measured time is replaced, so "after 3 ms" and "after 12 ms" compare equal while
    // any other difference still shows.
    static const std::regex elapsed("after [0-9]+ ms");
    return std::regex_replace(device.state().error.value_or("(none)"), elapsed, "after N ms");
  };
  Device device(classroom, env.workspace / "p1" / "x", "x", {}, "http://127.0.0.1:1");
  device.pass();
  ASSERT_TRUE(device.state().error);
  const auto raw = error(device);
  // The first two failures show the transport's text alone and leave the mode at "connecting". The
  // third puts the explanation in front and goes solo.
  EXPECT_FALSE(raw.starts_with("서버에"));
  device.pass();
  EXPECT_EQ(error(device), raw);
  EXPECT_EQ(device.state().mode, "connecting");
  device.pass();
  EXPECT_EQ(device.state().mode, "solo");
  EXPECT_EQ(error(device), "서버에 연결하지 못했어요: " + raw);
  EXPECT_EQ(device.loop->next_wait(), LoopTimings{}.idle);
}

TEST_F(TeamFixture, ThirdFailureWithATeamKeepsTheModeAndRetries) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  alice.pass();
  ASSERT_TRUE(alice.loop->is_leader());
  // The one scripted reply serves all three passes below. Only an empty script, as other tests
  // load it, gives the server its own answers back.
  classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"status", 502}, {"body", "<html>"}}})}});
  alice.pass();
  EXPECT_TRUE(alice.loop->is_leader()) << "the lease still runs";
  alice.pass();
  alice.pass();
  // With a team already known, the third failure changes only the text, which now says that it
  // keeps trying. Without one, as in the test before, the same count leads to solo mode.
  EXPECT_EQ(alice.state().mode, "team");
  EXPECT_EQ(alice.state().error, "서버에 연결하지 못했어요. 다시 시도하고 있어요: HTTP 502");
}

TEST_F(TeamFixture, TtlZeroHoldsTheLeaseForEightTenthsOfASecond) {
  control({{"ttl", 0}});
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  auto before = std::chrono::steady_clock::now();
  alice.pass();
  auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(alice.loop->lease_until());
  auto until = *alice.loop->lease_until();
  // The lease was counted from some moment between `before` and `after`. Its end is thus at least
  // 800 ms after the first and at most 800 ms after the second; the 801 below leaves one
  // millisecond for rounding.
  EXPECT_GE(until - before, 800ms);
  // The pass's repository step may renew; the last lease answer counts.
  EXPECT_LE(until - after, 801ms);
  // Once that time passed, a failure makes it follower.
  std::this_thread::sleep_for(900ms);
  classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"status", 500}, {"body", ""}}})}});
  // The failed read alone would not cost Alice the role. It does here because the lease time she
  // last knew of has run out, so another device may lead by now.
  alice.pass();
  EXPECT_FALSE(alice.loop->is_leader());
  EXPECT_EQ(alice.state().role, "follower");
}

// A signed 64-bit count of nanoseconds ends near 9.2 * 10^9 seconds, about 292 years. Each of
// these times is beyond that, so adding it to the clock unbounded could wrap and make the lease
// look long over.
TEST_F(TeamFixture, AVeryLongTimeToLiveKeepsTheLeaseThroughAFailure) {
  struct Case {
    const char* name;
    // Kept as JSON because the values go to the server as they are, and the largest does not fit a
    // signed 64-bit number.
    json ttl;
  };
  const Case cases[] = {
      {"10^11 seconds", 100'000'000'000ull},
      {"10^15 seconds", 1'000'000'000'000'000ull},
      {"the largest unsigned 64-bit number", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    control({{"ttl", c.ttl}});
    Device alice(classroom, env.workspace / "p1" / "alice", "alice");
    alice.pass();
    ASSERT_TRUE(alice.loop->is_leader()) << c.name;
    ASSERT_TRUE(alice.loop->lease_until()) << c.name;
    // The exact bound is left open; 20 years is far more than a run needs and shows that nothing
    // wrapped into the past.
    EXPECT_GT(*alice.loop->lease_until() - std::chrono::steady_clock::now(), std::chrono::hours(24 * 365 * 20))
        << c.name;
    classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"status", 500}, {"body", ""}}})}});
    alice.pass();
    EXPECT_TRUE(alice.loop->is_leader()) << c.name;
    EXPECT_EQ(alice.state().role, "leader") << c.name;
    // The next case starts from a free lease.
    classroom.load_script(json::object());
    (void)alice.api->lease(TeamIds{"p1", "a1", "device-alice"}, true, false, false);
  }
}

TEST_F(TeamFixture, ARepositoryOnAnotherOriginIsNeverHandedToGit) {
  // The second form begins with a slash like a path on the server, but two slashes name a host, so
  // it leads elsewhere just as the first does.
  for (const char* path : {"http://elsewhere.example/p1-a1.git", "//elsewhere.example/x.git"}) {
    json state = {{"me", {{"userId", "alice"}}}, {"team", {{"id", "t"}}}, {"repo", {{"path", path}}}};
    classroom.load_script({{"GET /api/desktop/build/state", json::array({{{"json", state}}})}});
    // Alice comes first and gets the free lease, so Bob is checked as a follower: both ways of
    // using the repository must refuse the address.
    for (const char* sid : {"alice", "bob"}) {
      Device device(classroom, env.workspace / "p1" / sid, sid);
      device.pass();
      EXPECT_EQ(device.state().sync.status, "error") << sid;
      EXPECT_EQ(device.state().sync.message, std::string("팀 저장소 주소를 쓸 수 없어요: ") + path) << sid;
      // No .git folder shows that the refusal came before any repository work, not from a failed
      // fetch.
      EXPECT_FALSE(fs::exists(device.folder / ".git")) << sid;
    }
    classroom.load_script(json::object());
  }
}

TEST_F(TeamFixture, WaitsBetweenPasses) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  alice.pass();
  EXPECT_EQ(alice.loop->next_wait(), 2000ms);
  // Sent through the client directly, so the order is open on the server before the loop has seen
  // it.
  auto order = alice.api->send("/api/desktop/build/orders", {},
                               json{{"projectId", "p1"}, {"activityId", "a1"}, {"text", "t"}, {"mode", "build"}},
                               read_order);
  ASSERT_TRUE(order) << order.error().text();
  alice.runner->busy.store(true);  // the leader pass does nothing
  alice.pass();
  // An open order shortens the wait from 2000 ms to 900 ms. The busy agent keeps it open, since an
  // idle leader would have claimed it in that pass.
  EXPECT_EQ(alice.loop->next_wait(), 900ms);
}

TEST_F(TeamFixture, KeepAliveShowsSyncingOnceAndRenewsALeadersLease) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice", LoopTimings{2000ms, 15000ms, 100ms, 50ms});
  alice.pass();
  ASSERT_TRUE(alice.loop->is_leader());
  auto leases_before = classroom.log_of("/api/desktop/build/lease").size();
  {
    // What the first pass published is dropped, so the statuses counted below belong to the slow
    // job alone.
    std::lock_guard lock(alice.mutex);
    alice.published.clear();
  }
  // The job sleeps for 600 ms, long enough for the "syncing" state and for several renewals.
  // keep_alive() waits for it and meanwhile keeps the lease from running out.
  auto slow = alice.loop->git([] {
    std::this_thread::sleep_for(600ms);
    return Result<gitsync::Saved>(gitsync::Saved{});
  });
  auto saved = alice.loop->keep_alive(std::move(slow));
  ASSERT_TRUE(saved);
  auto statuses = alice.published_sync();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "syncing"), 1);
  auto renewals = classroom.log_of("/api/desktop/build/lease").size() - leases_before;
  // With a timing of 100 ms there is room for about six renewals in 600 ms. The lower bound of 2
  // allows for a slow computer, the upper one catches a loop that renews without pause.
  EXPECT_GE(renewals, 2u);
  EXPECT_LE(renewals, 7u);

  // A job shorter than the delay never shows "syncing".
  Device quick(classroom, env.workspace / "p1" / "quick", "quick", LoopTimings{2000ms, 15000ms, 5000ms, 700ms});
  auto fast = quick.loop->git([] { return Result<gitsync::Saved>(gitsync::Saved{}); });
  ASSERT_TRUE(quick.loop->keep_alive(std::move(fast)));
  // Nothing at all is published for the quick job, so the page does not flicker on short
  // repository steps.
  EXPECT_TRUE(quick.published_sync().empty());

  // A failed job is the answer.
  auto failing = quick.loop->git([] { return Result<gitsync::Saved>(fail(std::string("push: refused (x)"))); });
  auto failed = quick.loop->keep_alive(std::move(failing));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "push: refused (x)");
}

TEST_F(TeamFixture, HandChangesOnTheLeaderAreCommittedOnTheThirdUnchangedPass) {
  Device alice(classroom, env.workspace / "p1" / "alice", "alice");
  write(alice.folder / "a.txt", "one");
  alice.pass();
  auto seeded = git(bare(), {"rev-parse", "main"});
  write(alice.folder / "a.txt", "hand edit");
  alice.pass();
  ASSERT_TRUE(alice.loop->pending_save());
  // The second value counts the passes that found the same unsaved change: 1, then 2. The third
  // one commits and clears the entry, so a file still being edited is not pushed halfway.
  EXPECT_EQ(alice.loop->pending_save()->second, 1u);
  alice.pass();
  EXPECT_EQ(alice.loop->pending_save()->second, 2u);
  EXPECT_EQ(git(bare(), {"rev-parse", "main"}), seeded);
  alice.pass();
  EXPECT_NE(git(bare(), {"rev-parse", "main"}), seeded);
  EXPECT_FALSE(alice.loop->pending_save());
}

// ---- Orders ---------------------------------------------------------------------

// Places an order as `device`'s member.
Order place(Device& device, const std::string& text, const std::string& mode = "build",
            std::optional<std::string> revert_of = std::nullopt) {
  json body = {{"projectId", "p1"}, {"activityId", "a1"}};
  // An order to undo names only the order it undoes; text and mode are left out of the body.
  if (revert_of) {
    body["revertOf"] = *revert_of;
  } else {
    body["text"] = text;
    body["mode"] = mode;
  }
  // A device that has made no pass yet, as Bob in many tests, has not refreshed its client, so its
  // cookie is read here before sending.
  device.api->refresh();
  auto order = device.api->send("/api/desktop/build/orders", {}, body, read_order);
  EXPECT_TRUE(order) << order.error().text();
  return order ? *order : Order{};
}

// Passes until `done` holds (at most 30 s).
template <typename F>
bool pass_until(Device& device, F done) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // A run goes on beside the loop, and its end is noticed only by a later pass, so the passes
    // must go on. At least one is made before `done` is asked.
    device.pass();
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The pointer leads into the state's own list. It holds only until the loop replaces that list, so
// look the order up again after a pass.
const Order* find_order(const TeamState& state, const std::string& id) {
  for (const auto& order : state.orders) {
    if (order.id == id) return &order;
  }
  return nullptr;
}

bool finished(Device& device, const std::string& id) {
  const Order* order = find_order(device.state(), id);
  // The order's status alone is not enough: the loop must also have let go of the run, or a test
  // could go on while the device still counts as working.
  return order && (order->status == "done" || order->status == "failed") && !device.state().running_order_id;
}

// Gives the messages only. A listing that fails looks like a folder without backups, so compare
// with an expected message where one must exist.
std::vector<std::string> backups(const fs::path& folder) {
  auto listed = gitsync::list_backups(folder);
  std::vector<std::string> messages;
  if (listed) {
    for (const auto& backup : *listed) messages.push_back(backup.message);
  }
  return messages;
}

// Alice makes her first pass here, so each test starts with her as the leader of a seeded
// repository. Bob has made no pass, and a test that needs him as a settled follower must call it.
// His display name ends up in the commit message.
struct OrderFixture : TeamFixture {
  Device alice{classroom, env.workspace / "p1" / "alice", "alice"};
  Device bob{classroom, env.workspace / "p1" / "bob", "bob"};
  OrderFixture() {
    control({{"names", {{"bob", "Bob"}}}});
    write(alice.folder / "index.html", "<h1>hi</h1>");
    alice.pass();
  }
};

TEST_F(OrderFixture, ADoneBuildOrderIsCommittedFinishedAndBoarded) {
  alice.runner->next_board = json{{"goals", json::array({"hello"})}, {"next", json::array()}};
  alice.runner->script = [](const OrderJob& job) {
    // The call id "c1" ties this event to the tool result further down. Without that result the
    // step would have no end, and the check that it is no longer running would fail.
    job.recorder->on_event({{"kind", "tool"}, {"callId", "c1"}, {"name", "write_file"}, {"args", "{}"}});
    std::ofstream(job.folder / "hello.txt") << "hello";
    job.recorder->on_event({{"kind", "tool-result"}, {"callId", "c1"}, {"ok", true}, {"output", "ok"}});
    job.recorder->on_event({{"kind", "text"}, {"text", "만들었어요."}});
    job.recorder->on_event({{"kind", "done"}});
    return agent::OrderEnd{agent::OrderEnd::Kind::done, "만들었어요."};
  };
  auto order = place(bob, "hello.txt 만들어 줘\n자세히");
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, order.id); }));
  const Order* done = find_order(alice.state(), order.id);
  EXPECT_EQ(done->status, "done");
  EXPECT_EQ(done->result, "만들었어요.");
  ASSERT_TRUE(done->commit_sha);
  EXPECT_EQ(*done->commit_sha, git(bare(), {"rev-parse", "main"}));
  // Only the first line of the order becomes the title; "자세히" from the second line is not in the
  // message. The member who asked stands in the last line.
  EXPECT_EQ(git(bare(), {"log", "-1", "--format=%B", "main"}), "hello.txt 만들어 줘\n\nRequested-by: Bob");
  ASSERT_FALSE(done->steps.empty());
  EXPECT_EQ(done->steps[0]["name"], "write_file");
  EXPECT_EQ(done->steps[0]["running"], false);
  ASSERT_EQ(alice.runner->runs.size(), 1u);
  EXPECT_GE(alice.runner->runs[0], 1073741824u);
  // The board may follow later than the order's end, so it gets a wait of its own.
  EXPECT_TRUE(pass_until(alice, [&] { return alice.state().board.has_value(); }));
  EXPECT_EQ(dump_json(*alice.state().board), R"({"goals":["hello"],"next":[]})");

  // The follower gets the file.
  ASSERT_TRUE(pass_until(bob, [&] { return fs::exists(bob.folder / "hello.txt"); }));
}

TEST_F(OrderFixture, AFailedRunIsPutAsideAndFinishedWithTheNote) {
  alice.runner->script = [](const OrderJob& job) {
    std::ofstream(job.folder / "half.txt") << "half";
    // One new file and one changed file: putting the work aside must remove the first and restore
    // the second.
    std::ofstream(job.folder / "index.html") << "changed";
    return agent::OrderEnd{agent::OrderEnd::Kind::failed, "model error"};
  };
  auto order = place(bob, "반쯤 만들기");
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, order.id); }));
  const Order* failed = find_order(alice.state(), order.id);
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->result, std::string("model error") + std::string(kBackupNote));
  EXPECT_FALSE(failed->commit_sha);
  EXPECT_FALSE(fs::exists(alice.folder / "half.txt"));
  EXPECT_EQ(test_support::read_whole(alice.folder / "index.html"), "<h1>hi</h1>");
  EXPECT_EQ(backups(alice.folder), std::vector<std::string>{"실패한 요청의 변경: 반쯤 만들기"});
  EXPECT_FALSE(alice.state().sync.backup_at) << "a discard never sets backupAt";
}

TEST_F(OrderFixture, ARunThatNeverStartedLeavesTheFolderAlone) {
  alice.runner->script = [](const OrderJob& job) {
    // A live run of the student writes here meanwhile.
    std::ofstream(job.folder / "live.txt") << "live";
    // Unlike `failed`, this end says that the agent wrote nothing itself. Whatever changed in the
    // folder belongs to somebody else and must not be put aside.
    return agent::OrderEnd{agent::OrderEnd::Kind::not_started, "AI가 아직 다른 작업 중이에요"};
  };
  auto order = place(bob, "busy");
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, order.id); }));
  const Order* failed = find_order(alice.state(), order.id);
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->result, "AI가 아직 다른 작업 중이에요");
  EXPECT_EQ(test_support::read_whole(alice.folder / "live.txt"), "live");
  EXPECT_TRUE(backups(alice.folder).empty());
}

TEST_F(OrderFixture, AStoppedRunAfterACancelIsCancelled) {
  // The script holds this flag by reference, so the run must be over before the test returns; the
  // wait for the finished order near the end sees to that.
  std::atomic<bool> release{false};
  alice.runner->script = [&](const OrderJob&) {
    while (!release.load()) std::this_thread::sleep_for(10ms);
    return agent::OrderEnd{agent::OrderEnd::Kind::stopped, ""};
  };
  auto order = place(bob, "오래 걸리는 일");
  ASSERT_TRUE(pass_until(alice, [&] { return alice.state().running_order_id == order.id; }));
  bob.api->refresh();
  auto cancelled = bob.api->cancel_order(TeamIds{"p1", "a1", "device-bob"}, order.id);
  ASSERT_TRUE(cancelled);
  // The order is already running, so the server keeps it and only marks it. The leader's pass then
  // passes the cancel on to the runner.
  EXPECT_FALSE(cancelled->deleted);
  ASSERT_TRUE(pass_until(alice, [&] { return !alice.runner->cancelled.empty(); }));
  // One more pass while the run still goes on, to show that the standing mark does not cancel it
  // again.
  alice.pass();
  EXPECT_EQ(alice.runner->cancelled.size(), 1u) << "each run is cancelled once";
  release.store(true);
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, order.id); }));
  // The run ended with an empty text, so the loop supplies this one.
  EXPECT_EQ(find_order(alice.state(), order.id)->result, "취소됨");
}

TEST_F(OrderFixture, AMessageToTheTeamIsFinishedWithoutARun) {
  // Mode "off" marks a message for the team: the leader finishes it with an empty result, and asks
  // the agent neither for a run nor for a board.
  auto order = place(bob, "점심 먹고 올게요", "off");
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, order.id); }));
  const Order* done = find_order(alice.state(), order.id);
  EXPECT_EQ(done->status, "done");
  EXPECT_EQ(done->result, "");
  EXPECT_FALSE(done->commit_sha);
  EXPECT_TRUE(alice.runner->runs.empty());
  EXPECT_EQ(alice.runner->boards_asked.load(), 0);
}

TEST_F(OrderFixture, RevertUndoesOnceThenHasNothingToUndo) {
  alice.runner->script = [](const OrderJob& job) {
    std::ofstream(job.folder / "hello.txt") << "hello";
    return agent::OrderEnd{agent::OrderEnd::Kind::done, "ok"};
  };
  auto order = place(bob, "hello");
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, order.id); }));
  auto before = git(bare(), {"rev-parse", "main"});

  auto revert = place(bob, "", "build", order.id);
  // The server itself looked up the commit of the named order, so the leader receives the commit
  // to undo along with the order.
  EXPECT_EQ(revert.revert_sha, find_order(alice.state(), order.id)->commit_sha);
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, revert.id); }));
  const Order* reverted = find_order(alice.state(), revert.id);
  EXPECT_EQ(reverted->status, "done");
  EXPECT_EQ(reverted->result, "되돌렸어요.");
  ASSERT_TRUE(reverted->commit_sha);
  EXPECT_EQ(*reverted->commit_sha, git(bare(), {"rev-parse", "main"}));
  // Undoing adds a commit on top and leaves the old one in the history, so followers can simply
  // move forward.
  EXPECT_NE(*reverted->commit_sha, before);
  EXPECT_FALSE(fs::exists(alice.folder / "hello.txt"));
  EXPECT_TRUE(alice.runner->runs.size() == 1u) << "a revert runs no agent";

  // The same order once more: its commit is still known, but its change is gone already, so this
  // fails with a text of its own. The unknown order below has no commit at all and gets a
  // different one.
  auto again = place(bob, "", "build", order.id);
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, again.id); }));
  EXPECT_EQ(find_order(alice.state(), again.id)->result, "되돌릴 것이 없어요 (이미 되돌려졌어요)");
  EXPECT_EQ(find_order(alice.state(), again.id)->status, "failed");

  auto nothing = place(bob, "", "build", "no-such-order");
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, nothing.id); }));
  EXPECT_EQ(find_order(alice.state(), nothing.id)->result, "되돌릴 커밋이 없어요");
}

TEST_F(OrderFixture, AStrandedOrderOfThisDeviceIsFailed) {
  // The run outlives the check below: its flag is shared, not borrowed.
  auto release = std::make_shared<std::atomic<bool>>(false);
  alice.runner->script = [release](const OrderJob&) {
    while (!release->load()) std::this_thread::sleep_for(10ms);
    return agent::OrderEnd{agent::OrderEnd::Kind::done, "late"};
  };
  auto order = place(bob, "stranded");
  ASSERT_TRUE(pass_until(alice, [&] { return alice.state().running_order_id == order.id; }));
  // The device's program ends and starts again: a fresh loop runs nothing.
  Device again(classroom, alice.folder, "alice");
  // The new object has the same folder and device id, so the server lists the order as running on
  // this very device while its loop has no run. Nobody else would ever finish it, so this loop
  // fails it.
  ASSERT_TRUE(pass_until(again, [&] { return finished(again, order.id); }));
  EXPECT_EQ(find_order(again.state(), order.id)->result, std::string(kStranded));
  // The first device's script still waits on the flag and would never return without this.
  release->store(true);
}

// A conflict on the claim means that another device leads by now. That is an ordinary change of
// role, so the page gets no error text.
TEST_F(OrderFixture, AClaimRefusedWithConflictMakesAFollowerWithoutError) {
  classroom.load_script({{"POST /api/desktop/build/orders/claim",
                          json::array({{{"status", 409}, {"json", {{"error", {{"message", "not leader"}}}}}}})}});
  place(bob, "something");
  alice.pass();
  EXPECT_EQ(alice.state().role, "follower");
  EXPECT_FALSE(alice.state().error);
}

TEST_F(OrderFixture, AFailedSaveFailsTheOrderAndKeepsTheWork) {
  // The team repository refuses every push from now on.
  auto hook = bare() / "hooks" / "pre-receive";
  std::ofstream(hook) << "#!/bin/sh\nexit 1\n";
  // Git runs a hook only if it is executable; without this line the pushes would go through.
  fs::permissions(hook, fs::perms::owner_all);
  alice.runner->script = [](const OrderJob& job) {
    std::ofstream(job.folder / "work.txt") << "work";
    return agent::OrderEnd{agent::OrderEnd::Kind::done, "done"};
  };
  auto order = place(bob, "저장 안 됨");
  ASSERT_TRUE(pass_until(alice, [&] { return finished(alice, order.id); }));
  const Order* failed = find_order(alice.state(), order.id);
  EXPECT_EQ(failed->status, "failed");
  EXPECT_FALSE(failed->commit_sha);
  // The run itself ended well, so the result must name the step that failed, here the push,
  // instead of the agent's "done".
  EXPECT_NE(failed->result.value_or("").find("push"), std::string::npos) << failed->result.value_or("");
}

TEST_F(OrderFixture, APlanOrderRunsOnItsAuthorsDeviceWithoutCommitOrBoard) {
  // Bob needs his folder in step with the team before he can run anything in it. Alice makes no
  // pass after the order is placed, so his own loop does the work.
  bob.pass();
  bob.runner->script = [](const OrderJob& job) {
    EXPECT_EQ(job.order.mode, "plan");
    std::ofstream(job.folder / "plan-note.txt") << "note";
    return agent::OrderEnd{agent::OrderEnd::Kind::done, "계획"};
  };
  auto order = place(bob, "계획 세워 줘", "plan");
  auto head = git(bare(), {"rev-parse", "main"});
  ASSERT_TRUE(pass_until(bob, [&] { return finished(bob, order.id); }));
  const Order* done = find_order(bob.state(), order.id);
  EXPECT_EQ(done->status, "done");
  EXPECT_EQ(done->result, "계획");
  EXPECT_FALSE(done->commit_sha);
  // The plan run left a file in Bob's folder, and still the team's main has not moved.
  EXPECT_EQ(git(bare(), {"rev-parse", "main"}), head);
  EXPECT_EQ(bob.runner->boards_asked.load(), 0);
  EXPECT_TRUE(alice.runner->runs.empty());
}

TEST(RunIds, OneCounterAcrossLoops) {
  // Adding 0 reads the shared counter without using up an id.
  auto first = NEXT_REQUEST.fetch_add(0);
  EXPECT_GE(first, 1073741824u);
}

// A title has at most 72 characters: the first line with content, trimmed. From 73 on, 71 are kept
// and the ellipsis is the last one.
TEST(LoopHelpers, OrderTitle) {
  std::string line72(72, 'x');
  std::string line73(73, 'y');
  struct Case {
    const char* name;
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {"blank lines", "  \n\t\n ", "Order"},
      {"empty", "", "Order"},
      {"first line with content", "\n  hello world  \r\nsecond", "hello world"},
      {"72 characters", line72, line72},
      {"73 characters", line73, std::string(71, 'y') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_title(c.text), c.title) << c.name;
  std::string korean;
  // Hangul takes three bytes a syllable, so a limit counted in bytes would cut after 24 of them,
  // not after 71.
  for (int i = 0; i < 80; ++i) korean += "가";
  auto title = order_title(korean);
  std::string expected;
  for (int i = 0; i < 71; ++i) expected += "가";
  EXPECT_EQ(title, expected + "…");
}

TEST(LoopHelpers, IsoNowForm) {
  auto now = iso_now();
  // Ten characters of date, the T, eight of time, the full stop, three digits of milliseconds and
  // the Z make 24.
  ASSERT_EQ(now.size(), 24u) << now;
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(LoopHelpers, TooLargeMessage) {
  EXPECT_FALSE(too_large_message({}));
  // Three names are shown and the rest is counted, so four files give "외 1개". No files give no
  // message at all.
  EXPECT_EQ(*too_large_message({"a", "b", "c", "d"}), "팀과 공유되지 않는 파일 (50 MB 초과): a, b, c 외 1개");
  EXPECT_EQ(*too_large_message({"a"}), "팀과 공유되지 않는 파일 (50 MB 초과): a");
}

TEST(LoopHelpers, TeamRemoteUrl) {
  auto base = url::parse("http://127.0.0.1:8000/desktop");
  ASSERT_TRUE(base);
  // A path is joined to the origin only, so the base's own /desktop is dropped. A different port
  // already makes another origin, and the empty text stands for "no usable address".
  EXPECT_EQ(team_remote_url(*base, RepoInfo{"/git/p-a.git", std::nullopt}), "http://127.0.0.1:8000/git/p-a.git");
  EXPECT_EQ(team_remote_url(*base, RepoInfo{"http://127.0.0.1:9000/git/p-a.git", std::nullopt}), "");
  EXPECT_EQ(team_remote_url(*base, std::nullopt), "");
}

}  // namespace
}  // namespace orvane::team
