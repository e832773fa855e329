// deploy::run with real shell commands: environment, kept lines, failures.
#include "deploy/run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "devserver/install.h"
#include "util/rt.h"

#include "support/process_ids.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/poll.h"
#include "support/swapper.h"
#include "util/files.h"
#include "util/proc.h"

namespace orvane {
namespace {

struct RunFolder {
  files::TempDir temp = *files::TempDir::create("orvane-run-");
  std::filesystem::path folder = temp.path() / "app";
  std::filesystem::path runtime = temp.path() / "runtime";
  RunFolder() {
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(runtime);
  }
  Status run(const std::string& line, const deploy::EnvironmentPairs& extra = {}) const {
    return deploy::run(line, folder, runtime, extra);
  }
  std::string file(const std::string& name) const { return test_support::read_whole(folder / name); }
};

TEST(DeployRun, FixedPairsThenTheCallersLaterOnesWin) {
  RunFolder run;
  test_support::ScopedEnvironment environment;
  environment.set("ORVANE_BASE", "/inherited/");
  environment.set("NO_COLOR", "0");
  ASSERT_TRUE(run.run("env > env.txt", {{"ORVANE_BASE", "/first/"}, {"X_PAIR", "1"}, {"ORVANE_BASE", "/apps/a/"}}));
  const std::string seen = run.file("env.txt");
  for (const char* line : {"\nNO_COLOR=1\n", "\nFORCE_COLOR=0\n", "\nnpm_config_yes=true\n",
                           "\nnpm_config_update_notifier=false\n", "\nORVANE_BASE=/apps/a/\n", "\nX_PAIR=1\n"}) {
    EXPECT_NE(("\n" + seen).find(line), std::string::npos) << line << "\n" << seen;
  }
  EXPECT_EQ(("\n" + seen).find("ORVANE_BASE=/inherited/"), std::string::npos);
}

TEST(DeployRun, ExitStatusDecides) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<std::string> error;  // nullopt: success
  } cases[] = {
      {"zero with npm's error report", "echo 'npm ERR! code 1' >&2; exit 0", std::nullopt},
      {"non-zero without output", "exit 3", "exit 3 failed:\n"},
      {"CR dropped, a last line without LF kept", "printf 'one\\r\\n'; printf 'two'; exit 2",
       "printf 'one\\r\\n'; printf 'two'; exit 2 failed:\none\ntwo"},
      {"npm warnings in any case left out",
       "echo 'npm warn deprecated'; echo '  Npm WARNING old'; echo '\tnpm warn x'; echo 'not npm warn'; exit 1",
       "echo 'npm warn deprecated'; echo '  Npm WARNING old'; echo '\tnpm warn x'; echo 'not npm warn'; exit 1 "
       "failed:\nnot npm warn"},
      {"ended by a signal", "kill -9 $$", "kill -9 $$ failed:\n"},
  };
  for (const auto& item : cases) {
    RunFolder run;
    auto done = run.run(item.line);
    EXPECT_EQ(done.has_value(), !item.error) << item.name;
    if (!done && item.error) {
      EXPECT_EQ(done.error(), *item.error) << item.name;
    }
  }
}

TEST(DeployRun, KeepsTheLastFortyLinesOfOneStream) {
  RunFolder run;
  // Far more than a pipe holds, a line that is not UTF-8, then the lines
  // that remain; all on standard error, so their order is fixed.
  auto done = run.run(
      "{ head -c 3000000 /dev/zero | tr '\\0' 'x' | fold -w 1000; echo; printf 'bad \\377 byte\\n'; "
      "i=1; while [ $i -le 39 ]; do echo \"tail $i\"; i=$((i+1)); done; } >&2; exit 1");
  ASSERT_FALSE(done);
  const std::string& text = done.error();
  const std::string kept = text.substr(text.find(" failed:\n") + 9);
  std::string expected = "bad \xEF\xBF\xBD byte";
  for (int i = 1; i <= 39; ++i) expected += "\ntail " + std::to_string(i);
  EXPECT_EQ(kept, expected);
}

TEST(DeployRun, BothStreamsAreKeptAndDrained) {
  RunFolder run;
  // Both streams flood at once: a reader that stopped would leave the
  // command blocked for good.
  auto done = run.run(
      "head -c 2000000 /dev/zero | tr '\\0' 'o' | fold -w 100 & "
      "head -c 2000000 /dev/zero | tr '\\0' 'e' | fold -w 100 >&2; wait; echo out-end; echo err-end >&2; exit 1");
  ASSERT_FALSE(done);
  const std::string kept = done.error().substr(done.error().find(" failed:\n") + 9);
  std::size_t lines = 1;
  for (char byte : kept) lines += byte == '\n';
  EXPECT_EQ(lines, 40u);
  // The two pipes are read side by side, so which end marker is read last
  // depends on the readers' pace; the last line kept is one of them.
  EXPECT_TRUE(kept.ends_with("out-end") || kept.ends_with("err-end")) << kept;
}

TEST(DeployRun, AMissingFolderCannotStart) {
  RunFolder run;
  auto done = deploy::run("npm run build", run.temp.path() / "missing", run.runtime);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("couldn't run npm run build: ")) << done.error();
}

TEST(DeployRun, BuildTaskRemovesTheOldDistAndPacks) {
  RunFolder run;
  test_support::write_text(run.folder / "dist/stale.txt", "old");
  test_support::write_text(run.runtime / "node/bin/npm",
                           "#!/bin/sh\nmkdir -p dist/public && echo \"$ORVANE_BASE\" > dist/public/index.html && "
                           "echo s > dist/server.js\n");
  std::filesystem::permissions(run.runtime / "node/bin/npm", std::filesystem::perms::owner_all);
  auto archive = deploy::build_task(run.folder, run.runtime, "/apps/x/");
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_FALSE(std::filesystem::exists(run.folder / "dist/stale.txt"));
  EXPECT_EQ(run.file("dist/public/index.html"), "/apps/x/\n");

  test_support::write_text(run.runtime / "node/bin/npm", "#!/bin/sh\nmkdir -p dist\n");
  auto missing = deploy::build_task(run.folder, run.runtime, "/apps/x/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the build has no dist/public/index.html or dist/server.js");
}

// A command running beside the deploy swaps a folder of the old dist for a
// link to a folder elsewhere holding files of the same names, again and
// again, while the old dist is removed: only the activity's own files go.
TEST(DeployRun, TheOldDistsRemovalNeverReachesThroughASwappedFolder) {
  RunFolder run;
  test_support::write_text(run.runtime / "node/bin/npm",
                           "#!/bin/sh\nmkdir -p dist/public && echo i > dist/public/index.html && "
                           "echo s > dist/server.js\n");
  std::filesystem::permissions(run.runtime / "node/bin/npm", std::filesystem::perms::owner_all);
  const std::filesystem::path outside = run.temp.path() / "home-folder";
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    test_support::write_text(run.folder / "dist/a" / name, "old build");
    test_support::write_text(outside / name, "the student's own");
  }
  {
    test_support::Swapper racer(run.folder / "dist/a", outside, run.temp.path() / "spare",
                                test_support::Swapper::When::again_and_again);
    (void)deploy::build_task(run.folder, run.runtime, "/apps/x/");
  }
  int kept = 0;
  for (int i = 0; i < kFiles; ++i) kept += std::filesystem::exists(outside / ("f" + std::to_string(i) + ".txt"));
  EXPECT_EQ(kept, kFiles) << "files removed outside the activity folder";
}

// Output without line feeds is kept as a line cut to its first
// kKeptLineBytes bytes, with a mark saying how much was left out, however
// long it runs: the error text stays small.
TEST(DeployRun, ALongLineIsKeptCutWithAMark) {
  const std::string kept_x(deploy::kKeptLineBytes, 'x');
  struct Case {
    const char* name;
    const char* line;
    std::string kept;  // after " failed:\n"
  } cases[] = {
      {"40 MB without a line feed", "head -c 40000000 /dev/zero | tr '\\0' x; exit 1",
       kept_x + "… (39998000 more bytes cut)"},
      {"a long line between short ones, stderr",
       "{ echo before; head -c 5000 /dev/zero | tr '\\0' x; echo; echo after; } >&2; exit 1",
       "before\n" + kept_x + "… (3000 more bytes cut)\nafter"},
      {"exactly the kept length is not cut", "head -c 2000 /dev/zero | tr '\\0' x; echo; exit 1", kept_x},
      {"a character cut through is left out whole",
       "{ head -c 1999 /dev/zero | tr '\\0' x; printf '\\352\\260\\200yz'; } ; exit 1",
       std::string(deploy::kKeptLineBytes - 1, 'x') + "… (5 more bytes cut)"},
  };
  for (const auto& item : cases) {
    RunFolder run;
    auto done = run.run(item.line);
    ASSERT_FALSE(done) << item.name;
    const std::string& text = done.error();
    ASSERT_NE(text.find(" failed:\n"), std::string::npos) << item.name << ": " << text.substr(0, 200);
    EXPECT_EQ(text.substr(text.find(" failed:\n") + 9), item.kept) << item.name;
  }
}

// Whether the process `pid` has ended (gone, or a zombie nobody reaped yet),
// polled for a bounded time.
bool process_gone(pid_t pid) {
  return test_support::wait_until([&] { return !proc::living(pid); }, std::chrono::seconds(10));
}

pid_t pid_in(const RunFolder& run, const std::string& name) { return test_support::process_id(run.file(name)); }

// The run waits for the command's own process, not for what it leaves in
// the background holding the output: it answers once that ends, and the
// command's group (leftovers included) is ended with it.
TEST(DeployRun, ABackgroundProgramHoldingTheOutputDoesNotHoldTheRun) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<std::string> error;  // nullopt: success
  } cases[] = {
      {"success, a program left holding stdout", "sleep 600 & echo \"$! $(readlink /proc/$!/ns/pid)\" > held.pid; echo built", std::nullopt},
      {"failure, a program left holding stderr", "sleep 600 >&2 & echo \"$! $(readlink /proc/$!/ns/pid)\" > held.pid; echo broken >&2; exit 1",
       "sleep 600 >&2 & echo \"$! $(readlink /proc/$!/ns/pid)\" > held.pid; echo broken >&2; exit 1 failed:\nbroken"},
  };
  for (const auto& item : cases) {
    RunFolder run;
    auto done = run.run(item.line);
    EXPECT_EQ(done.has_value(), !item.error) << item.name;
    if (!done && item.error) {
      EXPECT_EQ(done.error(), *item.error) << item.name;
    }
    const pid_t held = pid_in(run, "held.pid");
    ASSERT_GT(held, 1) << item.name << ": " << run.file("held.pid");
    EXPECT_TRUE(process_gone(held)) << item.name << ": the leftover of the command's group was ended";
    if (!process_gone(held)) ::kill(held, SIGKILL);
  }
}

// A program that left the command's group and session still holds the
// output: the run stops reading shortly after the command's own process.
TEST(DeployRun, AProgramThatLeftTheGroupDoesNotHoldTheRun) {
  RunFolder run;
  auto done = run.run("setsid sleep 600 & echo \"$! $(readlink /proc/$!/ns/pid)\" > held.pid; echo built");
  EXPECT_TRUE(done) << done.error();
  const pid_t held = pid_in(run, "held.pid");
  if (held > 1) ::kill(held, SIGKILL);
}

// A command that never ends is stopped at the time limit with a text that
// says so, the last lines it printed with it; the build task passes the
// limit on. (The product's limit is generous; the cases give a small one.)
TEST(DeployRun, ACommandThatNeverEndsIsStoppedAtTheTimeLimit) {
  struct Case {
    const char* name;
    const char* line;
    std::string error;
  } cases[] = {
      {"silent", "sleep 600", "sleep 600 did not finish within 1 s and was stopped:\n"},
      {"printed, then waits", "echo 'npm warn x'; echo compiling; while :; do sleep 1; done",
       "echo 'npm warn x'; echo compiling; while :; do sleep 1; done did not finish within 1 s and was "
       "stopped:\ncompiling"},
  };
  for (const auto& item : cases) {
    RunFolder run;
    auto done = deploy::run(item.line, run.folder, run.runtime, {}, std::chrono::seconds(1));
    ASSERT_FALSE(done) << item.name;
    EXPECT_EQ(done.error(), item.error) << item.name;
  }

  RunFolder run;
  test_support::write_text(run.runtime / "node/bin/npm", "#!/bin/sh\necho watching; exec sleep 600\n");
  std::filesystem::permissions(run.runtime / "node/bin/npm", std::filesystem::perms::owner_all);
  auto built = deploy::build_task(run.folder, run.runtime, "/apps/x/", std::chrono::seconds(1));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "npm run build did not finish within 1 s and was stopped:\nwatching");
  EXPECT_EQ(deploy::kRunTimeLimit, std::chrono::minutes(30));
}

// An npm that notes each install and marks the packages installed.
constexpr const char* kNotingNpm =
    "#!/bin/sh\necho \"$*\" >> npm-ran.txt\nmkdir -p node_modules && : > node_modules/.package-lock.json\n";

TEST(DeployInstall, WaitsForTheFoldersOtherInstallThenInstallsOnlyWhatIsOutOfDate) {
  struct Case {
    const char* name;
    bool other_installs;
    const char* npm_ran;
  } cases[] = {
      {"the other install left the packages up to date", true, ""},
      {"the packages are still out of date", false, "install --no-audit --no-fund\n"},
  };
  for (const auto& item : cases) {
    RunFolder run;
    test_support::write_text(run.runtime / "node" / "bin" / "npm", kNotingNpm);
    std::filesystem::permissions(run.runtime / "node" / "bin" / "npm", std::filesystem::perms::owner_all);
    test_support::write_text(run.folder / "package.json", R"({"scripts":{"build":"vite build"}})");
    struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, (run.folder / "package.json").c_str(), old_times, 0);

    // The development server's install of the folder is under way.
    auto taken = devserver::hold_install(run.folder);
    ASSERT_TRUE(taken) << taken.error();
    std::optional<devserver::InstallHold> other(std::move(*taken));
    Status installed = fail("not run");
    std::atomic<bool> finished{false};
    auto thread = rt::spawn_thread("install-test", [&] {
      installed = deploy::install_task(run.folder, run.runtime);
      finished = true;
    });
    ASSERT_TRUE(thread) << thread.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(finished.load()) << item.name << ": it waits for the other install";
    EXPECT_FALSE(std::filesystem::exists(run.folder / "npm-ran.txt")) << item.name;
    if (item.other_installs) test_support::write_text(run.folder / "node_modules" / ".package-lock.json", "{}");
    other.reset();
    thread->join();
    EXPECT_TRUE(installed) << item.name << ": " << installed.error();
    EXPECT_EQ(run.file("npm-ran.txt"), item.npm_ran) << item.name;
  }
}

}  // namespace
}  // namespace orvane
