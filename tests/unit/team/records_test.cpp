// The team records: strict readers of the class server's replies and the
// writers of Order and TeamState.
#include <gtest/gtest.h>

#include <string>

#include "team/records.h"

namespace orvane::team {
namespace {

// The smallest state that reads: me needs userId, team needs id and repo needs path. The cases
// below add to it or break one of these parts.
constexpr const char* kMinimalState =
    R"({"me":{"userId":"u1"},"team":{"id":"t1"},"repo":{"path":"/git/p-a.git"}})";

// Drops the closing brace, then adds a comma, the extra members and a new brace. Passing
// "orders":null makes the text end in ,"orders":null}. The extra text must hold at least one
// member, since an empty one would leave a trailing comma, which is not valid JSON.
std::string with_state(const std::string& extra) {
  std::string text = kMinimalState;
  text.pop_back();
  return text + "," + extra + "}";
}

TEST(ReadBuildState, TableOfCases) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Missing and null are not the same for each key: orders may be missing but not null, while
  // lease, board and ai may be null. A repeated key is refused where the reader takes the fields
  // itself (me, the holder's userId) and accepted inside a skipped value or the board. Counts must
  // be written as plain non-negative integers, so 12.0 and 1e2 are refused although both are whole
  // numbers. After the object only white space may follow.
  const Case cases[] = {
      {"minimal", kMinimalState, true},
      {"orders missing", kMinimalState, true},
      {"orders null", with_state(R"("orders":null)"), false},
      {"order without id", with_state(R"("orders":[{"text":"t","status":"queued"}])"), false},
      {"lease board ai null", with_state(R"("lease":null,"board":null,"ai":null)"), true},
      {"me without userId", R"({"me":{},"team":{"id":"t1"},"repo":{"path":"/p"}})", false},
      {"me userId number", R"({"me":{"userId":5},"team":{"id":"t1"},"repo":{"path":"/p"}})", false},
      {"me name and email null", R"({"me":{"userId":"u","name":null,"email":null},"team":{"id":"t"},"repo":{"path":"/p"}})",
       true},
      {"me null", R"({"me":null,"team":{"id":"t1"},"repo":{"path":"/p"}})", false},
      {"team missing", R"({"me":{"userId":"u"},"repo":{"path":"/p"}})", false},
      {"unknown keys skipped", with_state(R"("extra":[1,{"a":2}],"more":{"x":{"y":[]}})"), true},
      {"duplicate key inside skipped value", with_state(R"("extra":{"a":1,"a":2})"), true},
      {"duplicate key inside board", with_state(R"("board":{"goals":[],"goals":[1]})"), true},
      {"duplicate me", R"({"me":{"userId":"u"},"me":{"userId":"v"},"team":{"id":"t"},"repo":{"path":"/p"}})", false},
      {"holder userId twice", with_state(R"("lease":{"holder":{"userId":"a","userId":"b"}})"), false},
      {"ai counts", with_state(R"("ai":{"active":1,"queued":2,"maxConcurrent":3})"), true},
      {"ai fraction", with_state(R"("ai":{"active":12.0})"), false},
      {"ai exponent", with_state(R"("ai":{"active":1e2})"), false},
      {"ai negative", with_state(R"("ai":{"active":-5})"), false},
      {"ai null count", with_state(R"("ai":{"active":null})"), false},
      {"two JSON values", std::string(kMinimalState) + " {}", false},
      {"white space around", std::string(" \n") + kMinimalState + "\n ", true},
      {"empty", "", false},
      {"array", "[]", false},
  };
  for (const auto& c : cases) {
    auto read = read_build_state(c.text);
    // The error is fetched only when the read failed, since a successful result holds none.
    EXPECT_EQ(read.has_value(), c.reads) << c.name << ": " << (read ? std::string("read") : read.error());
  }
}

TEST(ReadBuildState, FieldsAndDefaults) {
  // The holder and the pending takeover are two separate persons inside the lease, so their ids
  // differ here to show that neither is read into the other.
  auto state = read_build_state(with_state(
      R"("lease":{"holder":{"userId":"h","name":"H"},"takeoverPending":{"userId":"p"}},"ai":{},"board":{"goals":[1],"next":[]},
         "orders":[{"id":"o1","text":"t","status":"queued"}])"));
  // Stops the test on a failed read, because the lines below dereference the state.
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->me.user_id, "u1");
  EXPECT_FALSE(state->me.name);
  ASSERT_TRUE(state->lease);
  EXPECT_EQ(state->lease->holder.user_id, "h");
  EXPECT_EQ(state->lease->holder.name, "H");
  EXPECT_EQ(state->lease->takeover_pending->user_id, "p");
  ASSERT_TRUE(state->ai);
  // An empty ai object still counts as present, with its counts at 0. That differs from a state
  // without ai, which leaves the optional empty, as the bare state below shows.
  EXPECT_EQ(state->ai->active, 0u);
  EXPECT_EQ(state->ai->max_concurrent, 0u);
  EXPECT_EQ(dump_json(*state->board), R"({"goals":[1],"next":[]})");
  ASSERT_EQ(state->orders.size(), 1u);

  auto bare = read_build_state(kMinimalState);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->lease);
  EXPECT_FALSE(bare->board);
  EXPECT_FALSE(bare->ai);
  EXPECT_TRUE(bare->orders.empty());
}

TEST(ReadBoard, DuplicateKeysInsideOpaqueValuesAreTakenAsTheReaderGivesThem) {
  auto state = read_build_state(with_state(R"("board":{"a":1,"a":2})"));
  ASSERT_TRUE(state);
  // Of the two values the later one wins: a is 2 and the 1 is gone.
  EXPECT_EQ(dump_json(*state->board), R"({"a":2})");
}

TEST(ReadLeaseReply, TableOfCases) {
  struct Case {
    const char* text;
    bool reads;
    bool leader;
    std::uint64_t ttl;
  };
  // A missing ttlSeconds gives 30, but null is refused, and 0 is kept as 0 rather than replaced by
  // the default. The value 18446744073709551615 is 2^64 - 1, the largest that fits std::uint64_t;
  // one more must be refused, not wrapped round to 0. The leader key is required, so a reply with
  // ttlSeconds alone does not read.
  const Case cases[] = {
      {R"({"leader":true})", true, true, 30},
      {R"({"leader":false,"ttlSeconds":null})", false, false, 0},
      {R"({"ttlSeconds":60})", false, false, 0},
      {R"({"leader":true,"ttlSeconds":0})", true, true, 0},
      {R"({"leader":true,"ttlSeconds":-5})", false, false, 0},
      {R"({"leader":true,"ttlSeconds":12.5})", false, false, 0},
      {R"({"leader":true,"ttlSeconds":18446744073709551615})", true, true, 18446744073709551615u},
      {R"({"leader":true,"ttlSeconds":18446744073709551616})", false, false, 0},
      {R"({"leader":null})", false, false, 0},
      {R"({"leader":false,"lease":{"holder":{"userId":"x"}}})", true, false, 30},
  };
  for (const auto& c : cases) {
    auto read = read_lease_reply(c.text);
    // A wrong outcome ends the test here, since the checks below dereference the reply; a reply
    // refused as expected has no fields to compare and is skipped.
    ASSERT_EQ(read.has_value(), c.reads) << c.text;
    if (!read) continue;
    EXPECT_EQ(read->leader, c.leader) << c.text;
    EXPECT_EQ(read->ttl_seconds, c.ttl) << c.text;
  }
}

TEST(ReadSmallReplies, ClaimedStepsCancelled) {
  // Tests the order inside a reply that did read: a missing order and a null one both mean there
  // is nothing to run.
  EXPECT_FALSE(read_claimed("{}")->order);
  EXPECT_FALSE(read_claimed(R"({"order":null})")->order);
  EXPECT_EQ(read_claimed(R"({"order":{"id":"o","text":"t","status":"running"}})")->order->id, "o");
  // Here the reply itself fails, as the order lacks text and status. A broken order is thus not
  // mistaken for an empty claim.
  EXPECT_FALSE(read_claimed(R"({"order":{"id":"o"}})"));
  EXPECT_TRUE(read_steps("{}")->steps.empty());
  EXPECT_TRUE(read_steps(R"({"steps":null})")->steps.empty());
  EXPECT_FALSE(read_steps(R"({"steps":{}})"));
  // The elements are not checked for their type: the number 3 is kept as a step beside the object,
  // giving two.
  EXPECT_EQ(read_steps(R"({"steps":[{"role":"tool"},3]})")->steps.size(), 2u);
  EXPECT_FALSE(read_cancelled("{}")->deleted);
  EXPECT_TRUE(read_cancelled(R"({"deleted":true})")->deleted);
  // Null is no substitute for false here, unlike steps above, where null reads as an empty list.
  EXPECT_FALSE(read_cancelled(R"({"deleted":null})"));
}

TEST(ReadOrder, TableOfCases) {
  struct Case {
    const char* name;
    const char* text;
    bool reads;
  };
  // The fields id, text and status must be there as strings, but the status may be any text, such
  // as "q". The optional fields take null as their default, yet a value of another type is
  // refused: cancelRequested 1 is not read as true, and steps must be an array.
  const Case cases[] = {
      {"minimal", R"({"id":"o","text":"t","status":"queued"})", true},
      {"nulls default",
       R"({"id":"o","text":"t","status":"q","authorName":null,"mode":null,"createdAt":null,"steps":null,"cancelRequested":null,"authorId":null})",
       true},
      {"id null", R"({"id":null,"text":"t","status":"q"})", false},
      {"text missing", R"({"id":"o","status":"q"})", false},
      {"status missing", R"({"id":"o","text":"t"})", false},
      {"id number", R"({"id":1,"text":"t","status":"q"})", false},
      {"unknown object skipped", R"({"id":"o","text":"t","status":"q","x":{"y":[1]}})", true},
      {"steps twice", R"({"id":"o","text":"t","status":"q","steps":[],"steps":[]})", false},
      {"cancelRequested number", R"({"id":"o","text":"t","status":"q","cancelRequested":1})", false},
      {"steps object", R"({"id":"o","text":"t","status":"q","steps":{}})", false},
      {"result number", R"({"id":"o","text":"t","status":"q","result":1})", false},
      {"array", R"(["o","t"])", false},
  };
  for (const auto& c : cases) {
    auto read = read_order(c.text);
    EXPECT_EQ(read.has_value(), c.reads) << c.name;
  }
}

TEST(WriteOrder, AllSixteenKeysInOrder) {
  auto order = read_order(
      R"({"id":"o","text":"t","status":"queued","authorName":null,"mode":null,"createdAt":null,"steps":null,"cancelRequested":null})");
  ASSERT_TRUE(order);
  // Comparing the whole dump pins the key order as well as the values. Nulls read for authorName,
  // mode and createdAt come back as empty strings, steps as [] and cancelRequested as false, while
  // fields such as result and startedAt are written as null.
  EXPECT_EQ(dump_json(to_json(*order)),
            R"({"id":"o","authorId":"","authorName":"","text":"t","mode":"","status":"queued","result":null,)"
            R"("commitSha":null,"steps":[],"revertOf":null,"revertSha":null,"runnerDeviceId":null,)"
            R"("cancelRequested":false,"createdAt":"","startedAt":null,"finishedAt":null})");
}

TEST(WriteTeamState, InitialStateHasFourteenKeysInOrder) {
  TeamState state;
  state.activity_id = "a1";
  auto written = to_json(state);
  // Unset parts are written as null instead of being left out, so a reader finds the same 14 keys
  // in any state; sync is an object from the start, with status idle.
  EXPECT_EQ(dump_json(written),
            R"({"activityId":"a1","mode":"connecting","role":null,"holder":null,"me":null,"team":null,"orders":[],)"
            R"("runningOrderId":null,"agentRequestId":null,)"
            R"("sync":{"status":"idle","head":null,"message":null,"at":null,"backupAt":null},)"
            R"("error":null,"board":null,"takeoverPending":null,"ai":null})");
  EXPECT_EQ(written.size(), 14u);
}

TEST(WriteTeamState, PartsAsObjects) {
  TeamState state;
  state.activity_id = "a";
  state.mode = "team";
  state.role = "leader";
  state.holder = Person{"u", "U"};
  // A team without a name must still be written with its name key, as null.
  state.team = TeamInfo{"t", std::nullopt};
  state.agent_request_id = 1073741824u;
  state.ai = AiStats{1, 2, 3};
  // The members are given with next first, yet the check below expects goals first: the board does
  // not keep the order it arrived in.
  state.board = json::parse(R"({"next":[],"goals":[]})");
  // The checks look for pieces of the dump, so the message prints the whole text when one is
  // absent.
  auto text = dump_json(to_json(state));
  EXPECT_NE(text.find(R"("holder":{"userId":"u","name":"U"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("team":{"id":"t","name":null})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("agentRequestId":1073741824)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("ai":{"active":1,"queued":2,"maxConcurrent":3})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("board":{"goals":[],"next":[]})"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::team
