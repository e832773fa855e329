// One supervised development server, run by the stand-in npm of support.h:
// installs, ports, addresses, output, ends, stops and restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstring>

#include "devserver/state.h"
#include "support.h"

namespace orvane::devserver {
namespace {

using namespace testing;
using std::chrono::seconds;

// Each test gets a fresh Scratch folder. Tests that begin with a server use start(), which marks
// the packages as installed and restarts the app once; tests about the install build their own
// Watched instead. They then wait for a status and compare the snapshot from info(), the
// notifications in seen() and the files under .orvane.
class DevAppRun : public ::testing::Test {
 protected:
  // Orphaned members of killed groups come back to this process to be reaped.
  void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  // A project with its packages installed, running `dev_script`.
  std::unique_ptr<Watched> start(const std::string& dev_script, EnvPairs env = {}) {
    // Both steps come before the restart, because the run may look at the folder as soon as it
    // begins. Without installed() the run would go through npm install first and notify more steps
    // than the callers expect.
    scratch.installed();
    scratch.dev_script(dev_script);
    auto watched = std::make_unique<Watched>(scratch.project, scratch.root, std::move(env));
    DevApp::restart(watched->app);
    return watched;
  }

  // As a fixture member the folder outlives the locals of the test body, among them the Watched
  // from start(), whose run works inside it.
  Scratch scratch;
};

// Streamed into assertions, where it is evaluated only on failure, so a timed-out wait shows the
// status, message and last log lines it stopped at.
std::string info_text(const DevApp& app) { return dump_json(to_json(app.info())); }

TEST_F(DevAppRun, InstallsFirstThenRunsAndNotifiesEachStepInOrder) {
  // installed() is not called here, so the run has to install. The carriage return after the
  // echoed text must be gone from log[1], and the file made under node_modules is what marks the
  // install as done.
  scratch.install_script(
      "echo 'added 1 package\r'\nmkdir -p node_modules && : > node_modules/.package-lock.json\n");
  scratch.dev_script(kServerPrintingUrl);
  Watched watched(scratch.project, scratch.root);
  DevApp::restart(watched.app);
  ASSERT_TRUE(watched.wait_status(DevStatus::running)) << info_text(*watched.app);

  // The port is picked at run time, so it is read back from the announcement line, and each
  // expected address below is built from it.
  const int port = port_in_log(scratch.dev_log());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const DevInfo info = watched.app->info();
  EXPECT_EQ(info.url, url);
  EXPECT_EQ(info.message, std::nullopt);
  EXPECT_EQ(read_whole(scratch.project / ".orvane" / "dev-url"), url + "\n");

  const auto log = lines_of(scratch.dev_log());
  // Stops the test here when lines are missing, since log[0] to log[3] are read next.
  ASSERT_GE(log.size(), 4u) << scratch.dev_log();
  EXPECT_EQ(log[0], "$ npm install --no-audit --no-fund");
  EXPECT_EQ(log[1], "added 1 package");
  EXPECT_EQ(log[2], "$ npm run dev   (PORT=" + std::to_string(port) + ")");
  EXPECT_TRUE(log[3].starts_with("Serving HTTP on 127.0.0.1 port " + std::to_string(port))) << log[3];

  // restart, run start, installing, install started, install ended, port
  // found, server started, address accepted.
  const auto seen = watched.seen();
  // Equal neighbours are separate notifications: a change of pid or port is notified even when the
  // status stays the same. The indexes used below follow this list, so a new step in the run
  // shifts them.
  const std::vector<DevStatus> expected = {DevStatus::starting,   DevStatus::starting,   DevStatus::installing,
                                           DevStatus::installing, DevStatus::installing, DevStatus::starting,
                                           DevStatus::starting,   DevStatus::running};
  // An assertion and not an expectation, because seen[2] to seen[6] are only there when all eight
  // notifications came.
  ASSERT_EQ(watched.statuses(), expected);
  EXPECT_FALSE(seen[2].pid);
  EXPECT_TRUE(seen[3].pid) << "the install's pid is recorded";
  EXPECT_FALSE(seen[4].pid) << "and cleared when it ended";
  EXPECT_TRUE(seen[6].pid) << "the server's pid is recorded";
  EXPECT_NE(seen[3].pid, seen[6].pid);
  // Covers entries 0 to 6 and leaves out the last, the only one that may carry an address. Writing
  // i + 1 on the left avoids the wrap-around that size() - 1 would give for an empty list.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].info.url, std::nullopt) << i;
    EXPECT_EQ(seen[i].info.message, std::nullopt) << i;
  }
  EXPECT_EQ(seen.back().info.url, url);
}

TEST_F(DevAppRun, AFailedInstallEndsFailedWithoutStartingTheServer) {
  scratch.install_script("echo boom\nexit 1\n");
  // The script would leave an empty marker file if it ever ran, and the test looks for that file
  // at its end.
  scratch.dev_script(": > dev-started\n");
  Watched watched(scratch.project, scratch.root);
  DevApp::restart(watched.app);
  ASSERT_TRUE(watched.wait_status(DevStatus::failed)) << info_text(*watched.app);
  const DevInfo info = watched.app->info();
  EXPECT_EQ(info.message, "npm install failed");
  // The whole log is compared, so an announcement of npm run dev after the failure would show up
  // as a third line.
  EXPECT_EQ(info.log, (std::vector<std::string>{"$ npm install --no-audit --no-fund", "boom"}));
  EXPECT_EQ(scratch.dev_log(), "$ npm install --no-audit --no-fund\nboom\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.project / "dev-started"));
  EXPECT_FALSE(watched.pid());
}

TEST_F(DevAppRun, ARestartDuringTheInstallKillsItAndTheNewRunInstallsAgain) {
  // The first install hangs; the second completes.
  scratch.install_script(
      "echo \"$$ $(readlink /proc/$$/ns/pid)\" >> install-pids\n"
      "if [ ! -f first-done ]; then : > first-done; exec sleep 300; fi\n"
      "mkdir -p node_modules && : > node_modules/.package-lock.json\n");
  scratch.dev_script(kServerPrintingUrl);
  Watched watched(scratch.project, scratch.root);
  DevApp::restart(watched.app);
  // Waits for the recorded pid before reading it. The script ends in exec, so the sleep keeps the
  // shell's pid and this number stays that of the hanging install.
  ASSERT_TRUE(wait_until([&] { return pids_in(scratch.project / "install-pids").size() == 1; }));
  const pid_t hanging = pids_in(scratch.project / "install-pids")[0];
  ASSERT_TRUE(watched.wait_status(DevStatus::installing));

  DevApp::restart(watched.app);
  // Waited for on its own, so the test does not count on the old install being gone when restart()
  // returns.
  EXPECT_TRUE(wait_until([&] { return !alive(hanging); }, seconds(20))) << "the first install still runs";
  ASSERT_TRUE(watched.wait_status(DevStatus::running)) << info_text(*watched.app);
  EXPECT_EQ(pids_in(scratch.project / "install-pids").size(), 2u);
  // The new run begins the file afresh. Had it appended to the first run's log, two install lines
  // would stand before the run line.
  EXPECT_TRUE(scratch.dev_log().starts_with("$ npm install --no-audit --no-fund\n$ npm run dev")) << scratch.dev_log();
}

// The server's output goes to /dev/null, so no address can be read from it, and the run has to
// fall back on the address made from the port it gave out.
TEST_F(DevAppRun, AServerPrintingNothingRunsOnTheDefaultUrlOnlyAfterThreeSeconds) {
  auto started = start("exec /usr/bin/python3 -m http.server \"$PORT\" --bind 127.0.0.1 >/dev/null 2>&1\n");
  Watched& watched = *started;
  ASSERT_TRUE(watched.wait_status(DevStatus::running)) << info_text(*watched.app);
  const int port = port_in_log(scratch.dev_log());
  EXPECT_EQ(watched.app->info().url, "http://127.0.0.1:" + std::to_string(port) + "/");

  const auto seen = watched.seen();
  // Without an install there are five steps: restart, run start, port found, server started,
  // address accepted. That makes seen[3] the start of the server and seen[4] its acceptance, the
  // two times compared below.
  ASSERT_EQ(watched.statuses(), (std::vector<DevStatus>{DevStatus::starting, DevStatus::starting, DevStatus::starting,
                                                        DevStatus::starting, DevStatus::running}));
  // Nothing can be accepted sooner than 3 s after the server started.
  EXPECT_GE(seen[4].at - seen[3].at, seconds(3));
}

TEST_F(DevAppRun, AServerThatMovesToAnotherPortIsFoundThroughItsOutput) {
  // A port of the system's choosing, never the one it was given (the given
  // one was free a moment ago, so the system may well hand it out again).
  auto started = start(
      "exec /usr/bin/python3 -u -c '\n"
      "import http.server, os, sys\n"
      "given = int(os.environ[\"PORT\"])\n"
      "server = http.server.HTTPServer((\"127.0.0.1\", 0), http.server.SimpleHTTPRequestHandler)\n"
      "while server.server_address[1] == given:\n"
      "    server = http.server.HTTPServer((\"127.0.0.1\", 0), http.server.SimpleHTTPRequestHandler)\n"
      "port = server.server_address[1]\n"
      "print(f\"Serving HTTP on 127.0.0.1 port {port} (http://127.0.0.1:{port}/) ...\")\n"
      "server.serve_forever()\n"
      "'\n");
  Watched& watched = *started;
  ASSERT_TRUE(watched.wait_status(DevStatus::running)) << info_text(*watched.app);
  // This is the port the run announced and gave to the server, not the one the server took; the
  // address must not contain it.
  const int port = port_in_log(scratch.dev_log());
  // A missing address becomes an empty string, so the next check fails with a message instead of
  // value() throwing.
  const auto url = watched.app->info().url.value_or("");
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  EXPECT_EQ(url.find(":" + std::to_string(port) + "/"), std::string::npos) << url;
  EXPECT_EQ(read_whole(scratch.project / ".orvane" / "dev-url"), url + "\n");
}

TEST_F(DevAppRun, OutputLinesAreCleanedForTheLogAndKeptWithAnsiInDevLog) {
  // The octal bytes after "last" must be trimmed like trailing white space. The byte \377 is never
  // valid in UTF-8 and must turn into the replacement character EF BF BD. "end" has no newline and
  // must still become a line.
  auto started = start(
      "printf 'first\\r\\n\\033[32mgreen\\033[0m\\r\\n\\r\\n  \\t\\r\\nlast\\342\\200\\203\\nbad\\377\\n' \n"
      "printf 'to stderr\\n' >&2\n"
      "printf 'end'\n"
      "exit 0\n");
  Watched& watched = *started;
  ASSERT_TRUE(watched.wait_status(DevStatus::stopped)) << info_text(*watched.app);
  // The status and the output are waited for separately, so the test does not rely on the last
  // line being in the file once the status is stopped.
  ASSERT_TRUE(wait_until([&] { return scratch.dev_log().ends_with("end\n"); })) << scratch.dev_log();
  EXPECT_EQ(watched.app->info().message, "the dev server exited (code 0)");

  auto log = lines_of(scratch.dev_log());
  ASSERT_FALSE(log.empty());
  log.erase(log.begin());  // the announcement
  // stdout and stderr interleave in arrival order; stderr's line is somewhere.
  std::erase(log, "to stderr");
  // The two empty strings come from the bare line end and from the line holding only blanks and a
  // tab: such lines are trimmed to nothing but still counted.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "\x1b[32mgreen\x1b[0m", "", "", "last", "bad\xEF\xBF\xBD", "end"}));
  EXPECT_EQ(scratch.dev_log().find('\r'), std::string::npos);

  auto memory = watched.app->info().log;
  std::erase(memory, "to stderr");
  // Unlike dev.log, the log in memory has lost the colour codes around "green". It also holds the
  // announcement, which was erased from the other list above.
  EXPECT_EQ(memory, (std::vector<std::string>{"$ npm run dev   (PORT=" + std::to_string(port_in_log(scratch.dev_log())) + ")",
                                              "first", "green", "", "", "last", "bad\xEF\xBF\xBD", "end"}));
}

TEST_F(DevAppRun, TheLogKeeps200LinesAndTheSnapshot40) {
  auto started = start("i=0; while [ $i -lt 250 ]; do echo \"line $i\"; i=$((i+1)); done\nexec sleep 300\n");
  Watched& watched = *started;
  ASSERT_TRUE(wait_until([&] {
    auto log = watched.app->info().log;
    return !log.empty() && log.back() == "line 249";
  })) << info_text(*watched.app);
  {
    // The list is read directly because info() hands out only 40 lines. The run may be changing
    // it, hence the lock, which the block gives up before info() is called again.
    MutexLock lock(watched.app->mutex);
    ASSERT_EQ(watched.app->inner.log.size(), 200u);
    EXPECT_EQ(watched.app->inner.log.front(), "line 50");
  }
  const auto info = watched.app->info();
  ASSERT_EQ(info.log.size(), 40u);
  EXPECT_EQ(info.log.front(), "line 210");
  EXPECT_EQ(lines_of(scratch.dev_log()).size(), 251u);
}

TEST_F(DevAppRun, HowTheServerEndsDecidesTheStatusAndMessage) {
  struct Case {
    const char* name;
    const char* script;
    DevStatus status;
    const char* message;
  };
  const Case cases[] = {
      {"exit 0", "echo bye\nexit 0\n", DevStatus::stopped, "the dev server exited (code 0)"},
      {"exit 3", "echo bad\nexit 3\n", DevStatus::failed, "the dev server exited (code 3)"},
  };
  for (const auto& c : cases) {
    // Hides the fixture's folder, so no case finds the log or address file of the one before.
    Scratch scratch;
    scratch.installed();
    scratch.dev_script(c.script);
    Watched watched(scratch.project, scratch.root);
    DevApp::restart(watched.app);
    // Waits for either end status, so a wrong one is reported by the comparison below and not as a
    // timeout.
    ASSERT_TRUE(wait_until([&] {
      auto status = watched.app->info().status;
      return status == DevStatus::stopped || status == DevStatus::failed;
    })) << c.name;
    const DevInfo info = watched.app->info();
    EXPECT_EQ(info.status, c.status) << c.name;
    EXPECT_EQ(info.message, c.message) << c.name;
    EXPECT_EQ(info.url, std::nullopt) << c.name;
    EXPECT_FALSE(watched.pid()) << c.name;
  }
}

TEST_F(DevAppRun, AServerKilledFromOutsideFailsAndItsAddressGoes) {
  auto started = start(kServerPrintingUrl);
  Watched& watched = *started;
  ASSERT_TRUE(watched.wait_status(DevStatus::running)) << info_text(*watched.app);
  const auto dev_url = scratch.project / ".orvane" / "dev-url";
  ASSERT_TRUE(std::filesystem::exists(dev_url));
  // Taken while the server runs, because the pid is cleared when it ends. The server leads its own
  // process group, so the same number serves for killpg.
  const pid_t group = *watched.pid();

  ::killpg(group, SIGKILL);
  ASSERT_TRUE(watched.wait_status(DevStatus::failed)) << info_text(*watched.app);
  const DevInfo info = watched.app->info();
  EXPECT_EQ(info.message, "the dev server was stopped");
  EXPECT_EQ(info.url, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dev_url));
}

TEST_F(DevAppRun, StopWhileRunningKillsTheGroupAndTheRunEndsWithoutAnotherChange) {
  auto started = start(kServerPrintingUrl);
  Watched& watched = *started;
  ASSERT_TRUE(watched.wait_status(DevStatus::running)) << info_text(*watched.app);
  const pid_t group = *watched.pid();

  watched.app->stop();
  // Fifty characters reach exactly to the end of the message value. This also fixes the order of
  // the keys, and leaves out whatever follows them.
  EXPECT_EQ(dump_json(to_json(watched.app->info())).substr(0, 50),
            R"({"status":"stopped","url":null,"message":"stopped")");
  // Checked without waiting: the address file is gone once stop() returns, while the group's
  // processes may take a little longer.
  EXPECT_FALSE(std::filesystem::exists(scratch.project / ".orvane" / "dev-url"));
  EXPECT_TRUE(wait_until([&] { return !group_alive(group); }, seconds(20)));
  // Counted only after the group is gone, so the notification of the stop itself is already
  // included.
  const std::size_t notified = watched.seen().size();
  // A few passes of the superseded run, which must change nothing.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(watched.seen().size(), notified);
  EXPECT_EQ(watched.app->info().status, DevStatus::stopped);
}

TEST_F(DevAppRun, TwoQuickRestartsLeaveOneLiveRun) {
  auto started = start(std::string("echo \"$$ $(readlink /proc/$$/ns/pid)\" >> dev-pids\n") + kServerPrintingUrl);
  Watched& watched = *started;
  DevApp::restart(watched.app);
  ASSERT_TRUE(watched.wait_status(DevStatus::running)) << info_text(*watched.app);
  const auto pids = pids_in(scratch.project / "dev-pids");
  // One or two pids may be recorded, depending on whether the first run got as far as its script
  // before the second restart. What counts is that a single one stays alive.
  ASSERT_FALSE(pids.empty());
  EXPECT_TRUE(wait_until([&] {
    int live = 0;
    for (pid_t pid : pids_in(scratch.project / "dev-pids")) live += alive(pid) ? 1 : 0;
    return live == 1;
  }, seconds(20)));
  MutexLock lock(watched.app->mutex);
  // start() restarted once and the test once more, and each restart raises the generation by one.
  EXPECT_EQ(watched.app->inner.generation, 2u);
}

TEST_F(DevAppRun, ChildrenGetTheServerVariablesAndTheWrapperPipe) {
  ::setenv("ORVANE_DATA_DIR", (scratch.temp->path() / "data").c_str(), 1);
  auto started = start("env > env.txt\nreadlink /proc/$$/fd/3 > fd3.txt\nexec sleep 300\n",
                       {{"ORVANE_AI_URL", "http://127.0.0.1:9/v1"}, {"ORVANE_AI_KEY", "k"}});
  // The shell creates fd3.txt empty before readlink writes to it, so its size is checked and not
  // its existence. env.txt was finished one command earlier and is complete by then.
  ASSERT_TRUE(wait_until([&] { return read_whole(scratch.project / "fd3.txt").size() > 0; }));
  ::unsetenv("ORVANE_DATA_DIR");
  const auto env = lines_of(read_whole(scratch.project / "env.txt"));
  auto has = [&](const std::string& line) { return std::find(env.begin(), env.end(), line) != env.end(); };
  for (const char* line : {"NO_COLOR=1", "FORCE_COLOR=0", "npm_config_yes=true", "npm_config_update_notifier=false",
                           "BROWSER=none", "ORVANE_AI_URL=http://127.0.0.1:9/v1", "ORVANE_AI_KEY=k"}) {
    EXPECT_TRUE(has(line)) << line;
  }
  EXPECT_TRUE(has("PORT=" + std::to_string(port_in_log(scratch.dev_log()))));
  // The variable was set in this process before the start, so its absence shows that it is
  // withheld from the child and not merely unset.
  for (const auto& line : env) EXPECT_FALSE(line.starts_with("ORVANE_DATA_DIR=")) << line;
  EXPECT_TRUE(read_whole(scratch.project / "fd3.txt").starts_with("pipe:")) << read_whole(scratch.project / "fd3.txt");
}

}  // namespace
}  // namespace orvane::devserver

namespace orvane::devserver {
namespace {

using namespace testing;

// A dev.log the run cannot write (a FIFO would wait for a reader for good, a
// link leads outside): the run still starts, says why in its log and writes
// nothing through the link.
TEST(DevAppLog, ALogThatIsNoRegularFileNeitherStopsTheRunNorIsWritten) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets the
    // folder of its own case.
    void (*plant)(const Scratch&);
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO",
       [](const Scratch& scratch) {
         fs::create_directories(scratch.project / ".orvane");
         ASSERT_EQ(::mkfifo((scratch.project / ".orvane" / "dev.log").c_str(), 0644), 0);
       },
       "not a regular file"},
      {"a link to an outside file",
       [](const Scratch& scratch) {
         fs::create_directories(scratch.project / ".orvane");
         write_text(scratch.temp->path() / "outside.txt", "theirs\n");
         fs::create_symlink(scratch.temp->path() / "outside.txt", scratch.project / ".orvane" / "dev.log");
       },
       std::strerror(ELOOP)},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    scratch.installed();
    scratch.dev_script(kServerPrintingUrl);
    // Has to come before the restart, so that the run meets the planted entry when it first opens
    // its log.
    c.plant(scratch);
    Watched watched(scratch.project, scratch.root);
    DevApp::restart(watched.app);
    ASSERT_TRUE(watched.wait_status(DevStatus::running, std::chrono::seconds(30)))
        << c.name << ": " << dump_json(to_json(watched.app->info()));
    const auto log = watched.app->info().log;
    ASSERT_FALSE(log.empty()) << c.name;
    // The reason stands in front of even the announcement of npm run dev. For the link it is the
    // text of ELOOP, the error open() gives when O_NOFOLLOW meets a symbolic link.
    EXPECT_EQ(log.front(), ".orvane/dev.log could not be written: " + c.reason) << c.name;
    // Only the link case creates this file; its unchanged text shows that nothing was written
    // through the link.
    if (fs::exists(scratch.temp->path() / "outside.txt")) {
      EXPECT_EQ(read_whole(scratch.temp->path() / "outside.txt"), "theirs\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::devserver
