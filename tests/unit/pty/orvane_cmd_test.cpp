// The terminal through orvane-cmd, as a check would drive it.
#include <gtest/gtest.h>

#include "support/orvane_cmd.h"
#include "pty/shell_command.h"
#include "support.h"

namespace orvane::pty {
namespace {

namespace fs = std::filesystem;
using testing::Terminals;

TEST(OrvaneCmd, SpawnWaitWriteExitThenNoSuchTerminal) {
  Terminals t;  // the folders and runtime; orvane-cmd inherits the environment
  const fs::path events = t.folders.root / "events.jsonl";
  const std::string folder = t.activity().string();
  auto run = test_support::run_orvane_cmd(
      {"--events", events.string(), "call", "pty_spawn",
       json{{"cols", 100}, {"rows", 30}, {"workspace", folder}}.dump(), "wait-event", "pty-output", "orvane",
       "call", "pty_write", R"({"id":1,"data":"echo Z=$ZDOTDIR; exit\r"})", "wait-event", "pty-exit", "1",
       "call", "pty_write", R"({"id":1,"data":"x"})", "call", "pty_spawn",
       json{{"cols", 100}, {"rows", 30}, {"workspace", folder}}.dump(), "call", "pty_spawn",
       json{{"cols", 100}, {"rows", 30}, {"workspace", "/"}}.dump()});
  ASSERT_EQ(run.lines.size(), 7u) << run.error_text;
  EXPECT_EQ(run.lines[0], "1");
  auto prompt = json::parse(run.lines[1]);
  EXPECT_EQ(prompt["id"], 1);
  const std::string sign = ::geteuid() == 0 ? "# " : "% ";
  EXPECT_NE(prompt["data"].get<std::string>().find(" a " + sign), std::string::npos) << run.lines[1];
  EXPECT_EQ(run.lines[2], "null");
  EXPECT_EQ(run.lines[3], "1");
  EXPECT_EQ(run.lines[4], "ERR: no such terminal");
  EXPECT_EQ(run.lines[5], "2");
  EXPECT_EQ(run.lines[6], "ERR: 작업 폴더가 아니에요");
  EXPECT_EQ(run.code, 1);
  const std::string lines = test_support::read_whole(events);
  EXPECT_NE(lines.find("Z=" + shell_folder(t.activity()).string()), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"event":"pty-exit","payload":1})"), std::string::npos);
}

TEST(OrvaneCmd, WaitEventGivesUpAfterItsTimeout) {
  Terminals t;
  auto run = test_support::run_orvane_cmd({"wait-event", "pty-exit", "1", "--timeout", "0.2"});
  ASSERT_EQ(run.lines.size(), 1u) << run.error_text;
  EXPECT_EQ(run.lines[0], R"(ERR: wait-event pty-exit: no event holding "1" within 0.2 s)");
  EXPECT_EQ(run.code, 1);
  auto usage = test_support::run_orvane_cmd({"wait-event", "pty-exit", "1", "--timeout", "soon"});
  EXPECT_EQ(usage.code, 2);
}

}  // namespace
}  // namespace orvane::pty
