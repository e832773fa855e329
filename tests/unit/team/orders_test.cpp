// The order commands through orvane-cmd against the test class server, and
// their local changes to the team state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices.h"
#include "support/classroom.h"
#include "support/environment.h"
#include "team/orders.h"

namespace orvane::team {
namespace {

using team_test::Device;

// Members are built in declaration order, and that order matters: the class server lives under
// env.root, and the device needs both its own folder there and the server's origin. Every test in
// the fixture gets a fresh set, so request logs and order ids never carry over.
struct OneDevice : ::testing::Test {
  test_support::TempEnvironment env{{"alice/workspace/p1/a1", "alice/data", "server"}};
  test_support::Classroom classroom{env.root / "server"};
  Device alice{env.root / "alice", "alice", classroom.origin()};

  // Without a mode the key is left out entirely, which is a different request from an empty mode;
  // the table below covers both.
  std::string order_json(const std::string& text, std::optional<std::string> mode = std::nullopt) const {
    json arguments = {{"projectId", "p1"}, {"activityId", "a1"}, {"text", text}};
    if (mode) arguments["mode"] = *mode;
    return dump_json(arguments);
  }
  std::string order_id_json(const std::string& id) const {
    return dump_json(json{{"projectId", "p1"}, {"activityId", "a1"}, {"orderId", id}});
  }
};

// Every case goes into a single orvane-cmd run that prints one line per call, so lines[i] and
// log[i] both belong to cases[i].
TEST_F(OneDevice, OrderTrimsTheTextAndChoosesTheMode) {
  struct Case {
    std::optional<std::string> mode;
    const char* sent;
  };
  // Matching is exact and case-sensitive: "plan" and "off" pass through, while "Plan", "OFF", an
  // empty mode and an unknown word all become "build".
  const Case cases[] = {
      {std::nullopt, "build"}, {"", "build"}, {"Plan", "build"}, {"OFF", "build"},
      {"build", "build"},      {"plan", "plan"}, {"off", "off"},  {"anything", "build"},
  };
  std::vector<std::string> words;
  for (const auto& c : cases) {
    words.insert(words.end(), {"call", "team_order", order_json(" \n hello\n  world \t\n", c.mode)});
  }
  // U+3000 is the ideographic space, so trimming has to know more than ASCII blanks. This call
  // prints a line but reaches no server: nine lines against eight logged orders.
  words.insert(words.end(), {"call", "team_order", order_json(" \t\n\u3000 ")});
  auto lines = alice.run(words);
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  EXPECT_EQ(lines.back(), "ERR: 빈 메시지예요");
  auto log = classroom.log_of("/api/desktop/build/orders");
  ASSERT_EQ(log.size(), std::size(cases)) << "the blank order sends nothing";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Only the ends are trimmed; the line break and the two spaces before "world" survive.
    EXPECT_EQ(log[i]["body"]["text"], "hello\n  world") << i;
    EXPECT_EQ(log[i]["body"]["mode"], cases[i].sent) << i;
    EXPECT_EQ(log[i]["headers"]["cookie"], "sid=alice");
    auto order = parse_ordered_json(lines[i]);
    ASSERT_TRUE(order) << lines[i];
    EXPECT_EQ(order->size(), 16u);
    EXPECT_EQ((*order)["status"], "queued");
  }
}

TEST_F(OneDevice, CancelWithdrawStepsAndRefusals) {
  // Only the withdraw endpoint is scripted to fail; the other calls get the class server's
  // ordinary replies, in which the first order is order-1.
  classroom.load_script({{"POST /api/desktop/build/orders/withdraw",
                          json::array({{{"status", 429}, {"json", {{"error", {{"message", "slow down"}}}}}}})}});
  auto lines = alice.run({"call", "team_order", order_json("first"),          //
                          "call", "team_cancel", order_id_json("order-1"),    //
                          "call", "team_cancel", order_id_json("missing"),    //
                          "call", "team_order_steps", order_id_json("none"),  //
                          "call", "team_withdraw", order_id_json("order-1"),  //
                          "call", "team_revert", order_id_json("order-1")});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "true");
  EXPECT_EQ(lines[2], "ERR: HTTP 404: no such order");
  EXPECT_EQ(lines[3], "[]");
  EXPECT_EQ(lines[4], "ERR: HTTP 429: slow down");
  auto revert = parse_json(lines[5]);
  ASSERT_TRUE(revert) << lines[5];
  EXPECT_EQ((*revert)["revertOf"], "order-1");
  auto cancel = classroom.log_of("/api/desktop/build/orders/cancel");
  // Both cancels are logged, so the 404 for the unknown id is the server's answer and not a local
  // check.
  ASSERT_EQ(cancel.size(), 2u);
  EXPECT_EQ(cancel[0]["body"]["deviceId"].get<std::string>().size(), 36u);
  auto steps = classroom.log_of("/api/desktop/build/orders/steps");
  ASSERT_EQ(steps.size(), 1u);
  // Steps are fetched with a GET, so the ids travel in the query and not in a body.
  EXPECT_EQ(steps[0]["query"], json::parse(R"({"projectId":"p1","activityId":"a1","orderId":"none"})"));
}

TEST_F(OneDevice, StepsRepliesWithoutStepsAnswerAnEmptyArray) {
  // A reply with no steps key and one with a null steps value must both print an empty array.
  for (json reply : {json::object(), json{{"steps", nullptr}}}) {
    classroom.load_script({{"GET /api/desktop/build/orders/steps", json::array({{{"json", reply}}})}});
    auto lines = alice.run({"call", "team_order_steps", order_id_json("o")});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[]");
  }
}

// Only the id is set; the table relies on cancel_requested starting out false.
Order order_with(const std::string& id) {
  Order order;
  order.id = id;
  return order;
}

TEST(LocalChanges, CancelAndWithdraw) {
  struct Case {
    const char* name;
    bool deleted;
    bool withdraw;
    std::vector<std::string> ids;
    std::vector<bool> marked;
  };
  // Each row starts from a, b, a. The repeated id separates the two behaviours: removal drops both
  // a entries and leaves b, while marking flags the first a and leaves the second alone.
  const Case cases[] = {
      {"deleted removes every entry", true, false, {"b"}, {false}},
      {"marked marks the first", false, false, {"a", "b", "a"}, {true, false, false}},
      {"withdraw removes every entry", false, true, {"b"}, {false}},
  };
  for (const auto& c : cases) {
    TeamState state;
    state.orders = {order_with("a"), order_with("b"), order_with("a")};
    if (c.withdraw) {
      apply_withdraw(state, "a");
    } else {
      apply_cancel(state, "a", c.deleted);
    }
    std::vector<std::string> ids;
    std::vector<bool> marked;
    for (const auto& order : state.orders) {
      ids.push_back(order.id);
      marked.push_back(order.cancel_requested);
    }
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(marked, c.marked) << c.name;
  }
  // An id that matches nothing must leave the other orders unmarked.
  TeamState unchanged;
  unchanged.orders = {order_with("b")};
  apply_cancel(unchanged, "missing", false);
  EXPECT_FALSE(unchanged.orders[0].cancel_requested);
}

}  // namespace
}  // namespace orvane::team
