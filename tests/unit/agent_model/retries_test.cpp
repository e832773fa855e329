// stream_retrying against the test class server: notices, the number of
// attempts, what is not retried, and a cancel during the wait.
#include <thread>

#include "agent/model/retries.h"
#include "agent/recording_host.h"
#include "support/model_server.h"
#include "util/rt.h"

namespace orvane::agent_model_test {
namespace {

using test_support::TempFolder;
using test_support::ServerTest;
using test_support::small_body;
using test_support::chunk;
class RetryTest : public ServerTest {
 protected:
  // The number is the id that the host puts on its events; the first test checks it on each of
  // them.
  agent::RecordingHost host{7};

  // Texts in the order they were announced. at() throws when a notice has no text, so a malformed
  // event cannot pass unseen.
  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const json& event : host.events_of("notice")) texts.push_back(event.at("text"));
    return texts;
  }
};

// Seven requests are the first attempt and six retries. A notice belongs to a retry, so the
// seventh failure gives none and is handed to the caller.
TEST_F(RetryTest, ServerBusySevenTimesGivesSixNoticesAndTheLastFailure) {
  // The one entry has to serve all seven requests. Its wait of 1 ms keeps the six pauses short;
  // without it the backoff would add up to more than 40 s.
  script_chat({{{"status", 503}, {"headers", {{"retry-after-ms", "1"}}}, {"json", {{"error", {{"message", "busy"}}}}}}});
  auto turn = agent::stream_retrying(host, env(), small_body(), nullptr);
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().status, 503);
  EXPECT_EQ(turn.error().message, "busy");
  // The replies carried a wait, but the failure that comes out at the end does not.
  EXPECT_FALSE(turn.error().retry_after);
  std::vector<std::string> expected;
  // A wait of 1 ms is announced as 1 second: the notice does not go below one.
  for (int n = 1; n <= 6; ++n)
    expected.push_back("AI 서버가 잠시 응답하지 못했어요 (503 응답). 1초 뒤에 다시 시도해요 (" + std::to_string(n) + "/6)");
  EXPECT_EQ(notices(), expected);
  EXPECT_EQ(server.log_of("/api/v1/chat/completions").size(), 7u);
  for (const json& event : host.events()) EXPECT_EQ(event.at("id"), 7) << event;
}

TEST_F(RetryTest, RecoversWhenALaterAttemptSucceeds) {
  // The entries are used in order: the first request is cut without a reply, the second gets the
  // text. This test really waits out the first backoff of 2 to 2.5 s.
  script_chat({{{"cut", true}},
               {{"sse", json::array({chunk({{"content", "back"}}, "stop")})}}});
  // A connection failure has no server wait: the first backoff is 2 s and a spread.
  auto turn = agent::stream_retrying(host, env(), small_body(), nullptr);
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_EQ(turn->text, "back");
  ASSERT_EQ(notices().size(), 1u);
  // The spread, below 500 ms, does not show in the announced 2 seconds.
  EXPECT_TRUE(notices()[0].starts_with("AI 서버가 잠시 응답하지 못했어요 (연결이 끊겼어요). 2초 뒤에 다시 시도해요 (1/6)"))
      << notices()[0];
}

TEST_F(RetryTest, FailuresThatAreNotPassingAreAnsweredAtOnce) {
  struct Case {
    std::string name;
    json entry;
    std::uint16_t status;
  };
  // The overflow and quota rows carry a message text along with the status, as a real refusal
  // would; none of the rows asks for a wait.
  const std::vector<Case> cases = {
      {"401", {{"status", 401}, {"json", {{"error", {{"message", "sign in"}}}}}}, 401},
      {"quota", {{"status", 429}, {"json", {{"error", {{"message", "Quota exceeded"}}}}}}, 429},
      {"overflow", {{"status", 400}, {"json", {{"error", {{"message", "maximum context length is 8192 tokens"}}}}}}, 400},
  };
  for (const auto& c : cases) {
    // A new host for each row, so that a notice from one row cannot be counted in the next.
    agent::RecordingHost fresh(3);
    script_chat({c.entry});
    auto turn = agent::stream_retrying(fresh, env(), small_body(), nullptr);
    ASSERT_FALSE(turn) << c.name;
    EXPECT_EQ(turn.error().status, c.status) << c.name;
    // No notice means that no retry was announced. The number of requests is not checked here.
    EXPECT_TRUE(fresh.events_of("notice").empty()) << c.name;
  }
}

TEST_F(RetryTest, CancelDuringTheWaitAnswersAnEmptyCompleteTurn) {
  // The server asks for a long wait; the cancel must cut it short.
  script_chat({{{"status", 503}, {"headers", {{"retry-after", "50"}}}, {"json", {{"error", {{"message", "busy"}}}}}}});
  // The call blocks during its wait, so it runs on a task while the test cancels. The lambda holds
  // this, so the fixture has to stay alive until the task is done.
  auto task = rt::spawn([this] { return agent::stream_retrying(host, env(), small_body(), nullptr); });
  // Looks for the first notice for up to 1000 times 10 ms, about 10 s. Cancelling before it would
  // hit the request and not the wait, which is the part under test.
  for (int i = 0; i < 1000 && host.events_of("notice").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  host.cancel();
  // 30 s is less than the 50 s the server asked for, so a wait that runs its full length fails
  // here.
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(30))) << "the wait did not notice the cancel";
  auto turn = task.get();
  ASSERT_TRUE(turn) << turn.error().message;
  // A cancel is not a failure: the 503 that led to the wait is dropped and the caller gets a
  // finished turn without text.
  EXPECT_TRUE(turn->complete);
  EXPECT_TRUE(turn->text.empty());
  // Exactly one notice, so the cancel did not lead to a second announced retry.
  EXPECT_EQ(notices(), std::vector<std::string>{"AI 서버가 잠시 응답하지 못했어요 (503 응답). 50초 뒤에 다시 시도해요 (1/6)"});
}

TEST(RetryDelay, ServerWaitIsCappedAndBackoffGrows) {
  TempFolder temp;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // A wait asked for by the server is used as it is up to 60 s: 120 s becomes 60 s, while 300 ms
  // stays 300 ms with no spread added.
  EXPECT_EQ(agent::retry_delay(1, seconds(120)), seconds(60));
  EXPECT_EQ(agent::retry_delay(1, milliseconds(300)), milliseconds(300));
  // Base seconds per attempt, doubling until the limit of 10: the fourth would be 16 and is held
  // at 10.
  const std::vector<int> backoff = {2, 4, 8, 10, 10, 10};
  for (std::uint32_t n = 1; n <= 6; ++n) {
    const auto delay = agent::retry_delay(n, std::nullopt);
    // The spread is only ever added, and stays below half a second: attempt 3 gives at least 8000
    // ms and less than 8500 ms.
    EXPECT_GE(delay, seconds(backoff[n - 1])) << n;
    EXPECT_LT(delay, seconds(backoff[n - 1]) + milliseconds(500)) << n;
  }
  // The notice gets the real 300 ms and shows 1 second; the last argument is the attempt in "2/6".
  EXPECT_EQ(agent::retry_notice(502, milliseconds(300), 2),
            "AI 서버가 잠시 응답하지 못했어요 (502 응답). 1초 뒤에 다시 시도해요 (2/6)");
}

}  // namespace
}  // namespace orvane::agent_model_test
