// orvane-cmd plays a whole run headless: --web-cookies, --wait and the
// events file, against the test class server with a scripted model.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/orvane_cmd.h"
#include "agent/chat_store.h"
#include "driver_support.h"

namespace orvane::driver_test {
namespace {

// Returns the payloads of the "agent" events in file order and drops events of other kinds. The
// order matters to the caller, which checks the last two.
std::vector<json> agent_events(const fs::path& file) {
  std::vector<json> found;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    json event = *parse_json(line);
    if (event["event"] == "agent") found.push_back(event["payload"]);
  }
  return found;
}

class OrvaneCmdRun : public DriverTest {};

TEST_F(OrvaneCmdRun, WaitPlaysAWholeRunAndUndoTakesItBack) {
  // The first reply asks for a tool, so the model is called again with the result, and the second
  // reply, plain text, ends the run. This gives the two chat requests and the four stored messages
  // checked below: request, tool call, tool result, closing text.
  script_chat({tool_call_entry("w1", "write_file", R"({"path":"index.html","content":"<h1>hi</h1>"})"),
               text_entry("만들었어요")});
  const fs::path events = folders.root / "events.jsonl";
  const json send{{"id", 21}, {"conversation", "act-1"}, {"dir", activity.string()},
                  {"system", "PAGE TEXT"}, {"text", "첫 화면을 만들어 줘"}};
  // The link comes before the call because it names the project and the activity, which appear
  // again in the query of the activity request.
  const auto run = ::test_support::run_orvane_cmd(
      {"--events", events.string(), "--web-cookies", "sid=s1", "--wait", "link",
       "orvane://open?project=p1&name=Intro&activity=act-1&view=workspace", "call", "agent_send", send.dump()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "\"started\"");

  const auto sent = agent_events(events);
  ASSERT_GE(sent.size(), 2u);
  // The count of changed files comes just before "done", which closes the run.
  EXPECT_EQ(sent[sent.size() - 2], (json{{"id", 21}, {"kind", "changes"}, {"files", 1}}));
  EXPECT_EQ(sent.back(), (json{{"id", 21}, {"kind", "done"}}));
  EXPECT_TRUE(fs::exists(activity / "index.html"));
  const auto chat = agent::load_chat(activity).value();
  ASSERT_EQ(chat.size(), 4u);
  EXPECT_EQ(chat.front()["content"], "첫 화면을 만들어 줘");
  EXPECT_EQ(chat.back()["content"], "만들었어요");

  EXPECT_EQ(server.log_of("/api/v1/models").size(), 2u);
  const auto activity_requests = server.log_of("/api/desktop/activity");
  ASSERT_EQ(activity_requests.size(), 1u);
  EXPECT_EQ(activity_requests[0]["query_raw"], "projectId=p1&activityId=act-1");
  EXPECT_EQ(activity_requests[0]["headers"]["cookie"], "sid=s1");
  const auto chats = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(chats.size(), 2u);
  const std::string system = chats[0]["body"]["messages"][0]["content"];
  // The page's own text leads the system message; the assignment and the mode follow it.
  EXPECT_TRUE(system.starts_with("PAGE TEXT\n\n# The assignment")) << system;
  EXPECT_NE(system.find("\n\n# Mode: Build\n"), std::string::npos);
  EXPECT_EQ(chats[0]["headers"]["cookie"], "sid=s1");

  const json undo{{"conversation", "act-1"}, {"dir", activity.string()}};
  // The undo runs in a new process, so the record of the change must have outlived the first one.
  // The first call takes back one file; the second finds nothing left, and its error alone makes
  // the exit code 1.
  const auto undone = ::test_support::run_orvane_cmd({"call", "agent_undo", undo.dump(), "call", "agent_undo", undo.dump()});
  EXPECT_EQ(undone.code, 1);
  ASSERT_EQ(undone.lines.size(), 2u);
  EXPECT_EQ(undone.lines[0], "1");
  EXPECT_EQ(undone.lines[1], "ERR: 되돌릴 변경이 없어요");
  EXPECT_FALSE(fs::exists(activity / "index.html"));
}

TEST_F(OrvaneCmdRun, WaitHasNothingToWaitForAfterARefusedSend) {
  const json send{{"id", 2}, {"conversation", "act-1"}, {"dir", "/"}, {"system", ""}, {"text", "x"}};
  // A refused send starts no run, so no "done" will come. With --wait the command must still
  // return, with the error as its one line of output.
  const auto run = ::test_support::run_orvane_cmd({"--wait", "call", "agent_send", send.dump()});
  EXPECT_EQ(run.code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "ERR: 작업 폴더가 아니에요");
}

}  // namespace
}  // namespace orvane::driver_test
