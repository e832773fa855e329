// What the class server sees of the model calls: headers per call kind,
// cookie and run, the user agent per client, and the request bodies of the
// step loop with their keys in ascending order.
#include "agent/model/model_info.h"
#include "agent/model/request_body.h"
#include "support/model_server.h"

namespace orvane::agent_model_test {
namespace {

using test_support::ServerTest;
using test_support::small_body;
using test_support::never;
// Each test sends real calls through the client and then reads what the server logged, so a check
// here covers the bytes that went out and not what the caller meant to send.
class RequestLogTest : public ServerTest {
 protected:
  // Gives a copy of the newest chat entry, or a null json when nothing was logged. The value()
  // lookups made on its headers would throw on null, so the tests assert that the turn succeeded
  // before they call this.
  json last_chat_request() const {
    const auto entries = server.log_of("/api/v1/chat/completions");
    return entries.empty() ? json() : entries.back();
  }
};

TEST_F(RequestLogTest, ChatHeadersPerKindRunAndCookie) {
  struct Case {
    std::string name;
    std::string cookie;
    std::string run;
    std::string kind;
  };
  // Each row leaves a different part out: the second has no cookie, the third no run, and an empty
  // string stands for "not set".
  const std::vector<Case> cases = {
      {"chat with run and cookie", "sid=abc; theme=dark mode=1", "8d2c0e1a-1111-4222-8333-444455556666", "chat"},
      {"order without cookie", "", "run-2", "order"},
      {"board without run", "sid=x", "", "board"},
  };
  for (const auto& c : cases) {
    auto turn = agent::stream_turn(env(c.cookie, c.run, c.kind), small_body(), nullptr, never());
    ASSERT_TRUE(turn) << c.name << ": " << turn.error().message;
    const json headers = last_chat_request()["headers"];
    EXPECT_EQ(headers.value("x-orvane-kind", "<none>"), c.kind) << c.name;
    EXPECT_EQ(headers.value("x-orvane-run", "<none>"), c.run.empty() ? "<none>" : c.run) << c.name;
    EXPECT_EQ(headers.value("cookie", "<none>"), c.cookie.empty() ? "<none>" : c.cookie) << c.name;
    EXPECT_EQ(headers.value("content-type", ""), "application/json") << c.name;
    EXPECT_EQ(headers.value("user-agent", ""), "Orvane/0.2.15") << c.name;
  }
}

TEST_F(RequestLogTest, OnlyTheStepLoopClientSendsTheUserAgent) {
  agent::ModelEnv board = env("", "", "board");
  // Only the client is swapped. The board row of the test above does carry the user agent with the
  // client from env(), so the difference comes from the client and not from the kind.
  board.client = std::make_shared<const agent::HttpClient>(agent::model_client(false));
  ASSERT_TRUE(agent::stream_turn(board, small_body(), nullptr, never()));
  // A missing header reads as "" and passes too; the test pins only that this one value is not
  // sent.
  EXPECT_NE(last_chat_request()["headers"].value("user-agent", ""), "Orvane/0.2.15");
}

TEST_F(RequestLogTest, ModelFactsCarryTheCookieOnly) {
  agent::HttpClient driver_client;  // the driver's: a 15 s limit and no user agent
  driver_client.total_timeout = std::chrono::seconds(15);
  // The answers of both calls are dropped, since the log is what counts. The order matters:
  // entries[0] below is the call with the driver's client and a cookie, entries[1] the one with
  // the model client and none.
  agent::model_info(driver_client, server.origin(), "sid=abc");
  agent::model_info(agent::model_client(true), server.origin(), "");
  const auto entries = server.log_of("/api/v1/models");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["method"], "GET");
  EXPECT_EQ(entries[0]["headers"].value("cookie", "<none>"), "sid=abc");
  EXPECT_EQ(entries[1]["headers"].value("cookie", "<none>"), "<none>");
  EXPECT_NE(entries[0]["headers"].value("user-agent", ""), "Orvane/0.2.15");
  EXPECT_EQ(entries[1]["headers"].value("user-agent", ""), "Orvane/0.2.15");
  // Checked by prefix, so the run and kind headers are both ruled out for this request, along with
  // any other header of that family.
  for (const json& entry : entries)
    for (const auto& [name, value] : entry["headers"].items())
      EXPECT_FALSE(name.starts_with("x-orvane")) << name;
}

TEST_F(RequestLogTest, StepBodiesAsSent) {
  // Facts with nothing reported give the 24000 tokens and the medium effort that the raw text
  // below expects.
  agent::Tuning tuning = agent::Tuning::from(agent::ModelInfo{});
  const std::vector<json> conversation = {{{"role", "user"}, {"content", "만들어 줘"}}};

  ASSERT_TRUE(agent::stream_turn(env(), agent::step_body(tuning, "system text", conversation, false), nullptr, never()));
  // The body is matched as text, so a changed key order or added spacing fails here even where the
  // parsed values would be equal.
  const std::string step = last_chat_request()["body_raw"];
  EXPECT_TRUE(step.starts_with("{\"max_tokens\":24000,\"messages\":[")) << step.substr(0, 80);
  EXPECT_NE(step.find(",\"model\":\"default\",\"reasoning\":{\"effort\":\"medium\"},\"stream\":true,\"tools\":["),
            std::string::npos);
  EXPECT_EQ(last_chat_request()["body"]["tools"].size(), 14u);
  // Position 1, because the system message takes position 0.
  EXPECT_EQ(last_chat_request()["body"]["messages"][1]["content"], "만들어 줘");

  // Two things change in this request: reasoning is switched off, and the last argument of
  // step_body is now true, which takes the 14 tools down to 9.
  tuning.reasoning = false;
  ASSERT_TRUE(agent::stream_turn(env(), agent::step_body(tuning, "system text", conversation, true), nullptr, never()));
  const std::string without_reasoning = last_chat_request()["body_raw"];
  EXPECT_EQ(without_reasoning.find("\"reasoning\""), std::string::npos);
  EXPECT_EQ(last_chat_request()["body"]["tools"].size(), 9u);

  tuning.reasoning = true;
  // The reasoning switch is on again, yet the step limit body must leave the key out. It also
  // keeps the tool list and forbids its use through "tool_choice".
  ASSERT_TRUE(agent::stream_turn(env(), agent::step_limit_body(tuning, "system text", conversation, false), nullptr, never()));
  const std::string last = last_chat_request()["body_raw"];
  EXPECT_TRUE(last.starts_with("{\"max_tokens\":24000,\"messages\":[")) << last.substr(0, 80);
  EXPECT_NE(last.find(",\"model\":\"default\",\"stream\":true,\"tool_choice\":\"none\",\"tools\":["), std::string::npos);
  EXPECT_EQ(last.find("\"reasoning\""), std::string::npos);
}

}  // namespace
}  // namespace orvane::agent_model_test
