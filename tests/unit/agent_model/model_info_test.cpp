// model_info against the test class server: the facts read from each reply,
// and the default whenever something goes wrong.
#include "agent/model/model_info.h"
#include "support/model_server.h"

namespace orvane::agent_model_test {
namespace {

using test_support::ServerTest;
// Asks the test server for its model list through agent::model_info and compares the whole
// ModelInfo with the expected one. The table test loads a script before each question, so one
// case's reply doesn't reach the next. The other two tests cover addresses that give no reply and
// an address that carries a path of its own.
class ModelInfoTest : public ServerTest {
 protected:
  agent::ModelInfo ask(const std::string& address, const std::string& cookie = "") const {
    return agent::model_info(agent::model_client(true), address, cookie);
  }
};

// An empty optional means the fact is unknown, which is not the same as 0 or false.
agent::ModelInfo facts(std::string id, std::optional<std::uint64_t> context, std::optional<std::uint64_t> output,
                       std::optional<std::string> effort, std::optional<bool> images) {
  return {std::move(id), context, output, std::move(effort), images};
}

TEST_F(ModelInfoTest, FactsOfEachReply) {
  auto entry_reply = [](json entry) { return json{{"data", json::array({std::move(entry)})}}; };
  struct Case {
    std::string name;
    json entry;  // a script entry for the models route; null: the built-in reply
    agent::ModelInfo expected;
  };
  // A text root wins over id even when it is empty, while a numeric one is passed over. Each fact
  // is judged by itself: "HIGH" is dropped but the images value beside it is kept. Zero is unknown
  // for the context length yet a real value for the output limit.
  const std::vector<Case> cases = {
      {"built-in reply", nullptr, facts("classroom/test-model", 131072, 8192, "medium", true)},
      {"root before id", {{"json", entry_reply({{"root", "vendor/a"}, {"id", "default"}})}}, facts("vendor/a", {}, {}, {}, {})},
      {"numeric root", {{"json", entry_reply({{"root", 5}, {"id", "default"}})}}, facts("default", {}, {}, {}, {})},
      {"empty root wins", {{"json", entry_reply({{"root", ""}, {"id", "default"}})}}, facts("", {}, {}, {}, {})},
      {"effort in capitals",
       {{"json", entry_reply({{"id", "m"}, {"orvane", {{"reasoning_effort", "HIGH"}, {"images", false}}}})}},
       facts("m", {}, {}, {}, false)},
      {"zero context, zero output",
       {{"json", entry_reply({{"id", "m"}, {"orvane", {{"context_length", 0}, {"max_output_tokens", 0}}}})}},
       facts("m", {}, 0, {}, {})},
      {"negative and text numbers",
       {{"json", entry_reply({{"id", "m"}, {"orvane", {{"context_length", -5}, {"max_output_tokens", "9"}, {"images", "yes"}}}})}},
       facts("m", {}, {}, {}, {})},
      {"only the first entry",
       {{"json", {{"data", json::array({{{"id", "first"}}, {{"id", "second"}, {"orvane", {{"context_length", 9}}}}})}}}},
       facts("first", {}, {}, {}, {})},
      {"facts outside the entry",
       {{"json", {{"orvane", {{"context_length", 9}}}, {"data", json::array({{{"id", "m"}}})}}}}, facts("m", {}, {}, {}, {})},
      {"refused with a JSON error", {{"status", 401}, {"json", {{"error", "sign in"}}}}, {}},
      {"error page", {{"status", 502}, {"body", "<html>bad gateway</html>"}, {"headers", {{"content-type", "text/html"}}}}, {}},
      {"empty data", {{"json", {{"data", json::array()}}}}, {}},
  };
  for (const auto& c : cases) {
    // An empty script brings back the built-in reply, which the first case relies on.
    server.load_script(c.entry.is_null() ? json::object() : json{{"GET /api/v1/models", c.entry}});
    EXPECT_EQ(ask(server.origin()), c.expected) << c.name;
  }
}

TEST_F(ModelInfoTest, NoServerGivesTheDefault) {
  // A refused connection and an address that can't be parsed both end in the default value, not in
  // an exception.
  EXPECT_EQ(ask("http://127.0.0.1:9"), agent::ModelInfo{});
  EXPECT_EQ(ask("not an address"), agent::ModelInfo{});
}

TEST_F(ModelInfoTest, AnyPathOfTheAddressIsReplaced) {
  // Only the origin of the address is used; its path, query and fragment are all dropped, as the
  // log shows.
  EXPECT_EQ(ask(server.url("/api/v1/chat/completions?x=1#f")).id, "classroom/test-model");
  const auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/v1/models");
  EXPECT_EQ(log[0]["query_raw"], "");
}

}  // namespace
}  // namespace orvane::agent_model_test
