// The workspace-tools task: lenient arguments, run_command through the run's
// state, ask_student's event, and names it does not know.
#include "agent/tools/execute.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/recording_host.h"
#include "agent/tools/search.h"
#include "support.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;

// Builds the call each test hands to execute: a fixed id, the tool's name, its arguments as raw
// JSON text, and the activity's own folder with an undo place below it.
agent::WorkspaceCall call_of(const Activity& activity, std::string name, std::string arguments) {
  return {"call-1", std::move(name), std::move(arguments), activity.folder(), "/tmp/orvane-no-runtime",
          activity / ".orvane/undo/1"};
}

TEST(Execute, ReadFileArgumentsAreLenient) {
  Activity activity;
  std::string lines;
  for (int i = 1; i <= 500; ++i) lines += "line " + std::to_string(i) + "\n";
  activity.write("long.txt", lines);
  struct Case {
    const char* arguments;
    const char* window;
  };
  const Case cases[] = {
      {R"({"path":"long.txt","offset":" 12","limit":1})", "(lines 12\u201312 of 500)"},
      {R"({"path":"long.txt","offset":-3,"limit":1})", "(lines 1\u20131 of 500)"},
      {R"({"path":"long.txt","offset":"+3","limit":2.5})", "(lines 3\u2013402 of 500)"},
      {R"({"path":"long.txt"})", "(lines 1\u2013400 of 500)"},
      {R"({"path":"long.txt","offset":true,"limit":"2"})", "(lines 1\u20132 of 500)"},
  };
  agent::RecordingHost host;
  for (const auto& c : cases) {
    const auto result = agent::execute(host, call_of(activity, "read_file", c.arguments));
    EXPECT_TRUE(result.ok) << c.arguments << ": " << result.text;
    EXPECT_NE(result.text.find(c.window), std::string::npos) << c.arguments << ": " << result.text.substr(0, 80);
  }
}

// Whole numbers are held between 1 and 600, so 0 becomes 1 and 3600 becomes 600. What is not a
// whole number from 0 up counts as not given and takes the default of 120; that is why -3 gives
// 120 and not the lower bound.
TEST(Execute, CommandLimitIsClamped) {
  struct Case {
    const char* arguments;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {R"({})", 120},        {R"({"timeout_seconds":0})", 1},       {R"({"timeout_seconds":3600})", 600},
      {R"({"timeout_seconds":"90"})", 90}, {R"({"timeout_seconds":2.5})", 120}, {R"({"timeout_seconds":-3})", 120},
      {R"({"timeout_seconds":" 12"})", 12}, {R"({"timeout_seconds":600})", 600}, {R"([5])", 120},
  };
  for (const auto& c : cases) {
    // The parse result is used unchecked, so each row must be valid JSON, even where it is not an
    // object.
    EXPECT_EQ(agent::command_limit(*parse_json(c.arguments)), c.seconds) << c.arguments;
  }
}

TEST(Execute, ZeroSecondsRunsWithOneSecond) {
  Activity activity;
  agent::RecordingHost host;
  // The command sleeps longer than the one second that 0 is raised to, so it ends by its limit and
  // the answer must name 1s, not the 0 that was asked for.
  const auto result =
      agent::execute(host, call_of(activity, "run_command", R"({"command":"sleep 5","timeout_seconds":0})"));
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.ends_with("[timed out after 1s and was stopped \u2014 everything it started has ended; "
                                    "the app's server is the preview's development server, which runs on its own]"))
      << result.text;
}

TEST(Execute, RunCommandRunsInTheFolderAndIsRecordedWhileItRuns) {
  Activity activity;
  agent::RecordingHost host(7);
  const auto result = agent::execute(host, call_of(activity, "run_command", R"({"command":"pwd"})"));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "$ pwd\n" + activity.folder().string() + "\n[exit code 0]");
  // The host was made for run 7, and that number is the key its command is recorded under.
  EXPECT_FALSE(host.state()->proc_of(7)) << "the record is gone after the command";

  // The argument has to be called "command". The answer has no "$" line, unlike that of a command
  // that ran.
  const auto missing = agent::execute(host, call_of(activity, "run_command", R"({"cmd":"pwd"})"));
  EXPECT_EQ(missing.text, "command is required");
}

TEST(Execute, CancelOfTheRunStopsItsCommand) {
  Activity activity;
  agent::RecordingHost host(9);
  // execute blocks this thread until the command ends, so the cancel has to come from another one.
  // The wait is at most 200 times 50 ms, about 10 seconds; after that it cancels anyway, so the
  // thread ends even when no command was recorded.
  std::thread canceller([&] {
    // Waits (bounded) until the command is on record, then cancels the run.
    for (int i = 0; i < 200 && !host.state()->proc_of(9); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.cancel();
  });
  // The sleep is shorter than the default limit of 120 seconds, so a timeout cannot be what stops
  // it.
  const auto result = agent::execute(host, call_of(activity, "run_command", R"({"command":"sleep 60"})"));
  // Joined before anything is checked: the thread uses host by reference, and destroying a thread
  // that was not joined ends the program.
  canceller.join();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "$ sleep 60\n(no output)\n[stopped by the student]");
  EXPECT_FALSE(host.state()->proc_of(9));
}

// A search of a cancelled run stops with what it found so far instead of
// going through every line.
TEST(Execute, CancelOfTheRunStopsItsSearch) {
  Activity activity;
  std::string lines;
  for (int line = 0; line < 500; ++line) lines += "x\n";
  activity.write("x.txt", lines);
  agent::RecordingHost host(4);
  // The full search comes first because both use the same host, and its cancel would stop this one
  // as well. It shows that the closing mark is missing from a search that ran to its end.
  const auto whole = agent::execute(host, call_of(activity, "search_files", R"({"pattern":"x"})"));
  EXPECT_TRUE(whole.ok) << whole.text;
  EXPECT_FALSE(whole.text.ends_with(agent::kSearchStopped)) << whole.text;
  host.cancel();
  const auto stopped = agent::execute(host, call_of(activity, "search_files", R"({"pattern":"x"})"));
  // A stopped search still counts as a success. Its text must start with the first hit although
  // the cancel came before the call, so what was found is kept and the mark follows it.
  EXPECT_TRUE(stopped.ok) << stopped.text;
  EXPECT_TRUE(stopped.text.starts_with("x.txt:1: x\n")) << stopped.text;
  EXPECT_TRUE(stopped.text.ends_with(agent::kSearchStopped)) << stopped.text;
}

TEST(Execute, AskStudentSendsTheQuestionAndEndsTheTool) {
  Activity activity;
  struct Case {
    const char* name;
    const char* arguments;
    bool ok;
    std::optional<json> event;
  };
  // A question of blanks is refused, yet an accepted one keeps its leading blanks in the event.
  // Options or a multiple flag of the wrong type do not fail the call: "a,b" becomes an empty
  // array and "yes" becomes false.
  const Case cases[] = {
      {"question with options", R"({"question":"Which color?","options":["red","blue"],"multiple":true})", true,
       json{{"id", 1}, {"kind", "question"}, {"question", "Which color?"}, {"options", {"red", "blue"}}, {"multiple", true}}},
      {"leading blanks kept, options not an array", R"({"question":"  Why?","options":"a,b","multiple":"yes"})", true,
       json{{"id", 1}, {"kind", "question"}, {"question", "  Why?"}, {"options", json::array()}, {"multiple", false}}},
      {"blank question", R"({"question":"   ","options":["x"]})", false, std::nullopt},
      {"no question", R"({})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new host for each case, so that the event count and the id in the expected event do not
    // depend on earlier rows.
    agent::RecordingHost host;
    const auto result = agent::execute(host, call_of(activity, "ask_student", c.arguments));
    EXPECT_EQ(result.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(result.text, "The question is shown to the student. Their answer comes as their next message \u2014 "
                             "end your turn now, without more tool calls.")
          << c.name;
      // Asserted, not expected, because the next line reads the first event. The rows with ok set
      // are the ones that carry an event to compare with.
      ASSERT_EQ(host.events().size(), 1u) << c.name;
      EXPECT_EQ(host.events()[0], *c.event) << c.name;
    } else {
      EXPECT_EQ(result.text, "question is required") << c.name;
      EXPECT_TRUE(host.events().empty()) << c.name;
    }
  }
}

TEST(Execute, NamesAndDefaults) {
  Activity activity;
  activity.write("a.txt", "x");
  agent::RecordingHost host;
  struct Case {
    const char* name;
    const char* arguments;
    bool ok;
    std::string text;
  };
  // Arguments that are an array, or no JSON at all, act like an empty object, so list_files lists
  // the whole folder. Tool names are compared with their case, which makes "Read_file" unknown.
  // The cases share one folder and the listing must be exactly "a.txt", so a new row must not
  // leave another file there.
  const Case cases[] = {
      {"list_files", "{}", true, "a.txt"},
      {"list_files", "[1,2]", true, "a.txt"},
      {"list_files", "not json", true, "a.txt"},
      {"Read_file", "{}", false, "Unknown tool: Read_file"},
      {"make_coffee", "{}", false, "Unknown tool: make_coffee"},
      {"copy_linked_file", R"({"name":"a.pdf","to":"a.txt"})", false,
       "No file named 「a.pdf」 is linked \u2014 none is. The student links files with 가져오기 › 내 컴퓨터의 파일."},
  };
  for (const auto& c : cases) {
    const auto result = agent::execute(host, call_of(activity, c.name, c.arguments));
    EXPECT_EQ(result.ok, c.ok) << c.name << " " << c.arguments;
    EXPECT_EQ(result.text, c.text) << c.name << " " << c.arguments;
  }
}

}  // namespace
}  // namespace orvane
