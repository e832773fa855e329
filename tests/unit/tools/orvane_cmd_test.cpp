// orvane-cmd tool and agent_undo through the real dispatcher, as a child
// process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "../../support/classroom.h"
#include "../../support/orvane_cmd.h"

#include "agent/tools/run_shell.h"
#include "agent/tools/undo.h"
#include "support.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane {
namespace {

using tools_test::Activity;
using tools_test::read_all;
namespace fs = std::filesystem;

using Run = ::test_support::CmdRun;

Run run_cmd(const std::vector<std::string>& words) { return ::test_support::run_orvane_cmd(words); }

std::string tool_line(bool ok, const std::string& text) {
  ordered_json line;
  line["ok"] = ok;
  line["text"] = text;
  return dump_json(line);
}

TEST(OrvaneCmdTool, ReadListAndRefusals) {
  Activity activity;
  activity.write("abc.txt", "a\nb\nc\n");
  activity.write("web/src/main.js", "x");
  activity.write("web/node_modules/lib/index.js", "x");
  fs::create_symlink(activity.root() / "outside.txt", activity / "leak.txt");
  const std::string dir = activity.folder().string();
  auto run = run_cmd({"tool", "read_file", R"({"path":"abc.txt","offset":"+2","limit":1})", "--dir", dir,
                      "tool", "list_files", R"({"path":"web"})", "--dir", dir,
                      "tool", "read_file", R"({"path":"../x"})", "--dir", dir,
                      "tool", "write_file", R"({"path":"a.txt","content":"x"})", "--dir", dir, "--plan",
                      "tool", "preview_screenshot", "{}", "--dir", dir, "--no-images",
                      "tool", "Read_file", "{}", "--dir", dir,
                      "tool", "fetch_url", R"({"url":"http://127.0.0.1:9/"})", "--dir", dir,
                      "tool", "read_file", "{", "--dir", dir});
  ASSERT_EQ(run.lines.size(), 8u);
  EXPECT_EQ(run.lines[0], tool_line(true, "    2| b\n(lines 2\u20132 of 3)\n"));
  EXPECT_EQ(run.lines[1], tool_line(true, "web/src/\nweb/src/main.js"));
  EXPECT_EQ(run.lines[2], tool_line(false, "../x: outside the activity folder"));
  EXPECT_EQ(run.lines[3], tool_line(false, "Plan mode: nothing may change \u2014 no file writes or edits, no commands. "
                                           "Read and look only, then reply with your plan; the student switches to "
                                           "Build to carry it out."));
  EXPECT_EQ(run.lines[4], tool_line(false, "This model takes no images; use preview_page for the page's text instead."));
  EXPECT_EQ(run.lines[5], tool_line(false, "Unknown tool: Read_file"));
  EXPECT_TRUE(run.lines[6].starts_with(R"({"ok":false,"text":"http://127.0.0.1:9/: connect: )")) << run.lines[6];
  EXPECT_TRUE(run.lines[7].starts_with(R"({"ok":false,"text":"The arguments of this call are not valid JSON ()"))
      << run.lines[7];
  EXPECT_EQ(run.code, 1) << "a failed tool fails the run";

  run = run_cmd({"tool", "read_file", R"({"path":"leak.txt"})", "--dir", dir});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], tool_line(false, "leak.txt: outside the activity folder"));
  EXPECT_FALSE(fs::exists(activity.root() / "outside.txt"));
}

// The text of a tool line, which must be one JSON object.
json tool_answer(const std::string& line) {
  auto parsed = parse_json(line);
  EXPECT_TRUE(parsed) << line;
  return parsed ? *parsed : json::object();
}

TEST(OrvaneCmdTool, RunCommandLimitsOutputEnvironmentAndBackground) {
  Activity activity;
  const std::string dir = activity.folder().string();
  ::setenv("NODE_OPTIONS", "--inspect", 1);
  ::setenv("CI", "false", 1);
  auto run = run_cmd({"tool", "run_command", R"({"command":"sleep 30 & sleep 30","timeout_seconds":1})", "--dir", dir,
                      "--runtime", "/tmp/orvane-no-runtime",
                      "tool", "run_command", R"({"command":"yes","timeout_seconds":"2"})", "--dir", dir,
                      "--runtime", "/tmp/orvane-no-runtime",
                      "tool", "run_command", R"({"command":"env"})", "--dir", dir, "--runtime", "/tmp/orvane-rt",
                      "tool", "run_command", R"({"command":"sleep 30 & echo $! > bg.pid; echo started"})", "--dir", dir,
                      "--runtime", "/tmp/orvane-no-runtime"});
  ::unsetenv("NODE_OPTIONS");
  ::unsetenv("CI");
  ASSERT_EQ(run.lines.size(), 4u) << run.error_text;

  EXPECT_EQ(run.lines[0], tool_line(false, "$ sleep 30 & sleep 30\n(no output)\n[timed out after 1s and was stopped "
                                           "\u2014 run long-lived programs in the background]"));

  const json yes = tool_answer(run.lines[1]);
  EXPECT_EQ(yes["ok"], false);
  const std::string yes_text = yes.value("text", "");
  EXPECT_TRUE(yes_text.starts_with("$ yes\ny\ny\n")) << yes_text.substr(0, 40);
  EXPECT_TRUE(yes_text.ends_with("y\n[timed out after 2s and was stopped \u2014 run long-lived programs in the "
                                 "background]"));
  EXPECT_LE(yes_text.size(), agent::kShellHeadBytes + agent::kShellTailBytes + 200);

  const std::string env = "\n" + tool_answer(run.lines[2]).value("text", "") + "\n";
  EXPECT_NE(env.find("\nCI=1\n"), std::string::npos);
  EXPECT_EQ(env.find("\nNODE_OPTIONS="), std::string::npos);
  EXPECT_NE(env.find("\nPATH=" + dir + "/.venv/bin:/tmp/orvane-rt/"), std::string::npos) << env;
  EXPECT_NE(env.find("\nORVANE_RUNTIMES="), std::string::npos);

  EXPECT_EQ(run.lines[3], tool_line(true, "$ sleep 30 & echo $! > bg.pid; echo started\nstarted\n[exit code 0]"));
  const pid_t background = std::stoi(read_all(activity / "bg.pid"));
  EXPECT_EQ(::kill(background, 0), 0) << "a program started in the background keeps running";
  ::kill(background, SIGKILL);
}

TEST(OrvaneCmdTool, FetchUrlAgainstTheClassServer) {
  Activity activity;
  test_support::Classroom server(activity.root() / "classroom");
  const std::string dir = activity.folder().string();
  auto run = run_cmd({"tool", "fetch_url", dump_json(json{{"url", server.url("/fetch/moved")}}), "--dir", dir,
                      "tool", "fetch_url", dump_json(json{{"url", server.url("/fetch/missing")}}), "--dir", dir,
                      "tool", "fetch_url", R"({"url":" ftp://files.example/x"})", "--dir", dir});
  ASSERT_EQ(run.lines.size(), 3u) << run.error_text;
  EXPECT_EQ(run.lines[0], tool_line(true, server.url("/fetch/moved") + " (200, text/html)\nHello caf\u00e9\n"
                                                                        "First & second\nNext"));
  EXPECT_EQ(run.lines[1], tool_line(false, server.url("/fetch/missing") + " (404, text/html)\nNo such page"));
  EXPECT_EQ(run.lines[2], tool_line(false, "only http(s) pages can be fetched:  ftp://files.example/x"));
}

TEST(OrvaneCmdTool, UndoRestoresTheNewestSnapshotThroughTheDispatcher) {
  Activity activity;
  activity.write("app.txt", "before");
  const auto snapshot = activity / ".orvane/undo/1700000000000";
  agent::snapshot_before(snapshot, activity.folder(), activity / "app.txt");
  activity.write("app.txt", "after");
  agent::snapshot_before(snapshot, activity.folder(), activity / "new.txt");
  activity.write("new.txt", "created");
  const std::string undo = dump_json(json{{"conversation", "a1"}, {"dir", activity.folder().string()}});

  auto run = run_cmd({"call", "agent_undo", undo, "call", "agent_undo", undo});
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "2");
  EXPECT_EQ(run.lines[1], "ERR: 되돌릴 변경이 없어요");
  EXPECT_EQ(read_all(activity / "app.txt"), "before");
  EXPECT_FALSE(fs::exists(activity / "new.txt"));

  activity.write(".orvane/undo/5/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"../../x"}]})");
  run = run_cmd({"call", "agent_undo", undo});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0],
            "ERR: undo snapshot 5: entry app.txt names the backup \"../../x\", which this system never writes; "
            "nothing was restored");
  EXPECT_EQ(read_all(activity / "app.txt"), "before");
}

}  // namespace
}  // namespace orvane
