// Team mode end to end: two devices, each an orvane-cmd process with its own
// data folder and workspace and its own class-site cookie, against the test
// class server and its team repository.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/classroom.h"
#include "support/environment.h"
#include "support/files.h"
#include "util/process.h"
#include "devices.h"

namespace orvane {
namespace {

using team_test::Device;
using team_test::git;
using team_test::kFollowerSynced;
using team_test::kLeaderSynced;
using team_test::TwoDevices;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(TwoDevices, TheFirstLeadsTheSecondFollowsAndTheStopReleases) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the leader starts and shares the folder.
  std::ofstream(alice.folder() / "index.html") << "<h1>team</h1>";
  // Alice leads and stays up while Bob joins.
  auto leader = start_leader();
  // The head is read before Bob joins, so the later comparisons show that he received Alice's
  // commit and added none of his own to main.
  auto team_head = git(bare(), {"rev-parse", "main"});
  EXPECT_EQ(git(bare(), {"log", "-1", "--format=%s", "main"}), "Initial commit");

  // A call prints its result and a wait-event prints the matching payload, which makes two lines
  // here. The wait also keeps Bob's process alive until he has synced as a follower, or until 60
  // seconds pass.
  auto lines = bob.run({"call", "team_start", bob.start_json(), "wait-event", "team-state", kFollowerSynced,
                        "--timeout", "60"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "null");
  auto state = parse_json(lines[1]);
  ASSERT_TRUE(state) << lines[1];
  EXPECT_EQ((*state)["role"], "follower");
  EXPECT_EQ((*state)["holder"]["userId"], "alice");
  // The state carries the commit shortened to seven characters, while Bob's own main is compared
  // with the full hash on the next line.
  EXPECT_EQ((*state)["sync"]["head"], team_head.substr(0, 7));
  EXPECT_EQ(git(bob.folder(), {"rev-parse", "main"}), team_head);
  // The role is also written inside .git, where it stays out of the shared work tree.
  EXPECT_EQ(test_support::read_whole(bob.folder() / ".git" / "orvane-role"), "follower");
  EXPECT_EQ(test_support::read_whole(bob.folder() / "index.html"), "<h1>team</h1>");

  // Alice's run ends: the stop releases the lease and publishes role null.
  Device::end(leader);
  auto releases = classroom.log_of("/api/desktop/build/lease");
  ASSERT_FALSE(releases.empty());
  EXPECT_EQ(releases.back()["body"]["release"], true);
  // The release has to name the same device as the first lease request.
  EXPECT_EQ(releases.back()["body"]["deviceId"], releases.front()["body"]["deviceId"]);
  // The events file is read only after the process has ended, so the last team-state in it is the
  // one published by the stop. Lines that don't parse and events of other kinds are skipped.
  std::ifstream events(alice.events());
  std::string line, last_state;
  while (std::getline(events, line)) {
    auto event = parse_json(line);
    if (event && (*event)["event"] == "team-state") last_state = line;
  }
  auto last = parse_json(last_state);
  ASSERT_TRUE(last) << last_state;
  EXPECT_EQ((*last)["payload"]["role"], nullptr);
}

TEST_F(TwoDevices, TakeoverPendingThenForced) {
  auto leader = start_leader();
  auto activity = dump_json(json{{"activityId", "a1"}});
  // The first takeover only asks, and Bob waits until his request shows as pending; the second
  // forces the change. The final hold keeps him leading for six seconds, long enough for Alice's
  // two-second loop to notice. Three calls and three waits give six lines, since hold prints none.
  auto lines = bob.run({"call", "team_start", bob.start_json(), "wait-event", "team-state", kFollowerSynced,
                        "--timeout", "60", "call", "team_takeover", activity, "wait-event", "team-state",
                        R"({"takeoverPending":"bob"})", "--timeout", "30", "call", "team_takeover",
                        dump_json(json{{"activityId", "a1"}, {"force", true}}), "wait-event", "team-state",
                        kLeaderSynced, "--timeout", "60", "hold", "6"});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "null");
  EXPECT_EQ(lines[4], "null");
  // Alice followed while Bob held the lease (her loop passes every 2 s).
  auto deadline2 = std::chrono::steady_clock::now() + 30s;
  bool followed = false;
  while (!followed && std::chrono::steady_clock::now() < deadline2) {
    std::ifstream events(alice.events());
    std::string line;
    while (std::getline(events, line)) {
      auto event = parse_json(line);
      if (event && (*event)["event"] == "team-state" && (*event)["payload"]["role"] == "follower") followed = true;
    }
    if (!followed) std::this_thread::sleep_for(100ms);
  }
  // EXPECT and not ASSERT, so a failure here still goes on to end the leader process.
  EXPECT_TRUE(followed);
  Device::end(leader);
}

TEST_F(TwoDevices, AnIgnoredTakeoverShowsTheText) {
  // Set before either device starts, so the takeover request is ignored from the outset and Bob's
  // wait can end only through the error text in his state.
  control({{"takeover", "ignore"}});
  auto leader = start_leader();
  auto lines = bob.run({"call", "team_start", bob.start_json(), "wait-event", "team-state", kFollowerSynced,
                        "--timeout", "60", "call", "team_takeover", dump_json(json{{"activityId", "a1"}}),
                        "wait-event", "team-state", R"({"error":"리더를 바꾸지 못했어요. 잠시 후 다시 시도해 주세요."})",
                        "--timeout", "30"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("리더를 바꾸지 못했어요"), std::string::npos);
  Device::end(leader);
}

TEST_F(TwoDevices, OnlyTheLeaderAdoptsTheStarterProject) {
  // Written before the leader starts, so Bob receives the file through the sync and both folders
  // hold something an adoption would move.
  std::ofstream(alice.folder() / "notes.txt") << "notes";
  auto adopt = [](const Device& device) {
    return dump_json(json{{"dir", device.folder().string()}, {"activityId", "a1"}, {"title", "우리 앱"}});
  };
  // Looks at the top level only, where adopting puts the folder that holds the previous files.
  auto old_files = [](const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("old-files-")) found.push_back(entry.path().filename());
    }
    return found;
  };
  auto leader = start_leader();
  // Bob follows: his folder follows Alice's, so he may not replace it.
  auto lines = bob.run({"call", "team_start", bob.start_json(), "wait-event", "team-state", kFollowerSynced,
                        "--timeout", "60", "call", "app_adopt_starter", adopt(bob)});
  // The refusal must come before any file is touched: no old-files folder, notes.txt unchanged and
  // no package.json.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "ERR: 팀 리더의 Orvane에서 바꿀 수 있어요 (팀원 폴더는 리더 폴더를 따라가요).");
  EXPECT_TRUE(old_files(bob.folder()).empty());
  EXPECT_EQ(test_support::read_whole(bob.folder() / "notes.txt"), "notes");
  EXPECT_FALSE(fs::exists(bob.folder() / "package.json"));
  // Alice's held process ends first, so the run below is her only one and takes the lead again on
  // the same folders.
  Device::end(leader);

  // Alice leads again, and adopts.
  lines = alice.run({"call", "team_start", alice.start_json(), "wait-event", "team-state", kLeaderSynced,
                     "--timeout", "60", "call", "app_adopt_starter", adopt(alice)});
  ASSERT_EQ(lines.size(), 3u);
  // Adopting returns the name of the folder that received the old files. It must be the only such
  // folder, and notes.txt must be inside it.
  auto name = parse_json(lines[2]);
  ASSERT_TRUE(name && name->is_string()) << lines[2];
  EXPECT_EQ(old_files(alice.folder()), std::vector<std::string>{name->get<std::string>()});
  EXPECT_EQ(test_support::read_whole(alice.folder() / name->get<std::string>() / "notes.txt"), "notes");
  EXPECT_TRUE(fs::exists(alice.folder() / "package.json"));
  // The repository stays in place and is not moved away with the old files.
  EXPECT_TRUE(fs::exists(alice.folder() / ".git" / "HEAD"));
}

TEST_F(TwoDevices, StartChecksAndTheInitialState) {
  // The two ids sit on either side of the length limit: 65 characters are refused and 64 are
  // accepted.
  std::string long_id(65, 'p');
  std::string id64(64, 'p');
  auto start = [&](const std::string& project, const std::string& activity, const std::string& dir) {
    return dump_json(json{{"projectId", project}, {"activityId", activity}, {"dir", dir}, {"system", "s"}});
  };
  auto dir = alice.folder().string();
  // The first four starts fail on an id: too long, not ASCII, containing a space, or empty. The
  // /tmp start has valid ids, so it reaches the folder check and gets a different error. For an
  // unknown activity, state and stop answer null, but takeover is an error. Starting the same
  // activity twice answers null both times.
  auto lines = alice.run({"call", "team_start", start(long_id, "é", dir),         //
                          "call", "team_start", start("p1", "é", dir),            //
                          "call", "team_start", start("p 1", "a1", dir),          //
                          "call", "team_start", start("", "a1", dir),             //
                          "call", "team_start", start("p1", "a1", "/tmp"),        //
                          "call", "team_state", dump_json(json{{"activityId", "none"}}),
                          "call", "team_takeover", dump_json(json{{"activityId", "none"}}),
                          "call", "team_stop", dump_json(json{{"activityId", "none"}}),
                          "call", "team_start", start(id64, "a1", dir),           //
                          "call", "team_state", dump_json(json{{"activityId", "a1"}}),
                          "call", "team_start", start(id64, "a1", dir),           //
                          "call", "team_stop", dump_json(json{{"activityId", "a1"}})});
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "ERR: invalid id");
  EXPECT_EQ(lines[1], "ERR: invalid id");
  EXPECT_EQ(lines[2], "ERR: invalid id");
  EXPECT_EQ(lines[3], "ERR: invalid id");
  EXPECT_EQ(lines[4], "ERR: 작업 폴더가 아니에요");
  EXPECT_EQ(lines[5], "null");
  EXPECT_EQ(lines[6], "ERR: 팀 연결이 아직 준비되지 않았어요");
  EXPECT_EQ(lines[7], "null");
  EXPECT_EQ(lines[8], "null");
  // The ordered parser keeps the keys as printed, so the comparison below checks their order as
  // well as their names.
  auto initial = parse_ordered_json(lines[9]);
  ASSERT_TRUE(initial) << lines[9];
  std::vector<std::string> keys;
  for (const auto& [key, value] : initial->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"activityId", "mode", "role", "holder", "me", "team", "orders",
                                            "runningOrderId", "agentRequestId", "sync", "error", "board",
                                            "takeoverPending", "ai"}));
  EXPECT_EQ(lines[10], "null");
  EXPECT_EQ(lines[11], "null");
}

}  // namespace
}  // namespace orvane
