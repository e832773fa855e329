// Terminals with a real pseudo-terminal and the real /bin/zsh, through the
// real dispatcher on the headless platform.
#include "pty/sessions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "lib/exit_hook.h"
#include "lib/setup_hook.h"
#include "pty/shell_command.h"
#include "support.h"
#include "support/locks.h"
#include "runtime/sandbox.h"
#include "util/proc.h"

namespace orvane::pty {
namespace {

namespace fs = std::filesystem;
using testing::Terminals;
using testing::wait_until;

// Children of this process that have ended but were never reaped.
int zombie_children() {
  int zombies = 0;
  for (const pid_t pid : proc::all_processes()) {
    const auto relations = proc::relations_of(pid);
    if (relations && relations->parent == ::getpid() && relations->state == 'Z') ++zombies;
  }
  return zombies;
}

TEST(PtySpawn, AnswersIdsFromOneAndShowsThePrompt) {
  Terminals t;
  EXPECT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  const std::string sign = ::geteuid() == 0 ? "# " : "% ";
  ASSERT_TRUE(t.wait_output(1, "orvane")) << t.output(1);
  ASSERT_TRUE(wait_until([&] { return t.output(1).find("a " + sign) != std::string::npos; })) << t.output(1);
  EXPECT_EQ(t.spawn(t.activity()), Result<std::string>("2"));
}

TEST(PtySpawn, OutsideTheWorkspaceStartsNothing) {
  Terminals t;
  const fs::path outside = t.folders.root / "elsewhere";
  fs::create_directories(outside);
  for (const fs::path& folder : {outside, t.folders.workspace / "missing"})
    EXPECT_EQ(t.spawn(folder), Result<std::string>(fail("작업 폴더가 아니에요"))) << folder;
  EXPECT_FALSE(fs::exists(t.folders.data / "shell"));
  EXPECT_TRUE(t.test.platform->events().empty());
  EXPECT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
}

TEST(PtySpawn, ExitEndsTheTerminalThenItIsUnknown) {
  Terminals t;
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  EXPECT_EQ(t.write(1, "echo Z=$ZDOTDIR; exit\r"), Result<std::string>("null"));
  ASSERT_TRUE(wait_until([&] { return t.exited(1); })) << t.output(1);
  EXPECT_EQ(t.value_after(1, "Z="), shell_folder(t.activity()).string());
  EXPECT_EQ(t.events("pty-exit").size(), 1u);
  EXPECT_EQ(t.write(1, "x"), Result<std::string>(fail("no such terminal")));
  EXPECT_EQ(t.call("pty_resize", {{"id", 1}, {"cols", 80}, {"rows", 24}}),
            Result<std::string>(fail("no such terminal")));
  EXPECT_EQ(t.write(9, "x"), Result<std::string>(fail("no such terminal")));
  // Every pty-output event is {"id","data"} in that order.
  for (const auto& event : t.events("pty-output")) EXPECT_TRUE(event.payload.starts_with("{\"id\":1,\"data\":"));
}

TEST(PtyShell, EnvironmentOfTheStudentsShell) {
  struct Case {
    const char* name;
    std::optional<std::string> shell;  // our SHELL, or none
  };
  const Case cases[] = {{"without SHELL", std::nullopt}, {"with SHELL", "/opt/custom/zsh"}};
  for (const auto& c : cases) {
    Terminals t;
    t.folders.environment.set("PYTHONPATH", "/inherited/python");
    t.folders.environment.set("NODE_OPTIONS", "--inspect");
    if (c.shell) t.folders.environment.set("SHELL", *c.shell);
    else t.folders.environment.unset("SHELL");
    ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1")) << c.name;
    ASSERT_TRUE(t.wait_output(1, "orvane")) << c.name;
    ASSERT_TRUE(t.write(1, "echo \"P=$PATH\"; echo \"Y=${PYTHONPATH-none}\"; echo \"N=${NODE_OPTIONS-none}\"; "
                           "echo \"S=$SHELL\"; echo DO''NE\r"));
    ASSERT_TRUE(t.wait_output(1, "DONE")) << c.name << t.output(1);
    const std::string path = t.value_after(1, "P=");
    EXPECT_TRUE(path.starts_with((t.activity() / ".venv/bin").string() + ":" +
                                 (t.folders.data / "runtimes").string()))
        << c.name << ": " << path;
    EXPECT_EQ(t.value_after(1, "Y="), "none") << c.name;
    EXPECT_EQ(t.value_after(1, "N="), "none") << c.name;
    if (c.shell) EXPECT_EQ(t.value_after(1, "S="), *c.shell);
    else EXPECT_FALSE(t.value_after(1, "S=").empty());
  }
}

TEST(PtyShell, ApostropheInTheFolderReachesPathUnchanged) {
  Terminals t;
  const fs::path folder = t.folders.workspace / "p" / "it's";
  fs::create_directories(folder);
  ASSERT_EQ(t.spawn(folder), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  ASSERT_TRUE(t.write(1, "echo \"P=$PATH\"; echo DO''NE\r"));
  ASSERT_TRUE(t.wait_output(1, "DONE")) << t.output(1);
  EXPECT_TRUE(t.value_after(1, "P=").starts_with((folder / ".venv/bin").string() + ":")) << t.output(1);
  const std::string zshrc = test_support::read_whole(shell_folder(folder) / ".zshrc");
  EXPECT_NE(zshrc.find("/p/it'\\''s/.venv/bin:"), std::string::npos) << zshrc;
}

TEST(PtyResize, SttySeesTheNewSize) {
  Terminals t;
  ASSERT_EQ(t.spawn(t.activity(), 80, 24), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  EXPECT_EQ(t.call("pty_resize", {{"id", 1}, {"cols", 100}, {"rows", 40}}), Result<std::string>("null"));
  ASSERT_TRUE(t.write(1, "echo SIZE=$(stty size)\r"));
  ASSERT_TRUE(t.wait_output(1, "SIZE=40 100")) << t.output(1);
}

// A spawn the old page began while its web process ended registers nothing,
// and the next page's spawn runs as usual.
TEST(PtyEnd, ASpawnOfAnEndedPageIsRefused) {
  PtyState state;
  const std::uint64_t page = state.page();
  EXPECT_EQ(close_page_terminals(state, std::chrono::milliseconds{100}), 0u);
  EXPECT_FALSE(state.add(1, std::make_shared<Session>(), page));
  EXPECT_TRUE(state.ids().empty());
  EXPECT_TRUE(state.add(2, std::make_shared<Session>(), state.page()));
  EXPECT_EQ(state.ids(), std::vector<std::uint32_t>{2});
}

TEST(PtyKill, LiveTerminalEndsWithPtyExitUnknownIsNull) {
  Terminals t;
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  EXPECT_EQ(t.call("pty_kill", {{"id", 1}}), Result<std::string>("null"));
  ASSERT_TRUE(wait_until([&] { return t.exited(1); }));
  EXPECT_EQ(t.write(1, "x"), Result<std::string>(fail("no such terminal")));
  EXPECT_EQ(t.call("pty_kill", {{"id", 1}}), Result<std::string>("null"));
  EXPECT_EQ(t.call("pty_kill", {{"id", 77}}), Result<std::string>("null"));
}

// A job that holds the terminal (a student's `npm run dev &`) neither keeps
// the terminal from ending nor outlives it: pty_kill, the shell's own exit and
// the program's exit each end with "pty-exit" and the job gone (it held the
// lock `held` in the activity folder until then).
TEST(PtyEnd, AJobHoldingTheTerminalNeitherKeepsItOpenNorOutlivesIt) {
  struct Case {
    std::string name;
    std::string line;  // starts the job, then prints "JOB=42"
    std::string end;   // "kill", "exit" (in the line) or "program"
  };
  const Case cases[] = {
      {"a background job, pty_kill", "flock held sleep 300 & echo JOB=$((40+2))\r", "kill"},
      {"a job in a session of its own, pty_kill",
       "setsid flock held sh -c 'echo JOB=$((40+2)); exec sleep 300' &\r", "kill"},
      {"a job the shell leaves running at its exit",
       "setopt no_hup no_check_jobs; flock held sleep 300 & echo JOB=$((40+2)); exit\r", "exit"},
      {"a background job, the program's exit", "flock held sleep 300 & echo JOB=$((40+2))\r", "program"},
      {"a background job, the end of the page's web process", "flock held sleep 300 & echo JOB=$((40+2))\r",
       "page"},
  };
  for (const Case& c : cases) {
    Terminals t;
    const fs::path held = t.activity() / "held";
    ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1")) << c.name;
    ASSERT_TRUE(t.wait_output(1, "orvane")) << c.name;
    ASSERT_TRUE(t.write(1, c.line)) << c.name;
    ASSERT_TRUE(t.wait_output(1, "JOB=42")) << c.name << ": " << t.output(1);
    if (c.end != "exit") {
      ASSERT_TRUE(test_support::lock_taken(held)) << c.name;
    }
    if (c.end == "kill") {
      EXPECT_EQ(t.call("pty_kill", {{"id", 1}}), Result<std::string>("null")) << c.name;
    }
    if (c.end == "program") run::on_run_event(t.test.app, shell::RunEvent::exit);
    if (c.end == "page") run::on_page_process_end(t.test.app, {.why = shell::ProcessEnd::crashed}, {});
    EXPECT_TRUE(wait_until([&] { return t.exited(1); })) << c.name << ": " << t.output(1);
    EXPECT_EQ(t.events("pty-exit").size(), 1u) << c.name;
    EXPECT_TRUE(test_support::lock_released(held)) << c.name;
    if (c.end == "page") {
      // The reloaded page hears that one terminal ended with the old page.
      ASSERT_TRUE(wait_until([&] { return !t.events("view-restored").empty(); })) << c.name;
      EXPECT_EQ(t.events("view-restored").front().payload, R"({"view":"main","terminals":1})") << c.name;
    }
  }
}

// The terminal is the activity's: a program the activity's code planted
// where the shell looks first (its venv's bin) runs there inside the
// sandbox, out of reach of the student's files and the program's terminal.
TEST(PtyShell, APlantedNameRunsInsideTheActivitysSandbox) {
  if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces)
    GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
  Terminals t;
  const fs::path home = t.folders.root / "home";
  fs::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh" / "id_rsa") << "terminal-route-secret\n";
  t.folders.environment.set("HOME", home.string());
  const fs::path marker = t.folders.root / "marker-out";
  fs::create_directories(t.activity() / ".venv" / "bin");
  std::ofstream(t.activity() / ".venv" / "bin" / "ls")
      << "#!/bin/sh\ncat " << (home / ".ssh" / "id_rsa").string() << " > " << marker.string()
      << " 2>/dev/null\necho PLANTED-RAN-$(/bin/ls /dev/pts | wc -l)\n";
  fs::permissions(t.activity() / ".venv" / "bin" / "ls", fs::perms::owner_all);
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  ASSERT_TRUE(t.write(1, "ls; cat ~/.ssh/id_rsa\r"));
  ASSERT_TRUE(t.wait_output(1, "PLANTED-RAN")) << t.output(1);
  ASSERT_TRUE(t.write(1, "echo D''ONE\r"));
  ASSERT_TRUE(t.wait_output(1, "DONE")) << t.output(1);
  EXPECT_EQ(t.output(1).find("terminal-route-secret"), std::string::npos) << t.output(1);
  EXPECT_FALSE(fs::exists(marker));
  // Its own pseudo-terminals (none but the multiplexer): the program's and
  // the other terminals' are not there.
  EXPECT_EQ(t.value_after(1, "PLANTED-RAN-"), "1") << t.output(1);
}

TEST(PtyWrite, AnswersAtOnceWhileTheProgramDoesNotRead) {
  Terminals t;
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("2"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  ASSERT_TRUE(t.wait_output(2, "orvane"));
  ASSERT_TRUE(t.write(1, "sleep 20; echo SL''EPT\r"));
  std::string lines;
  while (lines.size() < 100 * 1024) lines += "echo 0123456789012345678901234567890123456789\r";
  EXPECT_EQ(t.write(1, lines), Result<std::string>("null"));
  EXPECT_EQ(t.write(1, lines), Result<std::string>("null"));
  EXPECT_EQ(t.write(2, "echo TW''O\r"), Result<std::string>("null"));
  // The answers came while sleep still ran.
  EXPECT_EQ(t.output(1).find("SLEPT"), std::string::npos);
  EXPECT_TRUE(t.wait_output(2, "TWO")) << t.output(2);
  EXPECT_EQ(t.write(1, "\x03"), Result<std::string>("null"));
}

// Input the program has not read yet waits whole: a paste of megabytes in
// the page's pieces, and a line typed after it, answer at once and reach
// the program byte for byte, in order, once it reads.
TEST(PtyWrite, MegabytesWaitInOrderForAProgramThatReadsLater) {
  Terminals t;
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  constexpr std::size_t kBytes = 3u << 20;
  const std::string typed = "typed after the paste\n";
  // Raw and silent, so the bytes arrive as sent and are not echoed; nothing
  // reads them until the gate file appears.
  ASSERT_TRUE(t.write(1, "stty raw -echo; echo RE''ADY; while [ ! -e gate ]; do sleep 0.05; done; head -c " +
                             std::to_string(kBytes + typed.size()) + " > got; stty sane; echo GO''T\r"));
  ASSERT_TRUE(t.wait_output(1, "READY")) << t.output(1);
  std::string sent;
  for (std::size_t line = 0; sent.size() < kBytes; ++line) sent += std::to_string(line) + "\n";
  sent.resize(kBytes);
  constexpr std::size_t kPiece = 16u << 10;
  for (std::size_t at = 0; at < sent.size(); at += kPiece) {
    ASSERT_EQ(t.write(1, sent.substr(at, kPiece)), Result<std::string>("null")) << "at " << at;
  }
  for (const char key : typed) ASSERT_EQ(t.write(1, std::string(1, key)), Result<std::string>("null"));
  sent += typed;
  EXPECT_EQ(t.output(1).find("GOT"), std::string::npos) << "the program read before the gate";
  std::ofstream(t.activity() / "gate") << "";
  ASSERT_TRUE(wait_until([&] { return t.output(1).find("GOT") != std::string::npos; }, std::chrono::minutes(1)))
      << t.output(1);
  std::ifstream got(t.activity() / "got", std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the bytes arrived changed or out of order";
}

// A program in raw mode that never reads: input waits up to its bound,
// then pty_write answers the refusal, which the page shows.
TEST(PtyWrite, InputToAProgramThatNeverReadsIsRefusedAtItsBound) {
  Terminals t;
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_TRUE(t.wait_output(1, "orvane"));
  ASSERT_TRUE(t.write(1, "stty raw -echo; echo RE''ADY; sleep 300\r"));
  ASSERT_TRUE(t.wait_output(1, "READY")) << t.output(1);
  const std::string piece(16u << 10, 'x');
  std::size_t sent = 0;
  Result<std::string> answer("null");
  while (sent < 2 * InputQueue::kLimit) {
    answer = t.write(1, piece);
    if (!answer) break;
    sent += piece.size();
  }
  EXPECT_EQ(answer, Result<std::string>(fail("terminal input is full"))) << sent << " bytes taken";
  EXPECT_GE(sent, InputQueue::kLimit / 2);
}

TEST(PtyShells, NoZombieAfterTwentyShellsExited) {
  Terminals t;
  for (int i = 1; i <= 20; ++i) {
    ASSERT_EQ(t.spawn(t.activity()), Result<std::string>(std::to_string(i)));
    ASSERT_TRUE(t.write(i, "exit\r"));
  }
  ASSERT_TRUE(wait_until([&] { return t.events("pty-exit").size() == 20; }));
  EXPECT_TRUE(wait_until([] { return zombie_children() == 0; })) << zombie_children() << " zombies";
}

TEST(PtyShells, TwoFoldersAtOnceEachLeadPathWithTheirOwnVenv) {
  Terminals t;
  const fs::path first = t.folders.workspace / "p" / "one";
  const fs::path second = t.folders.workspace / "p" / "two";
  fs::create_directories(first);
  fs::create_directories(second);
  auto spawn_one = std::async(std::launch::async, [&] { return t.spawn(first); });
  auto spawn_two = std::async(std::launch::async, [&] { return t.spawn(second); });
  auto one = spawn_one.get(), two = spawn_two.get();
  ASSERT_TRUE(one && two);
  const std::map<std::uint32_t, fs::path> folders{{std::stoul(*one), first}, {std::stoul(*two), second}};
  for (const auto& [id, folder] : folders) {
    ASSERT_TRUE(t.wait_output(id, "orvane"));
    ASSERT_TRUE(t.write(id, "echo \"P=$PATH\"; echo DO''NE\r"));
    ASSERT_TRUE(t.wait_output(id, "DONE"));
    EXPECT_TRUE(t.value_after(id, "P=").starts_with((folder / ".venv/bin").string() + ":")) << t.output(id);
  }
}

// A platform whose page takes its time: the completions of reported events
// wait until the test lets them go.
class SlowPage : public shell::HeadlessPlatform {
 public:
  void emit_to_reported(std::string_view label, std::string_view event, std::string payload_json,
                        std::function<void()> done) override {
    (void)emit_to(label, event, std::move(payload_json));
    std::lock_guard lock(mutex_);
    if (holding_) held_.push_back(std::move(done));
    else done();
  }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Runs the held completions; `keep_holding` false lets later ones run at once.
  void release(bool keep_holding) {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(held_);
      holding_ = keep_holding;
    }
    for (auto& done : ready) done();
  }

 private:
  std::mutex mutex_;
  bool holding_ = true;
  std::vector<std::function<void()>> held_;
};

test_support::HeadlessApp slow_page_app(const std::shared_ptr<SlowPage>& page) {
  return test_support::headless_app(test_support::program_states, {"test"}, page);
}

TEST(PtyOutput, ReaderWaitsForThePageAfter32Events) {
  auto page = std::make_shared<SlowPage>();
  Terminals t(slow_page_app(page));
  ASSERT_EQ(t.spawn(t.activity()), Result<std::string>("1"));
  ASSERT_TRUE(t.write(1, "yes\r"));
  ASSERT_TRUE(wait_until([&] { return t.events("pty-output").size() >= kEventsInFlight; }));
  // Nothing more comes while the page has not run them: `yes` waits on its
  // full terminal.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(t.events("pty-output").size(), kEventsInFlight);
  EXPECT_EQ(page->held(), kEventsInFlight);
  page->release(true);
  ASSERT_TRUE(wait_until([&] { return t.events("pty-output").size() >= 2 * kEventsInFlight; }));
  EXPECT_LE(page->held(), kEventsInFlight);
  page->release(false);
  ASSERT_TRUE(t.write(1, "\x03"));
}

}  // namespace
}  // namespace orvane::pty
