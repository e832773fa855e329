// dev_ensure, dev_restart and dev_deps through the real dispatcher, with the
// stand-in npm of a fixture runtime archive.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <thread>

#include "util/fd.h"
#include "util/rt.h"

#include "lib/exit_hook.h"
#include "support.h"

namespace orvane::devserver {
namespace {

using namespace testing;

// Googletest builds a new object for each test, so every test starts with its own CommandFixture
// and shares no servers or events with the others.
class DevCommands : public ::testing::Test {
 protected:
  // Descendants whose parent has died are handed to this process instead of to init, so they can
  // be reaped here. The setting belongs to the process, and setting it again for each test changes
  // nothing.
  void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  CommandFixture fixture;
};

// Each start appends one line to runs, so the number of pids there is the number of starts. exec
// keeps the shell's pid, which makes the recorded pid that of the HTTP server itself. The pid
// namespace is noted beside it, because a pid means something only within its namespace.
constexpr const char* kRecordedServer =
    "echo \"$$ $(readlink /proc/$$/ns/pid)\" >> runs\nexec /usr/bin/python3 -u -m http.server \"$PORT\" --bind 127.0.0.1\n";

TEST_F(DevCommands, AFolderOutsideTheWorkspaceIsRefusedAndNothingIsMade) {
  const fs::path outside = fixture.folders.root / "outside";
  // The folder exists and has a dev script, so its place outside the workspace is the only ground
  // for refusing it.
  write_text(outside / "package.json", R"({"scripts":{"dev":"vite"}})");
  for (const char* command : {"dev_ensure", "dev_restart", "dev_deps"}) {
    // Three kinds of bad folder get the same text from each command: one outside the workspace,
    // one inside it that doesn't exist, and an empty path.
    for (const std::string& dir : {outside.string(), (fixture.folders.workspace / "missing").string(), std::string()}) {
      auto answer = fixture.call_text(command, dir);
      ASSERT_FALSE(answer) << command << " " << dir;
      EXPECT_EQ(answer.error(), "작업 폴더가 아니에요") << command << " " << dir;
    }
  }
  // A server's log and address file live under .orvane, so its absence shows that the refusal came
  // before anything was written.
  EXPECT_FALSE(fs::exists(outside / ".orvane"));
  EXPECT_EQ(fixture.dev().server_count(), 0u);
  EXPECT_TRUE(fixture.dev_state_payloads().empty());
}

TEST_F(DevCommands, OnlyADevScriptStartsAServer) {
  struct Case {
    const char* name;
    std::optional<std::string> package_json;
  };
  const Case cases[] = {
      {"no package.json", std::nullopt},
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"no scripts", R"({"name":"x"})"},
      {"scripts not an object", R"({"scripts":["dev"]})"},
      {"only start", R"({"scripts":{"start":"node server.js"}})"},
      {"dev is a number", R"({"scripts":{"dev":1}})"},
      {"dev is null", R"({"scripts":{"dev":null}})"},
  };
  for (const auto& c : cases) {
    // Each row gets a folder of its own, named after the row, so no row sees another's
    // package.json.
    const fs::path dir = fixture.folders.workspace / "p" / c.name;
    fs::create_directories(dir);
    if (c.package_json) write_text(dir / "package.json", *c.package_json);
    for (const char* command : {"dev_ensure", "dev_restart"}) {
      auto answer = fixture.call(command, dir);
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      // Having nothing to serve is a successful call that answers null, not an error; this holds
      // for a broken package.json too.
      EXPECT_TRUE(answer->is_null()) << c.name << " " << command << ": " << answer->dump();
    }
    EXPECT_FALSE(fs::exists(dir / ".orvane")) << c.name;
  }
  EXPECT_EQ(fixture.dev().server_count(), 0u);
  EXPECT_TRUE(fixture.dev_state_payloads().empty());
  // The relay isn't started for folders that get no server.
  EXPECT_FALSE(fixture.dev().running_relay());
}

TEST_F(DevCommands, OneFolderWrittenSeveralWaysReachesOneServerAndOneRun) {
  const fs::path dir = fixture.project("w", kRecordedServer);
  // One trailing slash here and two in the later call spell the same folder, so both must lead to
  // the same server.
  const std::string as_sent = dir.string() + "/";
  auto first = fixture.call_text("dev_ensure", as_sent);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["status"], "starting");
  // The whole text is compared, which fixes the order of the keys and shows that a server just
  // started has an empty log, no message and no url yet.
  EXPECT_EQ(first->dump(), R"({"log":[],"message":null,"status":"starting","url":null})");
  ASSERT_TRUE(fixture.wait_status(dir, "running"));
  auto again = fixture.call_text("dev_ensure", dir.string() + "//");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["status"], "running");

  EXPECT_EQ(fixture.dev().server_count(), 1u);
  EXPECT_EQ(pids_in(dir / "runs").size(), 1u);
  // Every event names the folder as the first call wrote it.
  const auto payloads = fixture.dev_state_payloads();
  ASSERT_GE(payloads.size(), 4u);
  // A payload is the folder as a JSON string, quotes included, hence the comparison with a dumped
  // string.
  for (const auto& payload : payloads) EXPECT_EQ(payload, json(as_sent).dump());
}

TEST_F(DevCommands, TwoConcurrentEnsuresMakeOneServerAndOneRun) {
  const fs::path dir = fixture.project("c", kRecordedServer);
  Result<json> answers[2];
  // Each thread writes its own element and both are joined before the answers are read, so the
  // array needs no lock.
  std::thread first([&] { answers[0] = fixture.call("dev_ensure", dir); });
  std::thread second([&] { answers[1] = fixture.call("dev_ensure", dir); });
  first.join();
  second.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error();
    // Either call may be the one that makes the server, so only the shape of the answers is
    // checked; the counts below show that there was one server and one run.
    EXPECT_TRUE(answer->is_object()) << answer->dump();
  }
  ASSERT_TRUE(fixture.wait_status(dir, "running"));
  EXPECT_EQ(fixture.dev().server_count(), 1u);
  EXPECT_EQ(pids_in(dir / "runs").size(), 1u);
}

TEST_F(DevCommands, EnsureReportsAFailedServerAndRestartStartsItAgain) {
  const fs::path dir = fixture.project("f", "echo \"$$ $(readlink /proc/$$/ns/pid)\" >> runs\necho broken\nexit 3\n");
  ASSERT_TRUE(fixture.call("dev_ensure", dir));
  ASSERT_TRUE(fixture.wait_status(dir, "failed"));
  auto answer = fixture.call("dev_ensure", dir);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["message"], "the dev server exited (code 3)");
  // The port is chosen when the server starts, so the expected first line takes it from the log
  // file. The script's own output, "broken", follows it.
  EXPECT_EQ((*answer)["log"], json::array({"$ npm run dev   (PORT=" + std::to_string(port_in_log(read_whole(dir / ".orvane/dev.log"))) + ")", "broken"}));
  EXPECT_EQ(pids_in(dir / "runs").size(), 1u) << "ensure restarts nothing";

  auto restarted = fixture.call("dev_restart", dir);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ((*restarted)["status"], "starting");
  // The message about exit code 3 belongs to the previous run and must be gone once the restart is
  // accepted.
  EXPECT_EQ((*restarted)["message"], nullptr);
  // The restart answers before the script has run, so the second pid is waited for. Waiting for
  // "running" would not do, as this script exits with 3 every time.
  EXPECT_TRUE(wait_until([&] { return pids_in(dir / "runs").size() == 2; }));
}

TEST_F(DevCommands, RestartWithoutAServerStartsOne) {
  const fs::path dir = fixture.project("r", kRecordedServer);
  // With no server to stop, a restart answers as the first dev_ensure does.
  auto answer = fixture.call("dev_restart", dir);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "starting");
  ASSERT_TRUE(fixture.wait_status(dir, "running"));
  EXPECT_EQ(fixture.dev().server_count(), 1u);
}

TEST_F(DevCommands, DepsRestartsASettledServerWhosePackagesAreStale) {
  const fs::path dir = fixture.project("d", kRecordedServer);
  auto none = fixture.call("dev_deps", dir);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(fixture.dev().server_count(), 0u) << "dev_deps makes no server";

  ASSERT_TRUE(fixture.call("dev_ensure", dir));
  ASSERT_TRUE(fixture.wait_status(dir, "running"));
  // The answer is only checked for success; that nothing was restarted shows in the status still
  // being "running" right after it.
  ASSERT_TRUE(fixture.call("dev_deps", dir));
  EXPECT_EQ((*fixture.call("dev_ensure", dir))["status"], "running") << "fresh packages: nothing happens";

  // Rewriting package.json with a new dependency is what makes the packages stale.
  write_text(dir / "package.json", R"({"scripts":{"dev":"vite"},"dependencies":{"x":"1"}})");
  // Counted before the call because the server is already "running": the wait below could be met
  // by the old state, while a higher count shows that the state changed.
  const std::size_t events_before = fixture.dev_state_payloads().size();
  auto answer = fixture.call("dev_deps", dir);
  ASSERT_TRUE(answer) << answer.error();
  // The answer is null whether or not a restart follows, so the restart has to be seen in the
  // events, the log and the runs.
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(fixture.wait_status(dir, "running"));
  EXPECT_GT(fixture.dev_state_payloads().size(), events_before);
  // The install is the very first line, so the log was begun anew for this run and the packages
  // were installed before the dev script started.
  EXPECT_TRUE(read_whole(dir / ".orvane" / "dev.log").starts_with("$ npm install --no-audit --no-fund\n"));
  EXPECT_EQ(pids_in(dir / "runs").size(), 2u);
}

TEST_F(DevCommands, DepsLeavesAStartingServerAlone) {
  // A server that never answers stays "starting".
  const fs::path dir = fixture.project("s", "echo \"$$ $(readlink /proc/$$/ns/pid)\" >> runs\nexec sleep 300\n");
  ASSERT_TRUE(fixture.call("dev_ensure", dir));
  // Waits until the script has really started, so that dev_deps meets a server in the middle of
  // its start.
  ASSERT_TRUE(wait_until([&] { return pids_in(dir / "runs").size() == 1; }));
  write_text(dir / "package.json", R"({"scripts":{"dev":"vite"},"dependencies":{"x":"1"}})");
  ASSERT_TRUE(fixture.call("dev_deps", dir));
  auto app = fixture.dev().find(dir);
  ASSERT_TRUE(app);
  // The server's own threads may change inner, so both fields are read under one lock, which is
  // held to the end of the test.
  MutexLock lock(app->mutex);
  // The generation is still 1, so the stale packages caused no second start.
  EXPECT_EQ(app->inner.generation, 1u);
  EXPECT_EQ(app->inner.status, DevStatus::starting);
}

TEST_F(DevCommands, TheExitEventStopsEveryServer) {
  const fs::path a = fixture.project("a", kRecordedServer);
  const fs::path b = fixture.project("b", kRecordedServer);
  ASSERT_TRUE(fixture.call("dev_ensure", a));
  ASSERT_TRUE(fixture.call("dev_ensure", b));
  ASSERT_TRUE(fixture.wait_status(a, "running"));
  ASSERT_TRUE(fixture.wait_status(b, "running"));
  // The exit hook is called directly and the application lives on, so the commands can still be
  // asked what became of the servers.
  run::on_run_event(fixture.test.app, shell::RunEvent::exit);
  for (const auto& dir : {a, b}) {
    auto answer = fixture.call("dev_ensure", dir);
    ASSERT_TRUE(answer);
    // After the exit event dev_ensure reports the stopped server and doesn't start it again.
    EXPECT_EQ((*answer)["status"], "stopped");
    EXPECT_EQ((*answer)["message"], "stopped");
    EXPECT_FALSE(fs::exists(dir / ".orvane" / "dev-url"));
    // The recorded process may take a moment to end after the status says "stopped", so its death
    // is waited for, up to 20 seconds.
    EXPECT_TRUE(wait_until([&] { return !alive(pids_in(dir / "runs")[0]); }, std::chrono::seconds(20)));
  }
}

// A FIFO the server's script put in the address file's place holds nothing
// up: the address replaces it, and what reads the server's state (dev_deps,
// the preview's look at it) answers at once all along.
TEST_F(DevCommands, TheServersStateAnswersWithAPipeAtItsAddress) {
  // Opening a FIFO for reading blocks until someone opens it for writing, so a plain read of the
  // address file would hang. The script makes the pipe before the server prints its address.
  const fs::path dir = fixture.project("w", std::string("mkfifo .orvane/dev-url\n") + kServerPrintingUrl);
  ASSERT_TRUE(fixture.call("dev_ensure", dir));
  struct Case {
    const char* name;
    std::function<bool()> ask;
  };
  const Case cases[] = {
      {"dev_deps", [&] { return static_cast<bool>(fixture.call("dev_deps", dir)); }},
      {"the preview's look at the server", [&] { return info_of(fixture.dev(), dir).has_value(); }},
      {"dev_ensure", [&] { return static_cast<bool>(fixture.call("dev_ensure", dir)); }},
  };
  auto ask_all = [&](const char* when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + when);
      // The question runs on another thread with a limit of five seconds, so one that blocks is
      // reported as a failure instead of holding up the test.
      rt::Task<bool> asked = rt::spawn_blocking(c.ask);
      EXPECT_TRUE(asked.wait_for(std::chrono::seconds(5))) << "no answer";
    }
  };
  ask_all("while the server starts");
  EXPECT_TRUE(fixture.wait_status(dir, "running")) << "the pipe held the address back";
  struct stat written{};
  // lstat neither opens the file nor follows a link, so the test can't block on the pipe and sees
  // what stands at the path itself.
  ASSERT_EQ(::lstat((dir / ".orvane" / "dev-url").c_str(), &written), 0);
  EXPECT_TRUE(S_ISREG(written.st_mode)) << "the address was not put in the pipe's place";
  ask_all("once it runs");
  // The questions hold fixture and dir by reference, so late ones get time to finish before both
  // are destroyed.
  rt::wait_idle(std::chrono::seconds(10));
}

TEST_F(DevCommands, ServersGetTheRelaysAddressAndKey) {
  // The script writes down the environment it was given and then sleeps, which keeps the server
  // alive while the values are compared.
  const fs::path dir = fixture.project("e", "env > env.txt\nexec sleep 300\n");
  ASSERT_TRUE(fixture.call("dev_ensure", dir));
  // The shell creates env.txt before env has written to it, so the wait looks for the key's name
  // and not for the file.
  ASSERT_TRUE(wait_until([&] { return read_whole(dir / "env.txt").find("ORVANE_AI_KEY=") != std::string::npos; }));
  ASSERT_TRUE(fixture.dev().running_relay());
  // The pairs are read by position below: the address first, the key second.
  const EnvPairs relay = *fixture.dev().running_relay();
  ASSERT_EQ(relay.size(), 2u);
  const auto env = lines_of(read_whole(dir / "env.txt"));
  std::string url, key;
  for (const auto& line : env) {
    // ORVANE_AI_URL= and ORVANE_AI_KEY= are both 14 characters long, so substr(14) leaves the
    // value alone.
    if (line.starts_with("ORVANE_AI_URL=")) url = line.substr(14);
    if (line.starts_with("ORVANE_AI_KEY=")) key = line.substr(14);
  }
  EXPECT_EQ(url, relay[0].second);
  EXPECT_EQ(key, relay[1].second);
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/v1")) << url;
  ASSERT_EQ(key.size(), 32u);
  // The key has the shape of a version 4 UUID without hyphens: 32 characters, the version digit 4
  // at index 12, and at index 16 the variant, which is 8, 9, a or b.
  EXPECT_EQ(key[12], '4');
  EXPECT_NE(std::string("89ab").find(key[16]), std::string::npos) << key;
}

TEST_F(DevCommands, ProbeCommandAnswersFalseForOtherHosts) {
  auto answer = test_support::call(fixture.test.app, "preview_probe", json{{"url", "http://example.com/"}});
  // A host other than this computer is answered with a plain false, not with an error.
  EXPECT_EQ(answer, Result<std::string>("false"));
}

}  // namespace
}  // namespace orvane::devserver
