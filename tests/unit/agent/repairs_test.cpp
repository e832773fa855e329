// Repairs after a step's model call failed for good: the rules in their
// order, their bounded sequences, and the one overflow compaction per run
// against the test class server.
#include "agent/repairs.h"

#include <string>
#include <vector>

#include "support/model_server.h"
#include "agent/recording_host.h"

namespace orvane::agent_test {
namespace {

using test_support::ServerTest;
using test_support::chunk;
using agent::Repair;

// The messages of these tests carry just a role and a content, so the sizes of the conversation
// come from the texts alone.
json user(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }
json assistant(std::size_t chars) { return {{"role", "assistant"}, {"content", std::string(chars, 'x')}}; }

// The order of the rules decides here. With status 400 and the overflow compaction unused,
// "max_tokens: too many tokens" reads as an overflow. Once it is used, "context: max_tokens too
// large" falls through to fewer_max_tokens. A 413 has no such second reading: when the compaction
// is used it gives none, even if the text names max_tokens. Letter case does not matter, and a
// status such as 401 or 500 gets no repair whatever its text says.
TEST(RepairRules, FirstRuleThatApplies) {
  agent::Tuning all_on;
  agent::Tuning all_off;
  all_off.reasoning = false;
  all_off.reasoning_details = false;
  all_off.images = false;
  all_off.max_tokens = 4000;
  struct Case {
    std::string name;
    agent::Tuning tuning;
    std::uint16_t status;
    std::string text;
    bool overflow_used;
    Repair repair;
  };
  // Texts that also read as an overflow are given with the overflow
  // compaction used, so that the switches are reached.
  const std::vector<Case> cases = {
      {"overflow", all_on, 400, "This model's maximum context length is 128000 tokens", false, Repair::overflow_compaction},
      {"overflow as 413", all_on, 413, "request too large", false, Repair::overflow_compaction},
      {"overflow comes before the switches", all_on, 400, "max_tokens: too many tokens", false,
       Repair::overflow_compaction},
      {"second overflow, no rule", all_on, 400, "maximum context length exceeded", true, Repair::none},
      {"second overflow naming max_tokens", all_on, 400, "context: max_tokens too large", true, Repair::fewer_max_tokens},
      {"second overflow as 413 ends", all_on, 413, "max_tokens: request too large", true, Repair::none},
      {"reasoning_details first", all_on, 400, "Unknown field Reasoning_Details", false, Repair::no_reasoning_details},
      {"reasoning", all_on, 400, "reasoning is not supported", false, Repair::no_reasoning},
      {"reasoning with details already off", [] { agent::Tuning t; t.reasoning_details = false; return t; }(), 422,
       "bad reasoning_details", false, Repair::no_reasoning},
      {"max_tokens", all_on, 400, "max_tokens must be below 8192", true, Repair::fewer_max_tokens},
      {"max tokens", all_on, 404, "MAX TOKENS out of range", false, Repair::fewer_max_tokens},
      {"output tokens", all_on, 422, "too many output tokens", true, Repair::fewer_max_tokens},
      {"maximum tokens", all_on, 400, "maximum tokens exceeded", true, Repair::fewer_max_tokens},
      {"image", all_on, 400, "this endpoint has no Image input", false, Repair::no_images},
      {"vision", all_on, 404, "no vision support", false, Repair::no_images},
      {"multimodal", all_on, 422, "not multimodal", false, Repair::no_images},
      {"everything off already", all_off, 422, "reasoning max_tokens image", true, Repair::none},
      {"image while images are off", all_off, 422, "image", false, Repair::none},
      {"other status", all_on, 401, "reasoning", false, Repair::none},
      {"500 after retries", all_on, 500, "internal error with max_tokens", false, Repair::none},
      {"no rule named", all_on, 400, "bad request", false, Repair::none},
  };
  // The cases share one expectation line, so the name is what tells a failing one apart.
  for (const auto& c : cases)
    EXPECT_EQ(agent::repair_for(c.tuning, c.status, c.text, c.overflow_used), c.repair) << c.name;
}

// One tuning is carried through the whole test, so each expectation depends on the repairs applied
// before it. A rule whose switch is already off must not be chosen again, or a run could repeat
// the same failing call without end.
TEST(RepairRules, SwitchesGoOffOnceAndMaxTokensStepsDown) {
  agent::Tuning tuning;
  // Chooses and applies a repair as one failed call would. The overflow compaction is passed as
  // used, because "max_tokens too large" could otherwise be taken for an overflow.
  auto repair = [&tuning](std::string_view text) {
    const Repair chosen = agent::repair_for(tuning, 400, text, true);
    agent::apply_repair(tuning, chosen);
    return chosen;
  };
  EXPECT_EQ(repair("reasoning_details not allowed"), Repair::no_reasoning_details);
  EXPECT_FALSE(tuning.reasoning_details);
  EXPECT_TRUE(tuning.reasoning);
  // The same text now gets a different repair: "reasoning_details" contains "reasoning", and the
  // more specific switch is already off.
  EXPECT_EQ(repair("reasoning_details not allowed"), Repair::no_reasoning) << "the text names reasoning too";
  EXPECT_FALSE(tuning.reasoning);
  EXPECT_EQ(repair("reasoning not allowed"), Repair::none);

  // The loop ends only because the rule stops applying at the floor of 4000. 12000 is halved to
  // 6000, half of that would be 3000 and is raised to 4000, and the next call finds nothing left
  // to lower.
  std::vector<std::uint64_t> steps;
  while (repair("max_tokens too large") == Repair::fewer_max_tokens) steps.push_back(tuning.max_tokens);
  EXPECT_EQ(steps, std::vector<std::uint64_t>({12000, 6000, 4000}));

  // The two sides of the floor: 8002 halves to 4001 and stays above it, while 8001 halves to 4000
  // with the remainder dropped.
  tuning.max_tokens = 8002;
  agent::apply_repair(tuning, Repair::fewer_max_tokens);
  EXPECT_EQ(tuning.max_tokens, 4001u);
  tuning.max_tokens = 8001;
  agent::apply_repair(tuning, Repair::fewer_max_tokens);
  EXPECT_EQ(tuning.max_tokens, 4000u);

  // Both reasoning switches are off and max_tokens is at its floor by now, so images are the last
  // thing left to give up.
  EXPECT_EQ(repair("image_url is not supported"), Repair::no_images);
  EXPECT_FALSE(tuning.images);
  EXPECT_EQ(repair("image_url is not supported"), Repair::none);
}

// Gives the overflow tests a conversation of known sizes and a scripted summary. The messages must
// keep their order and lengths, since the expected message counts follow from them.
class OverflowTest : public ServerTest {
 protected:
  // Sizes chosen so that the size to keep decides the cut: 22000 cuts at
  // "b" (index 2), 10000 at "c" (index 4).
  void fill(const agent::RecordingHost& host) const {
    // Counted from the end, the last reply alone reaches 10000, so that cut falls at "c". To reach
    // 22000 the reply of 15000 is needed too, which moves the cut back to "b".
    host.append(user("a"));
    host.append(assistant(5000));
    host.append(user("b"));
    host.append(assistant(15000));
    host.append(user("c"));
    host.append(assistant(10000));
  }
  // One chunk holds both the summary text and the finish reason, which is enough for a complete
  // reply.
  void script_summaries() const {
    script_chat({{{"sse", json::array({chunk({{"content", "sum"}}, "stop")})}}});
  }
};

TEST_F(OverflowTest, CompactsOnceWithTheSizeToKeepThenEndsTheRun) {
  struct Case {
    std::uint64_t context;
    std::size_t messages_after;
  };
  // With a context of 128000 the four messages from "b" on stay, and the checkpoint in front makes
  // five. With 32000 only "c" and its reply stay, which makes three with the checkpoint.
  for (const Case c : {Case{128000, 5}, Case{32000, 3}}) {
    // Compaction rewrites the host's messages and marks the repair state, so each context size
    // starts with new ones.
    agent::RecordingHost host(2);
    fill(host);
    script_summaries();
    agent::Tuning tuning;
    tuning.context_length = c.context;
    agent::RepairState repairs;
    const agent::CallError overflow{400, "maximum context length exceeded", std::nullopt};

    EXPECT_EQ(agent::repair_after_failure(host, env(), tuning, repairs, overflow),
              agent::AfterFailure::next_step_compacted)
        << c.context;
    EXPECT_TRUE(repairs.overflow_used);
    EXPECT_EQ(host.messages().size(), c.messages_after) << c.context;
    EXPECT_TRUE(agent::is_checkpoint(host.messages().front())) << c.context;

    // The server's log runs on through both rounds, so the second failure is measured against the
    // count taken here and not against a fixed number.
    const auto sent = server.log_of("/api/v1/chat/completions").size();
    // With the compaction used, this text matches no other rule either, so nothing is left to try.
    EXPECT_EQ(agent::repair_after_failure(host, env(), tuning, repairs, overflow), agent::AfterFailure::end_run)
        << "a second overflow ends the run";
    EXPECT_EQ(server.log_of("/api/v1/chat/completions").size(), sent) << "and asks for no summary";
  }
}

// The conversation has a single user message at its very start, so there is no earlier part that a
// summary could replace. No reply is scripted, because no request may be sent.
TEST_F(OverflowTest, AnOverflowThatCannotBeCompactedEndsTheRunAndUsesTheTry) {
  agent::RecordingHost host(2);
  host.append(user("only"));
  host.append(assistant(100));
  agent::Tuning tuning;
  agent::RepairState repairs;
  const agent::CallError overflow{413, "payload too large", std::nullopt};
  EXPECT_EQ(agent::repair_after_failure(host, env(), tuning, repairs, overflow), agent::AfterFailure::end_run);
  // The try counts as used although nothing was compacted, so a later overflow in the same run
  // does not attempt it again.
  EXPECT_TRUE(repairs.overflow_used);
  EXPECT_TRUE(server.log_of("/api/v1/chat/completions").empty());
}

// A switch repair only alters the tuning for the next step: the six messages from fill stay as
// they are and the overflow try remains available.
TEST_F(OverflowTest, SwitchRepairsChangeTheTuningWithoutACall) {
  agent::RecordingHost host(2);
  fill(host);
  agent::Tuning tuning;
  agent::RepairState repairs;
  EXPECT_EQ(agent::repair_after_failure(host, env(), tuning, repairs, {422, "image input unsupported", std::nullopt}),
            agent::AfterFailure::next_step);
  EXPECT_FALSE(tuning.images);
  // The text is the same but the run ends: a 500 has no repair, and images are off already.
  EXPECT_EQ(agent::repair_after_failure(host, env(), tuning, repairs, {500, "image input unsupported", std::nullopt}),
            agent::AfterFailure::end_run);
  EXPECT_FALSE(repairs.overflow_used);
  EXPECT_EQ(host.messages().size(), 6u);
  EXPECT_TRUE(server.log_of("/api/v1/chat/completions").empty());
}

}  // namespace
}  // namespace orvane::agent_test
