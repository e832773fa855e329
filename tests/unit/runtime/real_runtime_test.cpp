// The real runtimes archive made by scripts/make-runtimes.sh. CTest runs these
// under the label runtime-real with ORVANE_REAL_RUNTIMES naming the build's
// resources folder; without it (the plain unit run) they are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/environment.h"
#include "support/orvane_cmd.h"
#include "support/runtime_archive.h"
#include "runtime/runtimes.h"
#include "runtime/student_env.h"
#include "runtime/venv.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::TempEnvironment;

// Installs the real runtimes anew for each test and hands it their root and manifest. GoogleTest
// builds a new fixture object per test, so no test sees what another left in these members.
class RealRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* resources = std::getenv("ORVANE_REAL_RUNTIMES");
    // A skip or a failed ASSERT in SetUp also keeps the test body from running, so the bodies can
    // rely on root and manifest being filled in.
    if (resources == nullptr) GTEST_SKIP() << "ORVANE_REAL_RUNTIMES is not set";
    auto installed = ensure_runtimes_from({fs::path(resources)});
    ASSERT_TRUE(installed) << installed.error();
    // Zero would mean that an installed runtime was found; a positive time proves that this call
    // unpacked the archive.
    ASSERT_GT(installed->unpack_seconds, 0);
    root = installed->root;
    manifest = installed->manifest;
  }

  // Runs `argv` in `folder` as a student process would run.
  process::Output run(std::vector<std::string> argv, const fs::path& folder) {
    process::Command command;
    command.argv = std::move(argv);
    command.cwd = folder.string();
    // The tests start npm, python and uv by bare name, so this environment has to lead to the
    // bundled programs, or to those of the folder's venv.
    command.env = student_process_env(root, folder, true);
    process::CaptureOptions options;
    options.timeout = std::chrono::seconds(300);
    auto output = process::run_capture(command, options);
    // An ASSERT would not compile here, as it returns without a value. After a failure the caller
    // gets an empty Output and goes on to its own checks.
    EXPECT_TRUE(output) << output.error();
    return output ? *output : process::Output{};
  }

  TempEnvironment folders;
  fs::path root;
  Manifest manifest;
};

TEST_F(RealRuntime, NodeWithSqliteAndNpm) {
  fs::create_directories(folders.workspace);
  auto node = run({(root / "node/bin/node").string(), "-e",
                   "const { DatabaseSync } = require('node:sqlite');"
                   "const db = new DatabaseSync(':memory:');"
                   "console.log(process.version, db.prepare('select 41 + 1 as n').get().n)"},
                  folders.workspace);
  EXPECT_TRUE(node.status.success()) << node.stderr_text;
  // Node prints its version with a leading v, which the manifest leaves out, and console.log puts
  // a space between its arguments. A manifest version of 22.24.0 thus expects "v22.24.0 42".
  EXPECT_EQ(node.stdout_text, "v" + manifest.node + " 42\n");

  auto npm = run({"npm", "--version"}, folders.workspace);
  EXPECT_TRUE(npm.status.success()) << npm.stderr_text;
  EXPECT_FALSE(npm.stdout_text.empty());
}

TEST_F(RealRuntime, PythonMakesAVenvWithPipAndItsModules) {
  fs::path folder = folders.workspace / "project" / "activity";
  // This has to come before the python runs below, since it makes the .venv they are checked
  // against.
  auto made = ensure_workspace(root, folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(venv_is_healthy(folder));

  // ssl, sqlite3, ctypes and tkinter rest on native libraries, so a broken bundle shows up as a
  // failed import. Inside a venv sys.prefix differs from sys.base_prefix, which is why False is
  // the wanted answer.
  auto modules = run({"python", "-c",
                      "import sys, ssl, sqlite3, ctypes, tkinter, venv;"
                      "print(sys.prefix == sys.base_prefix, sys.version.split()[0])"},
                     folder);
  EXPECT_TRUE(modules.status.success()) << modules.stderr_text;
  EXPECT_EQ(modules.stdout_text, "False " + manifest.python + "\n") << "python on PATH is the venv's";

  auto pip = run({"python", "-m", "pip", "--version"}, folder);
  EXPECT_TRUE(pip.status.success()) << pip.stderr_text;
  // pip prints the folder it was loaded from, so the .venv path in its output shows whose pip
  // answered.
  EXPECT_NE(pip.stdout_text.find((folder / ".venv").string()), std::string::npos) << pip.stdout_text;

  auto uv = run({"uv", "pip", "--version"}, folder);
  EXPECT_TRUE(uv.status.success()) << uv.stderr_text;
  EXPECT_NE(uv.stdout_text.find("pip "), std::string::npos) << uv.stdout_text;
  // A failing status alone could also mean that uv was not found, so the message is checked too.
  auto unsupported = run({"uv", "run", "x"}, folder);
  EXPECT_FALSE(unsupported.status.success());
  EXPECT_NE(unsupported.stderr_text.find("not supported"), std::string::npos) << unsupported.stderr_text;
}

TEST_F(RealRuntime, CommandHarnessPreparesWithoutTouchingTheWorkspace) {
  fs::path data = folders.root / "harness-data";
  process::Command command;
  // Both calls run in one process: the first has to unpack, the second has to find the result and
  // report 0 seconds.
  command.argv = {ORVANE_BINARY_DIR "/orvane-cmd", "call", "runtime_prepare", "{}", "call", "runtime_prepare", "{}"};
  command.env = process::current_environment();
  // SetUp has already installed the runtimes in the test's usual data folder. A separate one makes
  // the harness start from nothing.
  set_variable(*command.env, "ORVANE_DATA_DIR", data.string());
  set_variable(*command.env, "ORVANE_RESOURCES_DIR", std::getenv("ORVANE_REAL_RUNTIMES"));
  test_support::watch_stalls(command);
  process::CaptureOptions options;
  options.timeout = std::chrono::seconds(300);
  auto output = process::run_capture(command, options);
  ASSERT_TRUE(output) << output.error();
  // The program's own name is left out, so the arguments passed on start at "call".
  test_support::expect_no_stall(output->stderr_text, {command.argv.begin() + 1, command.argv.end()});
  ASSERT_TRUE(output->status.success()) << output->stderr_text;

  std::vector<json> answers;
  std::istringstream lines(output->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    // Other output lines are passed over. An answer is recognised by its first key, so it must be
    // written with manifest in front.
    if (line.starts_with("{\"manifest\"")) answers.push_back(json::parse(line));
  }
  ASSERT_EQ(answers.size(), 2u) << output->stdout_text;
  // Compared as raw text because the order of the keys is part of the check, and looking fields up
  // in parsed JSON would not show it.
  const std::string prefix = "{\"manifest\":{\"id\":\"" + manifest.id + "\",\"target\":";
  EXPECT_TRUE(output->stdout_text.starts_with(prefix)) << output->stdout_text;
  for (const char* key : {"\"os\":\"linux\",\"shell\":\"zsh\",\"root\":", "\"workspace\":", "\"data_dir\":",
                          "\"unpack_seconds\":"}) {
    EXPECT_NE(output->stdout_text.find(key), std::string::npos) << key;
  }
  EXPECT_GT(answers[0]["unpack_seconds"].get<double>(), 0);
  EXPECT_EQ(answers[1]["unpack_seconds"].get<double>(), 0);
  EXPECT_EQ(answers[0]["workspace"], folders.workspace.string());
  EXPECT_EQ(answers[0]["data_dir"], data.string());
  // Nothing in this test or in SetUp creates the workspace, so its presence would mean that
  // preparing the runtimes did.
  EXPECT_FALSE(fs::exists(folders.workspace)) << "no workspace folder and no venv";
}

}  // namespace
}  // namespace orvane::runtime
