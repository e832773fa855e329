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

// One call is one child process, and its words can hold several `tool` or `call` requests in a
// row. The tests read one output line per request from `lines`, in the order of the requests, and
// the exit status of the whole run from `code`.
Run run_cmd(const std::vector<std::string>& words) { return ::test_support::run_orvane_cmd(words); }

// Expected lines are compared as text and not as parsed JSON, so key order and escaping count as
// much as the values. ordered_json keeps the keys in the order they are set here.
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
  // The target of this link is never created. The refusal further down therefore has to come from
  // where the link leads, and the last check of the test shows that reading through it did not
  // create the target either.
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
  // The offset "+2" is text with a sign and the limit 1 is a number, and both are accepted. Of the
  // three lines a, b and c only the second comes back, and the last line gives the range 2–2 of 3.
  EXPECT_EQ(run.lines[0], tool_line(true, "    2| b\n(lines 2\u20132 of 3)\n"));
  // The file under node_modules is left out although it exists. Paths are given from the activity
  // folder, not from the `web` that was asked for.
  EXPECT_EQ(run.lines[1], tool_line(true, "web/src/\nweb/src/main.js"));
  EXPECT_EQ(run.lines[2], tool_line(false, "../x: outside the activity folder"));
  EXPECT_EQ(run.lines[3], tool_line(false, "Plan mode: nothing may change \u2014 no file writes or edits, no commands. "
                                           "Read and look only, then reply with your plan; the student switches to "
                                           "Build to carry it out."));
  EXPECT_EQ(run.lines[4], tool_line(false, "This model takes no images; use preview_page for the page's text instead."));
  // Tool names are matched by case: this one differs from read_file in its first letter alone.
  EXPECT_EQ(run.lines[5], tool_line(false, "Unknown tool: Read_file"));
  // This check and the next fix only the start of the line and leave the wording of the underlying
  // reason open.
  EXPECT_TRUE(run.lines[6].starts_with(R"({"ok":false,"text":"http://127.0.0.1:9/: connect: )")) << run.lines[6];
  EXPECT_TRUE(run.lines[7].starts_with(R"({"ok":false,"text":"The arguments of this call are not valid JSON ()"))
      << run.lines[7];
  // Two of the eight requests succeeded, and the exit code is 1 all the same.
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

// The two variables are set in the test's own environment because the child process inherits it;
// the `env` request then shows what reaches a command. They are unset right after the run so that
// later tests in this process do not inherit them.
TEST(OrvaneCmdTool, RunCommandLimitsOutputEnvironmentAndBackground) {
  Activity activity;
  const std::string dir = activity.folder().string();
  ::setenv("NODE_OPTIONS", "--inspect", 1);
  ::setenv("CI", "false", 1);
  // The limits of 1 and "2" seconds end commands that would otherwise run for 30 seconds or
  // without end. The second limit is text, and the note `timed out after 2s` shows that it is read
  // as a number.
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
  // `yes` writes until it is stopped, so the answer must be cut to a head and a tail. The extra
  // 200 bytes leave room for what is put around the output, such as the command line and the
  // timeout note.
  EXPECT_LE(yes_text.size(), agent::kShellHeadBytes + agent::kShellTailBytes + 200);

  // The added line feeds let the searches below match from the start of a line: "\nCI=1\n" matches
  // neither `MY_CI=1` nor `CI=10`.
  const std::string env = "\n" + tool_answer(run.lines[2]).value("text", "") + "\n";
  // The test set CI to "false", so a value of 1 shows that the command's environment overrides the
  // inherited one. NODE_OPTIONS, by contrast, must be gone altogether.
  EXPECT_NE(env.find("\nCI=1\n"), std::string::npos);
  EXPECT_EQ(env.find("\nNODE_OPTIONS="), std::string::npos);
  // Order matters here: the activity's own .venv/bin is searched first and the folder given with
  // `--runtime` next, so their programs win over others of the same name later in PATH.
  EXPECT_NE(env.find("\nPATH=" + dir + "/.venv/bin:/tmp/orvane-rt/"), std::string::npos) << env;
  EXPECT_NE(env.find("\nORVANE_RUNTIMES="), std::string::npos);

  EXPECT_EQ(run.lines[3], tool_line(true, "$ sleep 30 & echo $! > bg.pid; echo started\nstarted\n[exit code 0]"));
  // The shell's `$!` is the process id of the background sleep. Finding the file here also shows
  // that the command ran with the activity folder as its working directory.
  const pid_t background = std::stoi(read_all(activity / "bg.pid"));
  // Signal 0 delivers nothing and only tells whether the process exists. The real signal after it
  // ends the sleep, which would otherwise outlive the test by up to 30 seconds.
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
  // An error status makes `ok` false, but the page's text is still passed on below the status
  // line.
  EXPECT_EQ(run.lines[1], tool_line(false, server.url("/fetch/missing") + " (404, text/html)\nNo such page"));
  // The URL is quoted back untrimmed: the blank before `ftp` is why two blanks follow the colon.
  EXPECT_EQ(run.lines[2], tool_line(false, "only http(s) pages can be fetched:  ftp://files.example/x"));
}

// ORVANE_SERVER for the harness started in this scope.
class ServerInUse {
 public:
  // The child process inherits this variable, so the object must be alive whenever run_cmd is
  // called.
  explicit ServerInUse(const std::string& origin) { ::setenv("ORVANE_SERVER", origin.c_str(), 1); }
  // The variable is removed and no earlier value is put back, so the lifetimes of two such objects
  // must not overlap.
  ~ServerInUse() { ::unsetenv("ORVANE_SERVER"); }
};

TEST(OrvaneCmdTool, ProjectOutputsToolWithTheViewsCookies) {
  Activity activity;
  test_support::Classroom server(activity.root() / "classroom");
  ServerInUse in_use(server.origin());
  const std::string dir = activity.folder().string();
  auto run = run_cmd({"--web-cookies", "sid=s-1; theme=dark", "tool", "project_outputs", "{}", "--dir", dir,
                      "--conversation", "activity-1", "tool", "project_outputs", R"({"activity_id":"document-1"})",
                      "--dir", dir});
  ASSERT_EQ(run.lines.size(), 2u) << run.error_text;
  const json list = tool_answer(run.lines[0]);
  EXPECT_EQ(list["ok"], true);
  const std::string text = list.value("text", "");
  // The first entry is checked up to its date, while the checks below look for the other two by
  // their type alone.
  EXPECT_TRUE(text.starts_with("The team's saved work in this project (read one with project_outputs and its "
                               "activity_id):\n- \u300c아이디어 모으기\u300d (브레인스토밍, session \u300c1차시\u300d, "
                               "saved 2026-03-02, "))
      << text;
  EXPECT_NE(text.find("(문서, session"), std::string::npos);
  EXPECT_NE(text.find("(화면 설계, session"), std::string::npos);
  EXPECT_EQ(run.lines[1], tool_line(true, "\u300c기획서\u300d \u2014 문서 (session \u300c1차시\u300d, saved "
                                          "2026-03-03):\n\n# 기획서\n지도와 장소 목록을 보여 준다."));
  const auto log = server.log_of("/api/desktop/build/outputs");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["query_raw"], "activityId=activity-1");
  EXPECT_EQ(log[0]["headers"]["cookie"], "sid=s-1; theme=dark");
  // The tool's `activity_id` travels as `outputActivityId`, while `activityId` names the activity
  // that asks. The first request took the latter from `--conversation`; this one gave none, so
  // `a1` was sent.
  EXPECT_EQ(log[1]["query_raw"], "activityId=a1&outputActivityId=document-1") << "the folder's name by default";

  run = run_cmd({"--web-cookies", "sid=outsider-7", "tool", "project_outputs", "{}", "--dir", dir});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], tool_line(false, "The student is not in a team for this project, so there is no team work "
                                           "to read. Ask them to paste what you need."));
  // Code 2 marks words the program cannot use, here cookies without any `name=value` pair, as
  // distinct from code 1 for a tool that failed.
  EXPECT_EQ(run_cmd({"--web-cookies", "nonsense", "tool", "project_outputs", "{}", "--dir", dir}).code, 2);
}

TEST(OrvaneCmdCall, ProjectOutputsAnswersTheServersJson) {
  Activity activity;
  test_support::Classroom server(activity.root() / "classroom");
  ServerInUse in_use(server.origin());
  auto run = run_cmd({"--web-cookies", "sid=s-1", "call", "project_outputs", R"({"activityId":"a1"})",
                      "call", "project_outputs", R"({"activityId":"a1","outputActivityId":null})",
                      "call", "project_outputs", R"({"activityId":"a1","outputActivityId":"design-1"})",
                      "call", "project_outputs", R"({"activityId":"a1","outputActivityId":"nope"})",
                      "call", "project_outputs", R"({"activityId":"server-error"})"});
  ASSERT_EQ(run.lines.size(), 5u) << run.error_text;
  EXPECT_TRUE(run.lines[0].starts_with(R"({"outputs":[{"activityId":"brainstorm-1","activityTitle":"아이디어 모으기",)"))
      << "keys in the order the server sent them: " << run.lines[0];
  // An `outputActivityId` of null counts as not given, so the list comes back and not a single
  // output.
  EXPECT_EQ(run.lines[1], run.lines[0]);
  EXPECT_TRUE(run.lines[2].starts_with(R"({"output":{"activityTitle":"화면 설계","activityType":"design",)")) << run.lines[2];
  // A failed `call` prints `ERR: ` and a reason where the JSON would stand, and the request after
  // it is still carried out.
  EXPECT_EQ(run.lines[3], "ERR: 저장된 결과가 없어요");
  EXPECT_EQ(run.lines[4], "ERR: 결과를 불러오지 못했어요");

  run = run_cmd({"--web-cookies", "sid=outsider-1", "call", "project_outputs", R"({"activityId":"a1"})",
                 "call", "project_outputs", R"({"activityId":"a1"})"});
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "ERR: 이 프로젝트의 팀에 속해 있지 않아서 가져올 팀 결과가 없어요");
  EXPECT_EQ(run.code, 1);
}

TEST(OrvaneCmdCall, ProjectOutputsReplyForms) {
  Activity activity;
  test_support::Classroom server(activity.root() / "classroom");
  ServerInUse in_use(server.origin());
  struct Case {
    const char* name;
    json reply;
    std::string line;  // "*" ends a prefix
  };
  // A 200 whose body is not JSON gives null, not an error. An empty 404 body is replaced by a
  // message built from the status, but an `error` that is present and empty is kept, which leaves
  // a bare `ERR: `. A body cut off midway counts as a failed connection even though the status was
  // 200.
  const Case cases[] = {
      {"200 with an HTML page", {{"body", "<html>hi</html>"}, {"headers", {{"Content-Type", "text/html"}}}}, "null"},
      {"404 with an empty body", {{"status", 404}, {"body", ""}}, "ERR: 플랫폼이 404 Not Found로 답했어요"},
      {"500 with an empty error", {{"status", 500}, {"json", {{"error", ""}}}}, "ERR: "},
      {"a body cut off after 200", {{"sse_raw", R"({"outputs":[{"activityId":)"}, {"cut", true}},
       "ERR: 플랫폼에 연결하지 못했어요: *"},
  };
  for (const auto& c : cases) {
    // The script is replaced before each run, so the same request meets a different reply every
    // time.
    server.load_script({{"GET /api/desktop/build/outputs", c.reply}});
    auto run = run_cmd({"call", "project_outputs", R"({"activityId":"a1"})"});
    ASSERT_EQ(run.lines.size(), 1u) << c.name;
    if (c.line.ends_with('*')) {
      EXPECT_TRUE(run.lines[0].starts_with(c.line.substr(0, c.line.size() - 1))) << c.name << ": " << run.lines[0];
    } else {
      EXPECT_EQ(run.lines[0], c.line) << c.name;
    }
  }
  EXPECT_FALSE(server.log_of("/api/desktop/build/outputs")[0]["headers"].contains("cookie"))
      << "without the class site's cookies no Cookie header goes";
}

// A token nobody is waiting for is no failure: with or without an image the answer is null and the
// exit code 0.
TEST(OrvaneCmdCall, CaptureDoneForAnUnknownTokenAnswersNull) {
  auto run = run_cmd({"call", "agent_capture_done", R"({"token":"1-2","image":"data:image/png;base64,AA"})",
                      "call", "agent_capture_done", R"({"token":"1-2"})"});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(run.code, 0);
}

TEST(OrvaneCmdTool, UndoRestoresTheNewestSnapshotThroughTheDispatcher) {
  Activity activity;
  activity.write("app.txt", "before");
  const auto snapshot = activity / ".orvane/undo/1700000000000";
  // The snapshot has to be taken before each write, since it records the state at that moment:
  // app.txt is kept with its content `before`, and new.txt, taken below into the same snapshot, is
  // recorded as not yet existing. That is why the undo rewrites the first and deletes the second.
  agent::snapshot_before(snapshot, activity.folder(), activity / "app.txt");
  activity.write("app.txt", "after");
  agent::snapshot_before(snapshot, activity.folder(), activity / "new.txt");
  activity.write("new.txt", "created");
  const std::string undo = dump_json(json{{"conversation", "a1"}, {"dir", activity.folder().string()}});

  auto run = run_cmd({"call", "agent_undo", undo, "call", "agent_undo", undo});
  ASSERT_EQ(run.lines.size(), 2u);
  // The answer is the number of files put back, here app.txt and new.txt. The second undo finds
  // nothing, so the first one used the snapshot up.
  EXPECT_EQ(run.lines[0], "2");
  EXPECT_EQ(run.lines[1], "ERR: 되돌릴 변경이 없어요");
  EXPECT_EQ(read_all(activity / "app.txt"), "before");
  EXPECT_FALSE(fs::exists(activity / "new.txt"));

  // This manifest is written by hand and its backup name leads out of the snapshot folder. The
  // undo must refuse the snapshot as a whole, naming the snapshot, the entry and the backup, and
  // leave app.txt as it was.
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
