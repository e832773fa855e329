// Compaction: the size estimate, the cut point, the transcript and the texts
// of the summarising call, and whole compactions against the test class
// server.
#include "agent/compaction.h"

#include <string>
#include <vector>

#include "support/model_server.h"
#include "agent/clip.h"
#include "agent/recording_host.h"
#include "util/utf8.h"

namespace orvane::agent_test {
namespace {

using test_support::ServerTest;
using test_support::never;
using test_support::chunk;
json user(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }
json assistant(std::string text) { return {{"role", "assistant"}, {"content", std::move(text)}}; }
json tool_result(std::string id, std::string text) {
  return {{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", std::move(text)}};
}
// The arguments are JSON kept as a string, not as an object. The size estimate and the transcript
// both work on that string as it stands.
json call(std::string id, std::string name, std::string arguments) {
  return {{"id", std::move(id)}, {"type", "function"}, {"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}
// Content is taken as json so that a test can pass a string or null; both occur in messages that
// carry tool calls.
json assistant_calls(json content, std::vector<json> calls) {
  return {{"role", "assistant"}, {"content", std::move(content)}, {"tool_calls", std::move(calls)}};
}
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Starts with a line break because it is joined directly to the summary text, which has no
// trailing one by then.
const std::string kCheckpointEnd =
    "\n</conversation-checkpoint>\n\n(The conversation before this point was summarized above. Continue from here.)";

// ---- the texts, written out here again as the product must send them

const std::string kFormat = R"TEXT(You MUST use this format for your response (you may omit sections that aren't applicable). Do not include the <template> tags in your response.
<template>
## Objective
- [one or two brief sentences describing what the student is trying to build]

## Requirements
- [constraints, preferences, requirements, and scope boundaries stated by the student, or "(none)"]

## Decisions
- [decisions already made and why, or "(none)"]

## Work State
### Completed
- [goals that have been completed; otherwise "(none)"]

### Active
- [goals currently being worked on; otherwise "(none)"]

### Blocked
- [anything blocking progress, and why; otherwise "(none)"]

## Next Move
1. [ordered list of next actions, or "(none)"]

## Relevant Files
The files another agent would need to open to continue (at most 15, most important first), not every file read or changed. If none, write "(none)".
- `[path]`: [brief reason it matters]

## Important Context
- [facts the next agent cannot continue without and cannot easily find on its own; or "(none)"]
</template>)TEXT";

const std::string kRules = R"TEXT(Rules:
- Keep each section concise: terse single-line bullets, no prose paragraphs.
- Prefer short references over restatement; leave out what the next agent can recover from the code.
- Preserve exact file paths, symbols, commands, error strings and identifiers.
- Carry forward only student requests that remain unanswered or need further action, in their exact wording.
- Write in the language the student uses.
- Do not mention the summary process or that the conversation was summarized.)TEXT";

// The part that a first summary and an update share: what to leave out, the format, the rules, and
// the ban on continuing the task. The two requests differ only in the paragraph between the
// transcript and this text.
std::string instructions() {
  return "Summarize only what the student and the assistant said and did. Leave out the assistant's standing "
         "instructions and the project's AGENTS.md: the next agent receives those separately.\n\n" +
         kFormat + "\n\n" + kRules +
         "\n\nDo not continue the task or call tools. Return only the structured summary, with no preamble or "
         "commentary.";
}

TEST(CompactionTexts, SystemTextTaskAndWrapperAsSent) {
  EXPECT_EQ(utf8::count_chars(agent::kSummarySystem), 147u);
  // The transcript is inserted as it is, without an added line break at its end. Here it brings
  // its own, so the closing tag stands on a new line; in the next check "T" has none, and the tag
  // follows it directly.
  EXPECT_EQ(agent::summary_request_text("user: hi\n", false),
            "<transcript>\nuser: hi\n</transcript>\n\nYou MUST summarize the transcript above into a structured "
            "summary that will be given to another agent to resume the work.\n\n" + instructions());
  EXPECT_EQ(agent::summary_request_text("T", true),
            "<transcript>\nT</transcript>\n\nUpdate the existing checkpoint in the transcript above into one "
            "consolidated summary. Newer history takes precedence over it: keep its information unless newer history "
            "contradicts, supersedes or resolves it; move completed work out of Active, drop resolved blockers, keep "
            "pending work. Return only the updated Markdown sections, without the <conversation-checkpoint> "
            "wrapper.\n\n" + instructions());
  EXPECT_EQ(agent::checkpoint_message("S"), user("<conversation-checkpoint>\nS" + kCheckpointEnd));
  EXPECT_EQ(agent::compaction_failed_notice("boom"), "대화 요약에 실패했어요: boom");
  EXPECT_EQ(std::string(agent::kCompactedNotice), "대화가 길어져 앞부분을 요약했어요. 요약은 그대로 이어서 쓰여요.");

  const json body = agent::summary_body("T", false);
  // Compares the whole object, so an additional field in the request fails here as well as a
  // changed one.
  EXPECT_EQ(body, json({{"model", "default"},
                        {"stream", true},
                        {"messages", json::array({{{"role", "system"}, {"content", std::string(agent::kSummarySystem)}},
                                                  user(agent::summary_request_text("T", false))})}}));
}

TEST(CompactionSizes, MessageCharsAndCheckpoints) {
  struct Case {
    std::string name;
    json message;
    std::size_t chars;
    bool checkpoint;
  };
  // The size is the number of characters in a string content plus those in string arguments of the
  // calls. For the row with calls that is 2 for "ab" and 7 for the arguments of the first call, 9
  // in all; ids, names and the numeric argument add nothing. Content made of parts counts as 0.
  // The opening tag has 25 characters, so with a line break and "x" the checkpoint row comes to
  // 27. To be a checkpoint a message needs both the user role and the tag at the very start.
  const std::vector<Case> cases = {
      {"text", user("héllo 한국"), 8, false},
      {"null content", {{"role", "assistant"}, {"content", nullptr}}, 0, false},
      {"parts", {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "abc"}}})}}, 0, false},
      {"missing content", {{"role", "user"}}, 0, false},
      {"calls count their text arguments only",
       assistant_calls("ab", {call("id-long", "name-long", "{\"a\":1}"), {{"function", {{"arguments", 7}}}}}), 9, false},
      {"checkpoint", user("<conversation-checkpoint>\nx"), 27, true},
      {"checkpoint tag must lead", user(" <conversation-checkpoint>"), 26, false},
      {"assistant is never a checkpoint", assistant("<conversation-checkpoint>"), 25, false},
      {"not an object", json("<conversation-checkpoint>"), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::message_chars(c.message), c.chars) << c.name;
    EXPECT_EQ(agent::is_checkpoint(c.message), c.checkpoint) << c.name;
  }
}

TEST(CompactionSizes, BudgetsAndSizesToKeep) {
  struct Case {
    std::uint64_t context;
    std::uint64_t max_tokens;
    std::uint64_t budget;
    std::uint64_t keep;
    std::uint64_t overflow_keep;
  };
  // The rows show a budget held between 20000 and 150000. A context of 32000 less 24000 leaves
  // 8000 and is raised to 20000, as is an unset context of 0; a million is cut to 150000. The size
  // to keep does not go under 40000, even where the budget is 20000, and the keep after an
  // overflow is a quarter of it: 88000 gives 22000.
  const std::vector<Case> cases = {
      {128000, 24000, 88000, 88000, 22000},
      {32000, 24000, 20000, 40000, 10000},
      {1000000, 24000, 150000, 150000, 37500},
      {200000, 4000, 150000, 150000, 37500},
      {0, 24000, 20000, 40000, 10000},
  };
  for (const auto& c : cases) {
    agent::Tuning tuning;
    tuning.context_length = c.context;
    tuning.max_tokens = c.max_tokens;
    EXPECT_EQ(agent::context_budget(tuning), c.budget) << c.context;
    // The keep is derived from the budget and not from the context, so the two calls are chained
    // here.
    EXPECT_EQ(agent::budget_keep(agent::context_budget(tuning)), c.keep) << c.context;
    EXPECT_EQ(agent::overflow_keep(tuning), c.overflow_keep) << c.context;
  }
}

TEST(CompactionCut, CutPoints) {
  const json checkpoint = agent::checkpoint_message("old");
  struct Case {
    std::string name;
    std::vector<json> messages;
    std::size_t keep;
    std::optional<std::size_t> cut;
  };
  // The cut is the index of the first message that stays. Sizes are summed from the end, and the
  // newest user message at which the sum has reached keep wins. In the fourth row the sums are 2,
  // 3, 7, 9: keep 7 is reached at an assistant message, so the cut moves back to "cc" at index 2.
  // If the whole conversation is smaller than keep, the newest user message is taken. Cutting at
  // user messages keeps a tool result together with the call it answers.
  const std::vector<Case> cases = {
      {"empty", {}, 10, std::nullopt},
      {"only user message first", {user("a"), assistant("bbbb"), tool_result("x", "ccc")}, 1, 0},
      {"below keep: newest real user message", {user("a"), assistant("b"), user("c"), assistant("d")}, 1000, 2},
      {"reaches keep at an older user message",
       {user("aaaa"), assistant("bbbb"), user("cc"), assistant("dddd"), user("e"), assistant("ff")}, 7, 2},
      {"keep reached at a non-user message moves on to the next user message",
       {user("a"), user("b"), assistant(repeat("x", 50)), user("c")}, 10, 1},
      {"tool results of the current request stay in the tail",
       {user("old"), assistant("done"), user("now"), assistant_calls(nullptr, {call("1", "read_file", "{}")}),
        tool_result("1", repeat("r", 50000))},
       40000, 2},
      {"a checkpoint is never the cut", {checkpoint, assistant("a"), user(repeat("u", 10))}, 5, 2},
      {"only a checkpoint", {checkpoint, assistant("a")}, 1, std::nullopt},
      {"parts count as a user message", {user("a"), assistant("b"), {{"role", "user"}, {"content", json::array()}}}, 100, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::cut_point(c.messages, c.keep), c.cut) << c.name;
}

TEST(CompactionTranscript, LinesPerRole) {
  struct Case {
    std::string name;
    std::vector<json> head;
    std::string transcript;
  };
  const std::string long_arguments = repeat("a", 700);
  const std::string long_result = repeat("한", 1300);
  // A message can give several lines: its text first, then one line per tool call. Empty assistant
  // text gives no line, while an empty tool result keeps its label, so the call above it still
  // shows an answer. Missing names and arguments become empty strings. Clipping touches arguments
  // and results only: 700 characters at 600 keep 300 at each end, and 1300 at 1250 keep 625,
  // counted in characters although each one here takes three bytes.
  const std::vector<Case> cases = {
      {"user and assistant", {user("make a page"), assistant("ok")}, "user: make a page\nassistant: ok\n"},
      {"empty content and two calls",
       {assistant_calls("", {call("1", "read_file", "{\"path\":\"a\"}"), call("2", "list_files", "{}")})},
       "assistant → tool read_file({\"path\":\"a\"})\nassistant → tool list_files({})\n"},
      {"content then calls", {assistant_calls("look", {call("1", "x", "")})}, "assistant: look\nassistant → tool x()\n"},
      {"call without function parts", {assistant_calls(nullptr, {json::object()})}, "assistant → tool ()\n"},
      {"empty tool result still has its line", {tool_result("1", "")}, "tool result: \n"},
      {"tool result of another kind", {{{"role", "tool"}, {"content", json::array()}}}, "tool result: \n"},
      {"pictures add nothing", {{{"role", "user"}, {"content", json::array({{{"type", "image_url"}}})}}}, ""},
      {"other roles add nothing", {{{"role", "system"}, {"content", "s"}}, {{"content", "no role"}}}, ""},
      {"arguments clipped to 600",
       {assistant_calls(nullptr, {call("1", "write_file", long_arguments)})},
       "assistant → tool write_file(" + agent::clip(long_arguments, 600) + ")\n"},
      {"results clipped to 1250", {tool_result("1", long_result)}, "tool result: " + agent::clip(long_result, 1250) + "\n"},
      {"user text is not clipped", {user(long_arguments)}, "user: " + long_arguments + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::transcript(c.head), c.transcript) << c.name;
}

// ---- whole compactions against the test class server

class CompactTest : public ServerTest {
 protected:
  // The 7 is the run's id and comes back in the events that the host records.
  agent::RecordingHost host{7};

  // A conversation of `exchanges` requests, each with a tool call and its
  // result and a closing reply.
  void fill(std::size_t exchanges) const {
    // The number in each text makes the exchanges distinguishable, so a comparison of the kept
    // tail also notices a cut at the wrong exchange. For one-digit numbers the four messages have
    // the same sizes in each exchange.
    for (std::size_t i = 0; i < exchanges; ++i) {
      const std::string n = std::to_string(i);
      host.append(user("request " + n));
      host.append(assistant_calls(nullptr, {call("c" + n, "read_file", "{\"path\":\"f" + n + "\"}")}));
      host.append(tool_result("c" + n, "content of f" + n + " " + repeat("x", 100)));
      host.append(assistant("reply " + n));
    }
  }

  // The three values are a cookie, the run identifier and the kind of call. The first compaction
  // test finds them again in the request headers.
  agent::ModelEnv run_env() const { return env("sid=abc", host.run_identifier(), "order"); }

  // Scripts one streamed reply that carries the whole summary in a single chunk. One call to the
  // model uses it up, so a test scripts a summary before each compaction.
  void script_summary(std::string summary) const {
    script_chat({{{"sse", json::array({chunk({{"content", std::move(summary)}}, "stop")})}}});
  }
};

TEST_F(CompactTest, KeepsTheNewestExchangesBehindTheCheckpoint) {
  fill(5);
  const auto before = host.messages();
  // The blanks around the summary are there to be trimmed: the checkpoint below has none of them.
  script_summary("  ## Objective\n- a page \n");
  // An exchange is 9 + 13 + 114 + 7 = 143 characters: a keep of 200 cuts at
  // the request before the last.
  ASSERT_TRUE(agent::compact(host, run_env(), 200));

  const auto after = host.messages();
  ASSERT_EQ(after.size(), 9u);
  EXPECT_EQ(after[0], user("<conversation-checkpoint>\n## Objective\n- a page" + kCheckpointEnd));
  EXPECT_TRUE(agent::is_checkpoint(after[0]));
  // The last exchange alone is 143, below 200; with the one before it the sum is 286. Two
  // exchanges of four messages therefore stay, and they must be the same messages, unchanged and
  // in order, behind the checkpoint.
  EXPECT_EQ(std::vector<json>(after.begin() + 1, after.end()), std::vector<json>(before.end() - 8, before.end()));

  const auto requests = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(requests.size(), 1u);
  const json& body = requests[0]["body"];
  // Exactly three fields: model, stream and messages. The summary call offers no tools, in line
  // with its instructions not to call any.
  EXPECT_EQ(body.size(), 3u) << body.dump();
  EXPECT_EQ(body["model"], "default");
  EXPECT_EQ(body["stream"], true);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_FALSE(body.contains("reasoning"));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", std::string(agent::kSummarySystem)}}));
  // The 12 messages are the 20 stored ones less the 8 kept, that is, the three oldest exchanges.
  const std::string expected_transcript = agent::transcript(std::span<const json>(before.data(), 12));
  EXPECT_EQ(body["messages"][1]["content"], agent::summary_request_text(expected_transcript, false));
  EXPECT_TRUE(expected_transcript.starts_with("user: request 0\nassistant → tool read_file({\"path\":\"f0\"})\n"
                                              "tool result: content of f0 "));
  const json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["x-orvane-kind"], "order");
  EXPECT_EQ(headers["x-orvane-run"], host.run_identifier());
  EXPECT_EQ(headers["cookie"], "sid=abc");

  // No piece of the summary reached the page; one notice did.
  const auto events = host.events();
  // A single event also means that the streamed text of the summary was not passed on as if it
  // were a reply.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json({{"id", 7}, {"kind", "notice"}, {"text", std::string(agent::kCompactedNotice)}}));
}

TEST_F(CompactTest, ASecondCompactionUpdatesTheCheckpoint) {
  fill(4);
  script_summary("first");
  // A keep of 100 is reached within the last exchange, so the checkpoint and four messages remain.
  // The next fill adds eight more, and the second cut again leaves only the last exchange. The old
  // checkpoint then lies in the part to be summarised, which is what turns the request into an
  // update.
  ASSERT_TRUE(agent::compact(host, run_env(), 100));
  fill(2);
  script_summary("second");
  ASSERT_TRUE(agent::compact(host, run_env(), 100));
  const auto requests = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = requests[0]["body"]["messages"][1]["content"];
  const std::string second = requests[1]["body"]["messages"][1]["content"];
  EXPECT_TRUE(first.find("You MUST summarize the transcript above") != std::string::npos);
  EXPECT_TRUE(second.find("Update the existing checkpoint in the transcript above") != std::string::npos);
  // The old checkpoint goes into the transcript as an ordinary user line with its wrapper, so the
  // model can find what it is asked to update.
  EXPECT_TRUE(second.starts_with("<transcript>\nuser: <conversation-checkpoint>\nfirst\n</conversation-checkpoint>"));
  // The new checkpoint takes the place of the old one; the two are not stacked.
  EXPECT_EQ(host.messages().front(), agent::checkpoint_message("second"));
}

TEST_F(CompactTest, ThreeHundredMessagesWithATailOfTwelve) {
  for (int i = 0; i < 100; ++i) {
    host.append(user("u" + std::to_string(i)));
    host.append(assistant_calls(nullptr, {call("c", "list_files", "{}")}));
    host.append(tool_result("c", "r"));
  }
  ASSERT_EQ(host.messages().size(), 300u);
  script_summary("sum");
  // Each request is 3 + 2 + 1 = 6 characters or so; the newest four reach 24.
  ASSERT_TRUE(agent::compact(host, run_env(), 23));
  EXPECT_EQ(host.messages().size(), 13u);
}

TEST_F(CompactTest, NothingChangesWithoutAUsableSummary) {
  struct Case {
    std::string name;
    json entry;
    std::vector<json> notices;
    std::size_t requests;
  };
  // Both rows reach the model once and leave the conversation alone, but they differ in what the
  // student sees. A blank summary ends without a notice; a refusal is reported with the server's
  // own message. The single request for the 401 shows that it is not retried.
  const std::vector<Case> cases = {
      {"blank summary", {{"sse", json::array({chunk({{"content", " \n\t "}}, "stop")})}}, {}, 1},
      {"refused",
       {{"status", 401}, {"json", {{"error", {{"message", "sign in first"}}}}}},
       {"대화 요약에 실패했어요: sign in first"},
       1},
  };
  for (const auto& c : cases) {
    agent::RecordingHost fresh(3);
    fresh.append(user("a"));
    fresh.append(assistant("b"));
    fresh.append(user("c"));
    const auto before = fresh.messages();
    server.load_script({{"POST /api/v1/chat/completions", json::array({c.entry})}});
    // The log keeps growing from case to case, so only the difference belongs to this one.
    const auto sent = server.log_of("/api/v1/chat/completions").size();
    EXPECT_FALSE(agent::compact(fresh, env(), 1)) << c.name;
    EXPECT_EQ(fresh.messages(), before) << c.name;
    EXPECT_EQ(server.log_of("/api/v1/chat/completions").size() - sent, c.requests) << c.name;
    std::vector<json> notices;
    for (const json& event : fresh.events_of("notice")) notices.push_back(event["text"]);
    EXPECT_EQ(notices, c.notices) << c.name;
  }
}

TEST_F(CompactTest, NoCallWithoutACutPoint) {
  struct Case {
    std::string name;
    std::vector<json> messages;
  };
  // Two different outcomes of the cut end here in the same way. An empty conversation and a lone
  // checkpoint have no cut point at all, while in the second row the cut is 0 and there is nothing
  // before it to summarise.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"only the first message is a user message", {user("a"), assistant("b")}},
      {"only a checkpoint", {agent::checkpoint_message("x"), assistant("b")}},
  };
  for (const auto& c : cases) {
    agent::RecordingHost fresh(3);
    for (const json& message : c.messages) fresh.append(message);
    EXPECT_FALSE(agent::compact(fresh, env(), 1)) << c.name;
    EXPECT_EQ(fresh.messages(), c.messages) << c.name;
    EXPECT_TRUE(fresh.events().empty()) << c.name;
  }
  EXPECT_TRUE(server.log_of("/api/v1/chat/completions").empty());
}

TEST_F(CompactTest, RetriesWithNoticesAndACancelDuringTheWaitEndsQuietly) {
  // A 503 asks for a long wait; the cancel comes with the retry notice.
  script_chat({{{"status", 503}, {"headers", {{"retry-after-ms", "30000"}}}, {"json", {{"error", {{"message", "busy"}}}}}}});
  // The observer has to cancel the host it is passed to, which does not exist yet while its
  // arguments are built. The lambda therefore captures this pointer by reference, and it is filled
  // in after construction. The null check covers events that come before that.
  agent::RecordingHost* cancelling = nullptr;
  agent::RecordingHost observed(9, std::make_shared<const std::function<void(const json&)>>([&cancelling](const json& event) {
    if (event.value("kind", "") == "notice" && cancelling) cancelling->cancel();
  }));
  cancelling = &observed;
  observed.append(user("a"));
  observed.append(assistant("b"));
  observed.append(user("c"));
  const auto before = observed.messages();

  EXPECT_FALSE(agent::compact(observed, env(), 1));
  EXPECT_EQ(observed.messages(), before);
  const auto notices = observed.events_of("notice");
  // The cancelled compaction returns false like a failed one but adds no failure notice.
  ASSERT_EQ(notices.size(), 1u) << "only the retry notice";
  EXPECT_EQ(notices[0]["text"], "AI 서버가 잠시 응답하지 못했어요 (503 응답). 30초 뒤에 다시 시도해요 (1/6)");
  // One request in the log shows that the wait was broken off before a second attempt.
  EXPECT_EQ(server.log_of("/api/v1/chat/completions").size(), 1u);
}

TEST_F(CompactTest, RetriedSummaryStillCompacts) {
  // The entries are used in order: the first attempt gets the 502, the retry gets the summary.
  script_chat({{{"status", 502}, {"headers", {{"retry-after-ms", "1"}}}, {"json", {{"error", {{"message", "bad gateway"}}}}}},
               {{"sse", json::array({chunk({{"content", "sum"}}, "stop")})}}});
  host.append(user("a"));
  host.append(assistant("b"));
  host.append(user("c"));
  ASSERT_TRUE(agent::compact(host, run_env(), 1));
  EXPECT_EQ(host.messages(), std::vector<json>({agent::checkpoint_message("sum"), user("c")}));
  const auto notices = host.events_of("notice");
  ASSERT_EQ(notices.size(), 2u);
  // The notice speaks in seconds: a wait of 1 ms is shown as 1 second and not as 0, while the
  // 30000 ms in the test above are shown as 30.
  EXPECT_EQ(notices[0]["text"], "AI 서버가 잠시 응답하지 못했어요 (502 응답). 1초 뒤에 다시 시도해요 (1/6)");
  EXPECT_EQ(notices[1]["text"], std::string(agent::kCompactedNotice));
}

TEST_F(CompactTest, TheStoredConversationIsReplacedToo) {
  const std::filesystem::path folder = temp.root() / "workspace" / "p" / "a";
  std::filesystem::create_directories(folder);
  host.record_folder(folder.string());
  host.append(user("a"));
  host.append(assistant("b"));
  host.append(user("c"));
  script_summary("sum");
  ASSERT_TRUE(agent::compact(host, run_env(), 1));
  // Reads the conversation back from disk. A compaction that changed only the host's messages
  // would leave the old, long conversation to be loaded the next time.
  EXPECT_EQ(agent::load_chat(folder).value(), std::vector<json>({agent::checkpoint_message("sum"), user("c")}));
}

}  // namespace
}  // namespace orvane::agent_test
