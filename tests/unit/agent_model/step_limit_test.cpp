// The last request of a run at its step limit, against the test class server.
#include "agent/model/step_limit.h"
#include "agent/recording_host.h"
#include "support/model_server.h"

namespace orvane::agent_model_test {
namespace {

using test_support::ServerTest;
using test_support::chunk;
// Adds nothing to the server fixture but the name under which these tests are grouped.
class StepLimitTest : public ServerTest {};

// Written out here and not taken from the library, so a change of the wording the student sees
// fails both tests.
const std::string kNotice = "한 번에 할 수 있는 단계(100번)를 다 썼어요. 이어서 하려면 \"계속\"이라고 보내 주세요.";

TEST_F(StepLimitTest, SumsUpWithoutToolsThenTellsTheStudent) {
  // The reply has a reasoning piece and a wait report before its text. Both are there to show that
  // they are read without being passed on to the student.
  script_chat({{{"sse", json::array({chunk({{"reasoning", "hmm"}}), {{"orvane", {{"wait", {{"queued", 1}}}}}},
                                     chunk({{"content", "Done: the page. Left: the form."}}, "stop")})}}});
  agent::RecordingHost host(4);
  host.append({{"role", "user"}, {"content", "make a page"}});
  // The last argument is the plan switch; false gives the full list of 14 tools checked below.
  agent::finish_at_step_limit(host, env(), agent::Tuning{}, "sys", false);

  const auto requests = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(requests.size(), 1u);
  const json& body = requests[0]["body"];
  // The tools stay in the body and the model is told not to call them.
  EXPECT_EQ(body["tool_choice"], "none");
  EXPECT_FALSE(body.contains("reasoning"));
  EXPECT_EQ(body["tools"].size(), 14u);
  EXPECT_EQ(body["messages"].back()["content"], std::string(agent::kStepLimitNote));

  const auto messages = host.messages();
  // The student's message, the note and the reply: the note is not just part of the request, it
  // stays in the conversation.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], json({{"role", "user"}, {"content", std::string(agent::kStepLimitNote)}}));
  EXPECT_EQ(messages[2], json({{"role", "assistant"}, {"content", "Done: the page. Left: the form."}}));

  // Only text pieces are shown; the notice comes last.
  const auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json({{"id", 4}, {"kind", "text"}, {"text", "Done: the page. Left: the form."}}));
  EXPECT_EQ(events[1], json({{"id", 4}, {"kind", "notice"}, {"text", kNotice}}));
}

// Whatever becomes of the request, the student gets the notice exactly once, and a reply without
// real text is not stored.
TEST_F(StepLimitTest, BlankReplyFailureAndCancelAddNothingButTheNotice) {
  struct Case {
    std::string name;
    json entry;
    bool cancelled;
    std::size_t requests;
  };
  // The last column is the number of requests expected. A run that was cancelled before the call
  // sends none, although the script holds a usable reply.
  const std::vector<Case> cases = {
      {"blank text", {{"sse", json::array({chunk({{"content", " \n "}}, "stop")})}}, false, 1},
      {"refused", {{"status", 401}, {"json", {{"error", {{"message", "sign in"}}}}}}, false, 1},
      {"cancelled", {{"sse", json::array({chunk({{"content", "x"}}, "stop")})}}, true, 0},
  };
  for (const auto& c : cases) {
    server.load_script({{"POST /api/v1/chat/completions", json::array({c.entry})}});
    // The server and its log outlive a row, so requests are counted as the difference to this
    // number.
    const auto before = server.log_of("/api/v1/chat/completions").size();
    agent::RecordingHost host(5);
    host.append({{"role", "user"}, {"content", "go"}});
    if (c.cancelled) host.cancel();
    agent::finish_at_step_limit(host, env(), agent::Tuning{}, "sys", false);
    EXPECT_EQ(server.log_of("/api/v1/chat/completions").size() - before, c.requests) << c.name;
    // Cancelled, the conversation keeps only the user message; otherwise the note has been added
    // as well, but no reply after it.
    EXPECT_EQ(host.messages().size(), c.cancelled ? 1u : 2u) << c.name;
    ASSERT_FALSE(host.events().empty()) << c.name;
    // Looks at the last event alone, so a text event in front of the notice would be accepted.
    EXPECT_EQ(host.events().back()["text"], kNotice) << c.name;
    EXPECT_EQ(host.events_of("notice").size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace orvane::agent_model_test
