// A terminal's close, played through orvane-cmd in either form of
// confinement (the form is chosen once per process): the session is hung
// up, and what the terminal ran is given the hang-up grace to end by
// itself before what is left is ended.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "pty/terminal.h"
#include "runtime/sandbox.h"
#include "support.h"
#include "support/locks.h"
#include "support/orvane_cmd.h"

namespace orvane::pty {
namespace {

namespace fs = std::filesystem;
using testing::Terminals;
using testing::wait_until;

struct Form {
  const char* name;
  bool landlock_alone;
};

class HangUp : public ::testing::TestWithParam<Form> {};

TEST_P(HangUp, WhatTheTerminalRanHasTheGraceThenNothingOutlivesIt) {
  struct Case {
    const char* name;
    std::string script;  // run by sh in the terminal; prints READY once its trap is set
    bool finishes;       // its SIGHUP handler writes hup-done, else it holds the lock `held` until ended
  };
  const Case cases[] = {
      {"a handler that finishes its work in 200 ms",
       "trap 'trap \"\" HUP; sleep 0.2; echo done > hup-done; exit 0' HUP\n"
       "echo READY\n"
       "while :; do sleep 1 & wait $!; done\n",
       true},
      {"a program that ignores the hang-up", "trap '' HUP\nexec flock held sh -c 'echo READY; exec sleep 300'\n", false},
  };
  for (const Case& c : cases) {
    Terminals t;
    if (GetParam().landlock_alone) {
      t.folders.environment.set("ORVANE_BWRAP", (t.folders.root / "no-bwrap").string());
    } else if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces) {
      GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
    }
    std::ofstream(t.activity() / "job.sh") << c.script;
    const auto run = test_support::run_orvane_cmd({
        "--events", (t.folders.root / "events.jsonl").string(),
        "call", "pty_spawn", json{{"cols", 80}, {"rows", 24}, {"workspace", t.activity().string()}}.dump(),
        "wait-event", "pty-output", "orvane",
        "call", "pty_write", json{{"id", 1}, {"data", "sh job.sh\r"}}.dump(),
        "wait-event", "pty-output", "READY",
        "call", "pty_kill", json{{"id", 1}}.dump(),
        "wait-event", "pty-exit", "1"});
    ASSERT_EQ(run.code, 0) << c.name << ": " << run.error_text << run.output;
    if (c.finishes) {
      EXPECT_TRUE(wait_until([&] { return fs::exists(t.activity() / "hup-done"); }, std::chrono::seconds(10)))
          << c.name << ": the handler did not get to finish";
      EXPECT_EQ(test_support::read_whole(t.activity() / "hup-done"), "done\n") << c.name;
    } else {
      EXPECT_TRUE(test_support::lock_released(t.activity() / "held")) << c.name << ": it outlived the close";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, HangUp, ::testing::Values(Form{"Sandbox", false}, Form{"LandlockAlone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::pty
