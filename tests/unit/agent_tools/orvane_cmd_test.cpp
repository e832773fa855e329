// orvane-cmd tool and agent_undo through the real dispatcher, as a child
// process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "support/classroom.h"
#include "support/orvane_cmd.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "activity/snapshot.h"
#include "agent/tools/run_shell.h"
#include "support.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;
using agent_tools_test::read_whole;
namespace fs = std::filesystem;

using Run = ::test_support::CmdRun;

// Each tool or call group in the words makes one output line, in the order given, so a test can
// put several calls in one process and check run.lines by index.
Run run_cmd(const std::vector<std::string>& words) { return ::test_support::run_orvane_cmd(words); }

// Expected lines are compared byte for byte, so the object is an ordered_json, which keeps ok
// before text, and goes through dump_json so that escapes and non-ASCII characters are written as
// the project writes them.
std::string tool_line(bool ok, const std::string& text) {
  ordered_json line;
  line["ok"] = ok;
  line["text"] = text;
  return dump_json(line);
}

// Eight calls share one process here, and most of them fail. The count of eight lines shows that a
// failed call doesn't stop the ones after it.
TEST(OrvaneCmdTool, ReadListAndRefusals) {
  Activity activity;
  activity.write("abc.txt", "a\nb\nc\n");
  activity.write("web/src/main.js", "x");
  activity.write("web/node_modules/lib/index.js", "x");
  // The link points at a file that doesn't exist, so a check that looked only at existing targets
  // would miss it. The read must be refused for where the link leads.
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
  // The file under web/node_modules is left out of the listing, while folders are listed with a
  // closing slash ahead of what they hold.
  EXPECT_EQ(run.lines[1], tool_line(true, "web/src/\nweb/src/main.js"));
  EXPECT_EQ(run.lines[2], tool_line(false, "../x: outside the activity folder"));
  EXPECT_EQ(run.lines[3], tool_line(false, "Plan mode: nothing may change \u2014 no file writes or edits, no commands. "
                                           "Read and look only, then reply with your plan; the student switches to "
                                           "Build to carry it out."));
  EXPECT_EQ(run.lines[4], tool_line(false, "This model takes no images; use preview_page for the page's text instead."));
  // Tool names are matched with their case, so Read_file isn't taken for read_file.
  EXPECT_EQ(run.lines[5], tool_line(false, "Unknown tool: Read_file"));
  // This line and the next are checked by prefix only, because what follows is the detail of the
  // connect or parse error. The fetch counts on nothing listening at port 9 of the loopback
  // address.
  EXPECT_TRUE(run.lines[6].starts_with(R"({"ok":false,"text":"http://127.0.0.1:9/: connect: )")) << run.lines[6];
  EXPECT_TRUE(run.lines[7].starts_with(R"({"ok":false,"text":"The arguments of this call are not valid JSON ()"))
      << run.lines[7];
  // Two of the eight calls succeeded, yet one failure is enough for exit code 1.
  EXPECT_EQ(run.code, 1) << "a failed tool fails the run";

  run = run_cmd({"tool", "read_file", R"({"path":"leak.txt"})", "--dir", dir});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], tool_line(false, "leak.txt: outside the activity folder"));
  EXPECT_FALSE(fs::exists(activity.root() / "outside.txt"));
}

// The text of a tool line, which must be one JSON object.
json tool_answer(const std::string& line) {
  // A gtest ASSERT can't be used in a function that returns a value, so a bad line is recorded
  // with EXPECT and an empty object goes back. A caller reading value("text", "") then gets an
  // empty string and its own checks fail too.
  auto parsed = parse_json(line);
  EXPECT_TRUE(parsed) << line;
  return parsed ? *parsed : json::object();
}

TEST(OrvaneCmdTool, RunCommandLimitsOutputEnvironmentAndBackground) {
  Activity activity;
  const std::string dir = activity.folder().string();
  ::setenv("NODE_OPTIONS", "--inspect", 1);
  ::setenv("CI", "false", 1);
  // The first command leaves one sleep in the background and waits on the other, so its one-second
  // limit has to end both. The second writes without end and gives its limit as the string "2",
  // which counts like a number. The last returns at once and leaves a program behind.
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
                                           "\u2014 everything it started has ended; the app's server is the "
                                           "preview's development server, which runs on its own]"));

  // The output of yes is too long and too variable to compare whole, so the test checks its start,
  // its end and its size.
  const json yes = tool_answer(run.lines[1]);
  EXPECT_EQ(yes["ok"], false);
  const std::string yes_text = yes.value("text", "");
  EXPECT_TRUE(yes_text.starts_with("$ yes\ny\ny\n")) << yes_text.substr(0, 40);
  EXPECT_TRUE(yes_text.ends_with("y\n[timed out after 2s and was stopped \u2014 everything it started has "
                                 "ended; the app's server is the preview's development server, which runs on its "
                                 "own]"));
  // What is kept is a head and a tail of the output, each with its own byte limit. The extra 300
  // bytes leave room for the command line at the top and the closing note about the timeout.
  EXPECT_LE(yes_text.size(), agent::kShellHeadBytes + agent::kShellTailBytes + 300);

  // The added newlines let each variable be searched for as a whole line, even the last one.
  // Without the leading newline in the pattern, "CI=1" would also match the end of a longer name.
  const std::string env = "\n" + tool_answer(run.lines[2]).value("text", "") + "\n";
  // CI was set to false above and must come out as 1, and NODE_OPTIONS must be gone. Both show
  // that run_command sets up its own environment instead of handing on the one the test set.
  EXPECT_NE(env.find("\nCI=1\n"), std::string::npos);
  EXPECT_EQ(env.find("\nNODE_OPTIONS="), std::string::npos);
  // The activity's own .venv/bin comes first in PATH and the runtime folder given by --runtime
  // second, so programs installed in the activity win over the runtime's.
  EXPECT_NE(env.find("\nPATH=" + dir + "/.venv/bin:/tmp/orvane-rt/"), std::string::npos) << env;
  EXPECT_NE(env.find("\nORVANE_RUNTIMES="), std::string::npos);

  // Unlike the first command, this one ends by itself within its limit. Only a timeout ends what a
  // command started; a normal exit leaves background programs alone.
  EXPECT_EQ(run.lines[3], tool_line(true, "$ sleep 30 & echo $! > bg.pid; echo started\nstarted\n[exit code 0]"));
  // The shell wrote the id of its background sleep to bg.pid. Signal 0 delivers nothing and only
  // tells whether the process exists; the SIGKILL afterwards keeps the sleep from outliving the
  // test.
  const pid_t background = std::stoi(read_whole(activity / "bg.pid"));
  EXPECT_EQ(::kill(background, 0), 0) << "a program started in the background keeps running";
  ::kill(background, SIGKILL);
}

TEST(OrvaneCmdTool, FetchUrlAgainstTheClassServer) {
  Activity activity;
  test_support::Classroom server(activity.root() / "classroom");
  const std::string dir = activity.folder().string();
  // The server's address is known only at run time, so these arguments are built with dump_json
  // instead of being written as raw literals.
  auto run = run_cmd({"tool", "fetch_url", dump_json(json{{"url", server.url("/fetch/moved")}}), "--dir", dir,
                      "tool", "fetch_url", dump_json(json{{"url", server.url("/fetch/missing")}}), "--dir", dir,
                      "tool", "fetch_url", R"({"url":" ftp://files.example/x"})", "--dir", dir});
  ASSERT_EQ(run.lines.size(), 3u) << run.error_text;
  // The heading keeps the address that was asked for, and the page's markup is reduced to plain
  // text, one line for each block.
  EXPECT_EQ(run.lines[0], tool_line(true, server.url("/fetch/moved") + " (200, text/html)\nHello caf\u00e9\n"
                                                                        "First & second\nNext"));
  // An error status makes the call fail, but the page's text is still returned, so the model can
  // read what the server said.
  EXPECT_EQ(run.lines[1], tool_line(false, server.url("/fetch/missing") + " (404, text/html)\nNo such page"));
  // The address is quoted as it was given. Its leading space is why two spaces follow the colon.
  EXPECT_EQ(run.lines[2], tool_line(false, "only http(s) pages can be fetched:  ftp://files.example/x"));
}

// ORVANE_SERVER for the harness started in this scope.
class ServerInUse {
 public:
  // A started harness gets the variable from the environment, so this object must exist before
  // run_cmd is called. The destructor removes the variable and doesn't put back an earlier value,
  // so two such scopes must not be nested.
  explicit ServerInUse(const std::string& origin) { ::setenv("ORVANE_SERVER", origin.c_str(), 1); }
  ~ServerInUse() { ::unsetenv("ORVANE_SERVER"); }
};

// The same tool is called with and without an activity_id, and the server's log then shows which
// query and cookies each call really sent.
TEST(OrvaneCmdTool, ProjectOutputsToolWithTheViewsCookies) {
  Activity activity;
  test_support::Classroom server(activity.root() / "classroom");
  ServerInUse in_use(server.origin());
  const std::string dir = activity.folder().string();
  // Only the first call names a conversation. The second has none and falls back to the folder's
  // name, which shows up as activityId=a1 in the log below.
  auto run = run_cmd({"--web-cookies", "sid=s-1; theme=dark", "tool", "project_outputs", "{}", "--dir", dir,
                      "--conversation", "activity-1", "tool", "project_outputs", R"({"activity_id":"document-1"})",
                      "--dir", dir});
  ASSERT_EQ(run.lines.size(), 2u) << run.error_text;
  const json list = tool_answer(run.lines[0]);
  EXPECT_EQ(list["ok"], true);
  const std::string text = list.value("text", "");
  // The prefix stops just before the character count, so the test doesn't depend on the length of
  // the server's sample text.
  EXPECT_TRUE(text.starts_with("The team's saved work in this project (read one with project_outputs and its "
                               "activity_id):\n- \u300c아이디어 모으기\u300d (브레인스토밍, session \u300c1차시\u300d, "
                               "saved 2026-03-02, "))
      << text;
  EXPECT_NE(text.find("(문서, session"), std::string::npos);
  EXPECT_NE(text.find("(화면 설계, session"), std::string::npos);
  EXPECT_EQ(run.lines[1], tool_line(true, "\u300c기획서\u300d \u2014 문서 (session \u300c1차시\u300d, saved "
                                          "2026-03-03):\n\n# 기획서\n지도와 장소 목록을 보여 준다."));
  const auto log = server.log_of("/api/desktop/build/outputs");
  // Exactly one request for each call: reading a single activity doesn't fetch the list first.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["query_raw"], "activityId=activity-1");
  // The cookie string reaches the server unchanged, including the theme cookie that has nothing to
  // do with signing in.
  EXPECT_EQ(log[0]["headers"]["cookie"], "sid=s-1; theme=dark");
  EXPECT_EQ(log[1]["query_raw"], "activityId=a1&outputActivityId=document-1") << "the folder's name by default";

  run = run_cmd({"--web-cookies", "sid=outsider-7", "tool", "project_outputs", "{}", "--dir", dir});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], tool_line(false, "The student is not in a team for this project, so there is no team work "
                                           "to read. Ask them to paste what you need."));
  // A cookie string without a name=value pair is a usage error. It gives exit code 2, apart from
  // the 1 of a tool that ran and failed.
  EXPECT_EQ(run_cmd({"--web-cookies", "nonsense", "tool", "project_outputs", "{}", "--dir", dir}).code, 2);
}

// With call instead of tool, a line holds the command's bare JSON answer, or "ERR: " and a
// message, with no ok and text object around it. The cookies stand once, ahead of the first call,
// and serve all five.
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
  // An outputActivityId of null means the same as leaving it out, so the second call gets the list
  // again, byte for byte.
  EXPECT_EQ(run.lines[1], run.lines[0]);
  EXPECT_TRUE(run.lines[2].starts_with(R"({"output":{"activityTitle":"화면 설계","activityType":"design",)")) << run.lines[2];
  EXPECT_EQ(run.lines[3], "ERR: 저장된 결과가 없어요");
  EXPECT_EQ(run.lines[4], "ERR: 결과를 불러오지 못했어요");

  run = run_cmd({"--web-cookies", "sid=outsider-1", "call", "project_outputs", R"({"activityId":"a1"})",
                 "call", "project_outputs", R"({"activityId":"a1"})"});
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "ERR: 이 프로젝트의 팀에 속해 있지 않아서 가져올 팀 결과가 없어요");
  // A failed call ends the run with 1, just as a failed tool does.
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
  // A 200 whose body isn't JSON answers null and is no error. A 404 without a body falls back to
  // the status line, while an error field that is present but empty is used as it stands, leaving
  // nothing after "ERR: ". A body cut short counts as a failed connection even though the 200 had
  // arrived.
  const Case cases[] = {
      {"200 with an HTML page", {{"body", "<html>hi</html>"}, {"headers", {{"Content-Type", "text/html"}}}}, "null"},
      {"404 with an empty body", {{"status", 404}, {"body", ""}}, "ERR: 플랫폼이 404 Not Found로 답했어요"},
      {"500 with an empty error", {{"status", 500}, {"json", {{"error", ""}}}}, "ERR: "},
      {"a body cut off after 200", {{"sse_raw", R"({"outputs":[{"activityId":)"}, {"cut", true}},
       "ERR: 플랫폼에 연결하지 못했어요: *"},
  };
  for (const auto& c : cases) {
    // One server serves all the cases, so each loads its own reply for the route before the
    // harness starts.
    server.load_script({{"GET /api/desktop/build/outputs", c.reply}});
    auto run = run_cmd({"call", "project_outputs", R"({"activityId":"a1"})"});
    ASSERT_EQ(run.lines.size(), 1u) << c.name;
    // The star is a mark in the table and not part of the answer, so it's cut off before the
    // prefix is compared. The text after that prefix is the detail of the connection error.
    if (c.line.ends_with('*')) {
      EXPECT_TRUE(run.lines[0].starts_with(c.line.substr(0, c.line.size() - 1))) << c.name << ": " << run.lines[0];
    } else {
      EXPECT_EQ(run.lines[0], c.line) << c.name;
    }
  }
  EXPECT_FALSE(server.log_of("/api/desktop/build/outputs")[0]["headers"].contains("cookie"))
      << "without the class site's cookies no Cookie header goes";
}

// No capture is waiting under this token in a fresh process. A late or repeated answer must
// therefore be harmless, with or without an image: null and exit code 0, not an error.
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
  // The snapshot has to be taken before the write it protects. Here app.txt still holds "before",
  // and that content is what undo brings back.
  activity::snapshot_before(snapshot, activity.folder(), activity / "app.txt");
  activity.write("app.txt", "after");
  // At this point new.txt doesn't exist yet, and the snapshot records that. Undo then deletes the
  // file instead of restoring it. Both files go into the same snapshot, so one undo covers both.
  activity::snapshot_before(snapshot, activity.folder(), activity / "new.txt");
  activity.write("new.txt", "created");
  const std::string undo = dump_json(json{{"conversation", "a1"}, {"dir", activity.folder().string()}});

  // The first undo answers 2, the number of files it put back or removed, and uses up the
  // snapshot. The second therefore finds nothing to undo.
  auto run = run_cmd({"call", "agent_undo", undo, "call", "agent_undo", undo});
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "2");
  EXPECT_EQ(run.lines[1], "ERR: 되돌릴 변경이 없어요");
  EXPECT_EQ(read_whole(activity / "app.txt"), "before");
  EXPECT_FALSE(fs::exists(activity / "new.txt"));

  // This manifest is written by hand and names a backup that climbs out of its snapshot folder.
  // The earlier snapshot is gone, so 5 is the newest, and undo must refuse the whole of it before
  // touching app.txt.
  activity.write(".orvane/undo/5/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"../../x"}]})");
  run = run_cmd({"call", "agent_undo", undo});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0],
            "ERR: undo snapshot 5: entry app.txt names the backup \"../../x\", which this system never writes; "
            "nothing was restored");
  EXPECT_EQ(read_whole(activity / "app.txt"), "before");
}

// A named pipe (and a device, where the test may make one) inside the folder
// is refused by every tool with a clear text instead of blocking or reading
// without end; search and listing pass them over.
TEST(OrvaneCmdTool, PipesAndDevicesAreRefusedNotWaitedOn) {
  Activity activity;
  activity.write("note.txt", "needle\n");
  // Nothing ever opens the other end of this pipe, so a plain open for reading would wait forever
  // and hang the test.
  ASSERT_EQ(::mkfifo((activity / "pipe").c_str(), 0644), 0);
  std::vector<std::string> names = {"pipe"};
  // Making a device node needs privileges, so it joins the list only where mknod succeeds. On
  // Linux, character device 1:5 is /dev/zero, whose content never ends.
  if (::mknod((activity / "zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) names.push_back("zero");
  const std::string dir = activity.folder().string();
  for (const std::string& name : names) {
    // The dumped name already carries its quotes, so it can be set straight into the raw literals:
    // pipe becomes {"path":"pipe"}.
    const std::string path = dump_json(json(name));
    auto run = run_cmd({"tool", "read_file", R"({"path":)" + path + "}", "--dir", dir,
                        "tool", "edit_file", R"({"path":)" + path + R"(,"old_string":"a","new_string":"b"})", "--dir", dir,
                        "tool", "write_file", R"({"path":)" + path + R"(,"content":"x"})", "--dir", dir,
                        "tool", "apply_patch", dump_json(json{{"patch", "*** Update File: " + name + "\n@@\n-a\n+b\n"}}),
                        "--dir", dir,
                        "tool", "search_files", R"({"pattern":"needle"})", "--dir", dir});
    ASSERT_EQ(run.lines.size(), 5u) << name << ": " << run.error_text;
    // The first four calls name the pipe or device themselves and must fail. The fifth searches
    // the whole folder, so it has to pass over the pipe and still find the needle in note.txt.
    for (int index = 0; index < 4; ++index) {
      EXPECT_TRUE(run.lines[index].starts_with(R"({"ok":false,)")) << name << ": " << run.lines[index];
      EXPECT_NE(run.lines[index].find("not a regular file"), std::string::npos) << name << ": " << run.lines[index];
    }
    EXPECT_EQ(run.lines[4], tool_line(true, "note.txt:1: needle")) << name;
  }
}

// A folder or a pipe where the dev server writes its address: the preview
// tool answers that no dev server runs, the harness goes on.
TEST(OrvaneCmdTool, TheDevServersAddressAsAFolderOrAPipeIsNoDevServer) {
  Activity activity;
  const fs::path file = activity.folder() / ".orvane" / "dev-url";
  // Creating a folder inside dev-url makes dev-url itself a folder that isn't empty, and creates
  // .orvane along the way, which the mkfifo below needs.
  fs::create_directories(file / "inside");
  const std::string dir = activity.folder().string();
  const std::string no_server = tool_line(false, "The dev server isn't running yet (Orvane starts it; see .orvane/dev.log).");
  // The read_file call is there only to show that the harness still answers after preview_page.
  // Its file doesn't exist, so just the number of lines is checked.
  auto in_folder = run_cmd({"tool", "preview_page", "{}", "--dir", dir, "tool", "read_file", R"({"path":"x"})", "--dir", dir});
  ASSERT_EQ(in_folder.lines.size(), 2u) << in_folder.error_text;
  EXPECT_EQ(in_folder.lines[0], no_server);
  // Only dev-url is removed; .orvane stays, so the pipe can take the same name.
  fs::remove_all(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto in_pipe = run_cmd({"tool", "preview_page", "{}", "--dir", dir});
  EXPECT_EQ(in_pipe.lines, std::vector<std::string>{no_server}) << in_pipe.error_text;
}

// The system ends a name at a NUL, so a path holding one would name another
// file: every tool refuses it and nothing changes.
TEST(OrvaneCmdTool, APathHoldingNulIsRefusedByEveryTool) {
  Activity activity;
  activity.write("important.txt", "keep\n");
  const std::string dir = activity.folder().string();
  // The NUL is added as a single character because a string literal would end at it. A system call
  // given this path would see important.txt, the file that must stay untouched.
  const std::string path = std::string("important.txt") + '\0' + ".bak";
  std::vector<std::string> words;
  // The order of these arguments must match kTools below. The path ending in "/.." would shrink to
  // the folder itself if it were normalized first, so the NUL has to be noticed before that. In
  // the JSON the NUL is written as an escape, which is how it can pass through a command line.
  for (const json& arguments : {json{{"path", path}, {"content", "lost"}},
                                json{{"path", path}, {"old_string", "keep"}, {"new_string", "lost"}},
                                json{{"path", path}}, json{{"path", std::string("important.txt") + '\0' + "/.."}},
                                json{{"pattern", "keep"}, {"path", path}},
                                json{{"patch", "*** Update File: " + path + "\n@@\n-keep\n+lost\n"}},
                                json{{"patch", "*** Delete File: " + path + "\n"}}}) {
    static const char* const kTools[] = {"write_file", "edit_file", "read_file", "list_files", "search_files",
                                         "apply_patch", "apply_patch"};
    // Each call adds five words, so the size before the insert, divided by five, is the index of
    // the current call: 0 gives write_file, 5 gives edit_file and 30 gives the second apply_patch.
    words.insert(words.end(), {"tool", kTools[words.size() / 5], dump_json(arguments), "--dir", dir});
  }
  auto run = run_cmd(words);
  ASSERT_EQ(run.lines.size(), 7u) << run.error_text;
  for (const std::string& line : run.lines) {
    EXPECT_TRUE(line.starts_with(R"({"ok":false,)")) << line;
    EXPECT_NE(line.find("NUL character"), std::string::npos) << line;
  }
  EXPECT_EQ(read_whole(activity / "important.txt"), "keep\n");
}

// A change of many files killed at a random moment, then undone: every file
// is back as it was in every trial, whatever the kill cut short.
TEST(OrvaneCmdTool, AKilledChangeOfManyFilesIsAlwaysUndoneWhole) {
  // Sixty files make the change long enough for a kill to land in the middle of it, and thirty
  // trials spread the kills over its whole length.
  constexpr int kFiles = 60;
  constexpr int kTrials = 30;
  std::string patch = "*** Begin Patch\n";
  for (int index = 0; index < kFiles; ++index) {
    patch += "*** Update File: f" + std::to_string(index) + ".txt\n@@\n-old " + std::to_string(index) + "\n+new\n";
  }
  patch += "*** End Patch";
  const std::string arguments = dump_json(json{{"patch", patch}});

  // The seed is new for each run of the test, so the moments of the kills differ from run to run.
  std::mt19937 random(std::random_device{}());
  // Starts at one millisecond and can only grow, so the range the kill moments are drawn from is
  // valid even if the first run is measured as 0 ms.
  std::chrono::milliseconds whole_run{1};
  for (int trial = 0; trial < kTrials; ++trial) {
    Activity activity;
    for (int index = 0; index < kFiles; ++index) {
      activity.write("f" + std::to_string(index) + ".txt", "old " + std::to_string(index) + "\n");
    }
    const std::string dir = activity.folder().string();
    // The harness is spawned directly here because the test needs the child itself in order to
    // kill it; run_cmd gives back only a finished run.
    process::Command command;
    command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd", "tool", "apply_patch", arguments, "--dir", dir};
    command.stdout_mode = process::Stdio::null;
    const auto started = std::chrono::steady_clock::now();
    test_support::StallCheck stalls;
    auto child = stalls.spawn(command, {command.argv.begin() + 1, command.argv.end()});
    ASSERT_TRUE(child) << child.error();
    if (trial == 0) {
      // The first run goes to its end; its length spreads the later kills over a whole run.
      ASSERT_TRUE(child->wait());
      whole_run = std::max(whole_run, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started));
    } else {
      // If the first run took 40 ms, the kill falls anywhere from 0 to 40 ms. It may thus come
      // before the first write, between two files or after the last one.
      const auto moment = std::chrono::milliseconds(
          std::uniform_int_distribution<long>(0, whole_run.count())(random));
      ASSERT_TRUE(child->wait_for(moment));
      child->kill();
    }
    auto run = run_cmd({"call", "agent_undo", dump_json(json{{"conversation", "a1"}, {"dir", dir}})});
    ASSERT_EQ(run.lines.size(), 1u) << "trial " << trial;
    // A kill that comes before anything was recorded leaves nothing to undo, so this one error is
    // allowed. Any other would mean that undo met a half-written snapshot it couldn't use.
    if (run.lines[0].starts_with("ERR: ")) {
      EXPECT_EQ(run.lines[0], "ERR: 되돌릴 변경이 없어요") << "trial " << trial;
    }
    for (int index = 0; index < kFiles; ++index) {
      // The old content is required whichever answer undo gave. If it found nothing to undo, a
      // changed file here would mean that a write went ahead of its snapshot.
      ASSERT_EQ(read_whole(activity / ("f" + std::to_string(index) + ".txt")), "old " + std::to_string(index) + "\n")
          << "trial " << trial << ", file " << index << ", undo answered " << run.lines[0];
    }
  }
}

}  // namespace
}  // namespace orvane
