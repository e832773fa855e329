// Tool-call batches with the recording host: the order of events and tool
// messages, repeat stops, cancels, pictures, steering and the flags the run
// keeps.
#include "agent/tool_batches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/recording_host.h"
#include "agent/tools/preview.h"
#include "support/environment.h"

namespace orvane {
namespace {

using Activity = test_support::TempActivity;

// Sends lists of tool calls through run_tool_calls in a temporary activity folder, then checks the
// recorded events, the tool messages, the files and the run state. One BatchFixture serves a whole
// test, so its steps build on each other: the record behind the repeat count, the log marks and
// the TypeScript flag all carry over from step to step. The screenshot test adds a second thread
// that answers captures while a step is under way. The last test calls repeat_count directly on a
// literal record.
struct BatchFixture {
  Activity activity;
  agent::RecordingHost host;
  agent::CallEnv env;
  agent::ToolRunState run;

  BatchFixture() {
    activity.write("a.txt", "alpha\n");
    env.folder = activity.folder();
    env.undo_dir = activity / ".orvane/undo/1";
    env.client = std::make_shared<const agent::HttpClient>();
    env.images = true;
  }
  agent::AfterTools step(const std::vector<agent::ToolCall>& calls) {
    return agent::run_tool_calls(host, calls, env, run);
  }
  // "tool:ID" and "result:ID" for each tool event, in order.
  std::vector<std::string> tool_events() const {
    std::vector<std::string> seen;
    for (const json& event : host.events()) {
      if (event["kind"] == "tool") seen.push_back("tool:" + event["callId"].get<std::string>());
      if (event["kind"] == "tool-result") seen.push_back("result:" + event["callId"].get<std::string>());
    }
    return seen;
  }
};

TEST(ToolBatches, ReadOnlyCallsRunTogetherAndEveryOtherCallAlone) {
  BatchFixture fixture;
  // These four calls make three batches: r1 with l1, then w1, then r2. The write must finish
  // before r2 starts, or r2 would find no b.txt.
  const auto after = fixture.step({{"r1", "read_file", R"({"path":"a.txt"})"},
                                   {"l1", "list_files", "{}"},
                                   {"w1", "write_file", R"({"path":"b.txt","content":"beta"})"},
                                   {"r2", "read_file", R"({"path":"b.txt"})"}});
  EXPECT_EQ(after, agent::AfterTools::next_step);
  // Both calls of the first batch are announced before either result, and the results follow in
  // call order, whichever finishes first.
  EXPECT_EQ(fixture.tool_events(), (std::vector<std::string>{"tool:r1", "tool:l1", "result:r1", "result:l1", "tool:w1",
                                                             "result:w1", "tool:r2", "result:r2"}));
  const auto messages = fixture.host.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["tool_call_id"], "r1");
  EXPECT_EQ(messages[2], (json{{"role", "tool"}, {"tool_call_id", "w1"}, {"content", "Wrote b.txt (1 lines)"}}));
  EXPECT_EQ(messages[3]["tool_call_id"], "r2");
  EXPECT_NE(messages[3]["content"].get<std::string>().find("beta"), std::string::npos) << "b.txt was written first";
  EXPECT_EQ(fixture.host.events()[0],
            (json{{"id", 1}, {"kind", "tool"}, {"callId", "r1"}, {"name", "read_file"}, {"args", R"({"path":"a.txt"})"}}));
  // Calls that ran are added to the record, which later steps use to count repeats.
  EXPECT_EQ(fixture.run.record.size(), 4u);
}

TEST(ToolBatches, TheFourthIdenticalCallStopsTheRun) {
  BatchFixture fixture;
  // The id stays empty here because each copy gets its own; repeats are judged by name and
  // arguments, so differing ids don't hide them.
  const agent::ToolCall again{"", "read_file", R"({"path":"a.txt"})"};
  auto call = [&](std::string id) {
    agent::ToolCall made = again;
    made.id = std::move(id);
    return made;
  };
  EXPECT_EQ(fixture.step({call("s1")}), agent::AfterTools::next_step);
  EXPECT_EQ(fixture.step({call("s2")}), agent::AfterTools::next_step);
  // d1 has other arguments and so breaks the row: s3 starts again at 1 instead of reaching 3.
  EXPECT_EQ(fixture.step({{"d1", "read_file", R"({"path":"other"})"}, call("s3")}), agent::AfterTools::next_step);
  // The count goes on from s3: s4 is 2, s5 is 3, s6 is 4 and s7 is 5. The four reads form one
  // batch, so s7 is already under way when s6 reaches the limit, and the stop takes effect before
  // w1.
  EXPECT_EQ(fixture.step({call("s4"), call("s5"), call("s6"), call("s7"), {"w1", "write_file", R"({"path":"c.txt"})"}}),
            agent::AfterTools::end_run);
  const auto messages = fixture.host.messages();
  // One message for each call over the four steps, 1 + 1 + 2 + 5, so index 3 is s3, index 4 is s4
  // and index 8 is w1.
  ASSERT_EQ(messages.size(), 9u);
  auto content = [&](std::size_t index) { return messages[index]["content"].get<std::string>(); };
  EXPECT_NE(content(1).find("alpha"), std::string::npos) << "s2 runs (count 2)";
  EXPECT_NE(content(3).find("alpha"), std::string::npos) << "s3 runs (count 1 after another call)";
  EXPECT_NE(content(4).find("alpha"), std::string::npos) << "s4 runs (count 2)";
  EXPECT_TRUE(content(5).starts_with("This exact call has now been made 3 times in a row.")) << content(5);
  EXPECT_TRUE(content(6).starts_with("This exact call has now been made 4 times in a row.")) << content(6);
  EXPECT_TRUE(content(7).starts_with("This exact call has now been made 5 times in a row."))
      << "s7 had started with its batch";
  // A call that is skipped still gets its tool message, so no call id in the conversation is left
  // without an answer.
  EXPECT_EQ(messages[8], (json{{"role", "tool"}, {"tool_call_id", "w1"},
                               {"content", "Not run: the run stopped because a call was repeated."}}));
  EXPECT_FALSE(std::filesystem::exists(fixture.activity / "c.txt"));
  const auto notices = fixture.host.events_of("notice");
  // s6 and s7 are both at or past the limit, yet the student sees a single notice.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["text"], "AI가 같은 작업을 계속 반복해서 멈췄어요. 무엇이 안 되는지 알려 주거나 다르게 요청해 보세요.");
  EXPECT_EQ(fixture.tool_events().back(), "result:s7") << "the call that was not run sends no event";
}

TEST(ToolBatches, ACancelAnswersTheCallsWithoutRunningThem) {
  BatchFixture fixture;
  fixture.host.cancel();
  // The return value does not report the cancel: it is next_step here, so a caller can't rely on
  // end_run to notice one.
  EXPECT_EQ(fixture.step({{"r1", "read_file", R"({"path":"a.txt"})"}, {"w1", "write_file", R"({"path":"c.txt"})"}}),
            agent::AfterTools::next_step);
  EXPECT_EQ(fixture.host.messages(),
            (std::vector<json>{{{"role", "tool"}, {"tool_call_id", "r1"}, {"content", "Stopped by the student."}},
                               {{"role", "tool"}, {"tool_call_id", "w1"}, {"content", "Stopped by the student."}}}));
  EXPECT_TRUE(fixture.host.events().empty());
  // Cancelled calls stay out of the record, so they don't count as repeats if they are made again.
  EXPECT_TRUE(fixture.run.record.empty());
}

TEST(ToolBatches, AskStudentEndsTheRunAfterTheStepWithSteeringAppended) {
  BatchFixture fixture;
  fixture.host.queue_steering("also make it blue");
  // The question comes first, yet r1 still runs: the end of the run is decided after the whole
  // step, not at the call that causes it.
  EXPECT_EQ(fixture.step({{"q1", "ask_student", R"({"question":"Which page?"})"}, {"r1", "read_file", R"({"path":"a.txt"})"}}),
            agent::AfterTools::end_run);
  EXPECT_EQ(fixture.tool_events(), (std::vector<std::string>{"tool:q1", "result:q1", "tool:r1", "result:r1"}));
  const auto messages = fixture.host.messages();
  ASSERT_EQ(messages.size(), 3u);
  // Steering follows both tool messages, so it doesn't come between the calls and their answers.
  EXPECT_EQ(messages[2], (json{{"role", "user"}, {"content", "also make it blue"}}));
}

TEST(ToolBatches, TypeScriptEditsAndLogMarks) {
  BatchFixture fixture;
  // The marks are lengths of the log files: these 5 bytes give the dev mark 5 below, and the 2
  // bytes of browser.log give 2.
  fixture.activity.write(".orvane/dev.log", "12345");
  fixture.step({{"r1", "read_file", R"({"path":"a.txt"})"}});
  EXPECT_FALSE(fixture.run.checks.typescript_edited);
  EXPECT_EQ(fixture.run.checks.marks.dev, 0u) << "reading moves no mark";
  // The path climbs out of the activity folder, so the write fails; its .tsx ending alone must not
  // set the flag.
  fixture.step({{"w1", "write_file", R"({"path":"../App.tsx","content":"x"})"}});
  EXPECT_FALSE(fixture.run.checks.typescript_edited) << "a failed write names no edit";
  EXPECT_EQ(fixture.run.checks.marks.dev, 5u) << "a changing tool moves the marks, failed or not";
  fixture.activity.write(".orvane/browser.log", "12");
  // Capitals and the trailing blank in the path don't hide the TypeScript ending.
  fixture.step({{"w2", "write_file", R"({"path":"src/App.TSX ","content":"x"})"}});
  EXPECT_TRUE(fixture.run.checks.typescript_edited);
  EXPECT_EQ(fixture.run.checks.marks.browser, 2u);
}

TEST(ToolBatches, ThreeScreenshotsLeaveTwoPictures) {
  BatchFixture fixture;
  fixture.activity.write(".orvane/dev-url", "http://127.0.0.1:1\n");
  std::atomic<bool> stop{false};
  // A capture is answered by a separate call with its token, so the answer has to come from
  // another thread while step is still busy on this one.
  std::thread answerer([&] {
    std::size_t handled = 0;
    while (!stop) {
      const auto captures = fixture.host.events_of("capture");
      // handled outlives each poll, so every capture is answered once although events_of returns
      // the earlier ones again; it also numbers the pictures P0, P1 and P2.
      for (; handled < captures.size(); ++handled) {
        agent::agent_capture_done(*fixture.host.state(), captures[handled]["token"],
                                  "data:image/png;base64,P" + std::to_string(handled), std::nullopt);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Arguments differing in their bytes, so no call counts as a repeat.
  const std::string arguments[] = {"{}", "{ }", "{  }"};
  for (int i = 0; i < 3; ++i) {
    // EXPECT rather than ASSERT matters here: an early return would destroy a thread that is still
    // joinable, which terminates the program.
    EXPECT_EQ(fixture.step({{"p" + std::to_string(i), "preview_screenshot", arguments[i]}}),
              agent::AfterTools::next_step);
  }
  // The flag has to be set before join, since the thread's loop ends on nothing else.
  stop = true;
  answerer.join();
  int with_pictures = 0;
  std::vector<std::string> kept;
  for (const json& message : fixture.host.messages()) {
    // Pictures travel in messages whose content is a list of parts; plain text content has none to
    // count.
    if (!message["content"].is_array()) continue;
    for (const json& part : message["content"]) {
      if (part["type"] == "image_url") {
        ++with_pictures;
        kept.push_back(part["image_url"]["url"]);
      }
    }
  }
  EXPECT_EQ(with_pictures, 2);
  // The oldest picture, P0, is the one removed, and the two newest stay in order.
  EXPECT_EQ(kept, (std::vector<std::string>{"data:image/png;base64,P1", "data:image/png;base64,P2"}));
}

TEST(RepeatCount, CountsBackToTheFirstDifference) {
  // The third entry differs only by a blank after the colon. Arguments are compared as text, not
  // as parsed JSON, so this is enough to end the row.
  const std::vector<agent::ToolCall> record = {
      {"1", "run_command", R"({"command":"ls"})"}, {"2", "run_command", R"({"command":"ls"})"},
      {"3", "run_command", R"({"command": "ls"})"}, {"4", "run_command", R"({"command":"ls"})"}};
  // The new call counts itself: it and entry 4 make 2, and the search stops at entry 3 although
  // entries 1 and 2 match again.
  EXPECT_EQ(agent::repeat_count(record, {"5", "run_command", R"({"command":"ls"})"}), 2u);
  EXPECT_EQ(agent::repeat_count(record, {"5", "read_file", R"({"command":"ls"})"}), 1u);
  EXPECT_EQ(agent::repeat_count({}, {"5", "read_file", "{}"}), 1u);
}

}  // namespace
}  // namespace orvane
