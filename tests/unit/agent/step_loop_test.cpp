// The step loop against the test class server with a recording host: the
// step limit, interrupted replies, compaction after a large usage, steering
// between steps and a cancel during a stalled reply.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/model_server.h"
#include "agent/compaction.h"
#include "agent/recording_host.h"
#include "agent/step_loop.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::chunk;

// Scripts a reply that asks for one tool call: a chunk with the whole call, then one with the
// finish reason. A usage, when given, follows in a chunk of its own.
json tool_call_entry(const std::string& id, const std::string& name, const std::string& arguments,
                     json usage = nullptr) {
  json chunks = json::array(
      {chunk({{"tool_calls",
               json::array({{{"index", 0}, {"id", id}, {"type", "function"},
                             {"function", {{"name", name}, {"arguments", arguments}}}}})}}),
       chunk(json::object(), "tool_calls")});
  // The usage chunk has an empty list of choices, so the reader must not expect a first choice in
  // every chunk.
  if (!usage.is_null()) chunks.push_back({{"choices", json::array()}, {"usage", usage}});
  return {{"sse", chunks}, {"done", true}};
}

json text_entry(const std::string& text) {
  return {{"sse", json::array({chunk({{"content", text}}), chunk(json::object(), "stop")})}, {"done", true}};
}

// Runs the loop on a real temporary folder with a host that records what it is told. The folder is
// declared before the host and created in the constructor, so it exists before a test can start a
// run.
class StepLoop : public test_support::ServerTest {
 protected:
  StepLoop() {
    fs::create_directories(folder);
    host.record_folder(folder.string());
  }
  // Blocks until the run is over. RunInput is filled by position, so a change to the order of its
  // fields must be followed here.
  agent::RunOutcome run() {
    return agent::run_agent(host, agent::RunInput{server.url("/api/v1/chat/completions"), "sid=s1", folder, "",
                                                  "SYSTEM", folder / ".orvane" / "undo" / "1", false});
  }
  std::vector<json> chat_requests() const { return server.log_of("/api/v1/chat/completions"); }

  fs::path folder = temp.root() / "workspace" / "project" / "act-1";
  agent::RecordingHost host{7};
};

TEST_F(StepLoop, HundredDistinctCallsEndWithTheStepLimitRequest) {
  json entries = json::array();
  // Each call has its own id and path, from c0 with f0.txt to c99 with f99.txt, so no two are
  // alike.
  for (int index = 0; index < 100; ++index) {
    entries.push_back(tool_call_entry("c" + std::to_string(index), "read_file",
                                      R"({"path":"f)" + std::to_string(index) + R"(.txt"})"));
  }
  // The 101st entry answers the extra request that follows the hundred steps.
  entries.push_back(text_entry("요약했어요"));
  script_chat(entries);
  host.append({{"role", "user"}, {"content", "go"}});
  ASSERT_TRUE(run());

  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 101u);
  const json& last = requests.back()["body"];
  // The closing request forbids tools, so the model can only answer in text, and the note on the
  // limit is its last message.
  EXPECT_EQ(last["tool_choice"], "none");
  EXPECT_FALSE(last.contains("reasoning"));
  EXPECT_EQ(last["messages"].back()["content"], std::string(agent::kStepLimitNote));
  // The first request does carry reasoning, which shows that its absence above belongs to the
  // closing request.
  EXPECT_TRUE(requests[0]["body"].contains("reasoning"));
  const auto notices = host.events_of("notice");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back()["text"], agent::step_limit_notice(100));
  EXPECT_NE(agent::step_limit_notice(100).find("(100번)"), std::string::npos);
  EXPECT_EQ(host.messages().back(), (json{{"role", "assistant"}, {"content", "요약했어요"}}));
}

// The reply breaks off after "half" without a finish reason. The one scripted entry serves all
// three requests, and the third failure ends the run with status 0, as no HTTP error was involved.
TEST_F(StepLoop, ThirdInterruptedReplyFails) {
  script_chat({{{"sse", json::array({chunk({{"content", "half"}})})}, {"cut", true}}});
  host.append({{"role", "user"}, {"content", "go"}});
  const auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().status, 0);
  EXPECT_EQ(outcome.error().text, "AI의 응답이 계속 중간에 끊겼어요. 잠시 뒤 다시 보내 주세요.");
  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["body"]["messages"].back()["content"], std::string(agent::kInterruptedNote));
}

// The finish reason "length" is no failure. The four messages are the request, "part", the note
// and "rest", so the cut text is kept and the model continues from it.
TEST_F(StepLoop, CutAtTheLengthLimitGetsTheNoteAndAReplyWithCallsNone) {
  script_chat({{{"sse", json::array({chunk({{"content", "part"}}), chunk(json::object(), "length")})}, {"done", true}},
               text_entry("rest")});
  host.append({{"role", "user"}, {"content", "go"}});
  ASSERT_TRUE(run());
  const auto messages = host.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2]["content"], std::string(agent::kLengthNote));
  EXPECT_EQ(messages[3]["content"], "rest");
}

TEST_F(StepLoop, LargeUsageIsFollowedByASummaryRequest) {
  // The models answer is scripted as well, because the limits come from it. 128000 and 24000 give
  // a budget of 88000, and the usage of 89000 + 1000 = 90000 lies above it.
  server.load_script(
      {{"GET /api/v1/models",
        {{{"json", {{"data", json::array({{{"id", "default"}, {"orvane", {{"context_length", 128000},
                                                                           {"max_output_tokens", 24000}}}}})}}}}}},
       {"POST /api/v1/chat/completions",
        {tool_call_entry("c1", "list_files", "{}", {{"prompt_tokens", 89000}, {"completion_tokens", 1000}}),
         text_entry("요약"), text_entry("끝")}}});
  // An earlier exchange stands before the current request, so there is something to summarize.
  host.append({{"role", "user"}, {"content", "earlier request"}});
  host.append({{"role", "assistant"}, {"content", std::string(200, 'a')}});
  host.append({{"role", "user"}, {"content", "now this"}});
  ASSERT_TRUE(run());
  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[1]["body"].contains("tools")) << "the second request is the summary";
  EXPECT_EQ(host.messages().front(), agent::checkpoint_message("요약"));
}

// The text is queued before the run starts, and must be the last message of the second request,
// after the result of the tool call.
TEST_F(StepLoop, SteeringReachesTheNextStep) {
  script_chat({tool_call_entry("c1", "list_files", "{}"), text_entry("ok")});
  host.append({{"role", "user"}, {"content", "go"}});
  host.queue_steering("also this");
  ASSERT_TRUE(run());
  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["body"]["messages"].back(), (json{{"role", "user"}, {"content", "also this"}}));
}

TEST_F(StepLoop, CancelDuringAStalledReplyEndsWithSuccess) {
  script_chat({{{"sse", json::array()}, {"stall", true}}});
  host.append({{"role", "user"}, {"content", "go"}});
  // Cancels only once the request has reached the server, so that the reply is really under way.
  // The wait ends after 600 rounds of 50 ms, about 30 seconds, so the join below cannot hang on a
  // request that never comes.
  std::thread canceller([this] {
    for (int waited = 0; waited < 600 && chat_requests().empty(); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    host.cancel();
  });
  const auto outcome = run();
  canceller.join();
  EXPECT_TRUE(outcome);
  // A cancelled reply is not taken for an interrupted one: no second request follows.
  EXPECT_EQ(chat_requests().size(), 1u);
}

TEST(StepLoopNumbers, BudgetAndKeep) {
  agent::Tuning tuning;
  tuning.context_length = 128000;
  tuning.max_tokens = 24000;
  // 128000 less 24000 for the reply leaves 104000, and the budget is a further 16000 below that.
  EXPECT_EQ(agent::token_budget(tuning), 88000u);
  EXPECT_EQ(agent::keep_size(agent::token_budget(tuning)), 88000u);
  tuning.context_length = 32000;
  // The same subtraction would fall below zero here, yet the budget is 20000. The size to keep is
  // then 40000, larger than the budget itself.
  EXPECT_EQ(agent::token_budget(tuning), 20000u);
  EXPECT_EQ(agent::keep_size(agent::token_budget(tuning)), 40000u);
  tuning.context_length = 1000000;
  // A very large context does not raise the budget past 150000.
  EXPECT_EQ(agent::token_budget(tuning), 150000u);

  EXPECT_EQ(agent::usage_tokens(json{{"prompt_tokens", 5}, {"completion_tokens", 7}}), 12u);
  // A negative count and a count given as text each add nothing, so a malformed usage cannot set
  // off a compaction.
  EXPECT_EQ(agent::usage_tokens(json{{"prompt_tokens", -5}, {"completion_tokens", "7"}}), 0u);
  EXPECT_EQ(agent::usage_tokens(std::nullopt), 0u);
}

}  // namespace
}  // namespace orvane
