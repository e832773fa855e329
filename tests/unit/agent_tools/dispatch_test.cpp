// The dispatcher's checks in their order, and its routes by exact name.
#include "agent/tools/dispatch.h"

#include <gtest/gtest.h>

#include "agent/recording_host.h"
#include "support.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;

const std::string kPlan =
    "Plan mode: nothing may change \u2014 no file writes or edits, no commands. Read and look only, then reply with "
    "your plan; the student switches to Build to carry it out.";
const std::string kCut =
    "Your reply hit the output length limit while writing this call, so its arguments were cut off and nothing was "
    "done. Do the work in smaller pieces: write a large file as a first part with write_file and add the rest with "
    "edit_file, or split it into several files.";

TEST(Dispatch, ChecksInOrder) {
  struct Case {
    const char* name;
    std::string tool;
    std::string arguments;
    std::uint64_t repeats;
    bool plan;
    bool cut;
    std::string text;  // "*" ends a prefix
  };
  const Case cases[] = {
      {"third identical call", "write_file", R"({"path":"a.txt","content":"x"})", 3, false, false,
       "This exact call has now been made 3 times in a row. Do not repeat it: change your approach, read the error "
       "again, or ask the student with ask_student."},
      {"repeat before JSON", "write_file", "{", 4, true, true,
       "This exact call has now been made 4 times in a row. Do not repeat it: change your approach, read the error "
       "again, or ask the student with ask_student."},
      {"invalid JSON", "read_file", R"({"path":)", 1, false, false,
       "The arguments of this call are not valid JSON (*"},
      {"invalid JSON, reply cut", "write_file", R"({"path":"a.txt","content":"x)", 1, false, true, kCut},
      {"invalid JSON in Plan mode", "write_file", "{", 1, true, false, "The arguments of this call are not valid JSON (*"},
      {"Plan before any path check", "write_file", R"({"path":"../outside.txt","content":"x"})", 1, true, false, kPlan},
      {"Plan refuses run_command", "run_command", R"({"command":"touch x"})", 2, true, false, kPlan},
      {"case differs", "Write_file", R"({"path":"a.txt"})", 1, false, false, "Unknown tool: Write_file"},
      {"invented tool", "make_coffee", "{}", 1, false, false, "Unknown tool: make_coffee"},
      {"linked file that is not linked", "linked_files", R"({"name":"a.pdf"})", 1, false, false,
       "No file named 「a.pdf」 is linked \u2014 none is. The student links files with 가져오기 › 내 컴퓨터의 파일."},
  };
  for (const auto& c : cases) {
    Activity activity;
    agent::RecordingHost host;
    agent::CallEnv env;
    env.folder = activity.folder();
    env.undo_dir = activity / ".orvane/undo/1";
    env.plan = c.plan;
    env.truncated = c.cut;
    const auto result = agent::dispatch(host, agent::ToolCall{"c1", c.tool, c.arguments}, env, c.repeats);
    EXPECT_FALSE(result.ok) << c.name;
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(result.text.starts_with(c.text.substr(0, c.text.size() - 1))) << c.name << ": " << result.text;
      EXPECT_TRUE(result.text.ends_with("), so nothing was done. Call the tool again with valid JSON arguments."))
          << c.name;
    } else {
      EXPECT_EQ(result.text, c.text) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(activity / "a.txt")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(activity.root() / "workspace/project/outside.txt")) << c.name;
    EXPECT_TRUE(host.events().empty()) << c.name;
  }
}

TEST(Dispatch, RoutesRunTheTools) {
  Activity activity;
  agent::RecordingHost host;
  agent::CallEnv env;
  env.folder = activity.folder();
  env.undo_dir = activity / ".orvane/undo/1";
  auto result = agent::dispatch(host, {"c1", "write_file", R"({"path":"src/App.tsx","content":"x\n"})"}, env, 2);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "Wrote src/App.tsx (1 lines)") << "no report while the type check answers nothing";

  result = agent::dispatch(host, {"c2", "list_files", "[1,2]"}, env, 1);
  EXPECT_TRUE(result.ok) << "arguments that are no object take the defaults";
  EXPECT_NE(result.text.find("src/"), std::string::npos) << result.text;

  result = agent::dispatch(host, {"c3", "run_command", R"({"command":"echo hi"})"}, env, 1);
  EXPECT_EQ(result.text, "$ echo hi\nhi\n[exit code 0]");

  result = agent::dispatch(host, {"c4", "ask_student", R"({"question":"Which?"})"}, env, 1);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(host.events_of("question").size(), 1u);

  result = agent::dispatch(host, {"c5", "fetch_url", R"({"url":"ftp://x/"})"}, env, 1);
  EXPECT_EQ(result.text, "only http(s) pages can be fetched: ftp://x/");

  result = agent::dispatch(host, {"c6", "preview_page", "{}"}, env, 1);
  EXPECT_EQ(result.text, "The dev server isn't running yet (Orvane starts it; see .orvane/dev.log).");
}

}  // namespace
}  // namespace orvane
