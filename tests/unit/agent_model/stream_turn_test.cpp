// stream_turn against the test class server: scripted streams, cut and
// stalled connections, error replies and cancels.
#include <atomic>
#include <chrono>
#include <thread>

#include "agent/model/stream_turn.h"
#include "agent/model/turn_reader.h"
#include "support/model_server.h"
#include "util/rt.h"

namespace orvane::agent_model_test {
namespace {

using test_support::ServerTest;
using test_support::small_body;
using test_support::Pieces;
using test_support::never;
using test_support::chunk;
using agent::Delta;

// In these tests the returned turn holds the collected reply, while the handler sees the pieces as
// they come in. Tests that pass nullptr as the handler look at the turn alone.
class StreamTurnTest : public ServerTest {};

// The pieces of two calls come interleaved, so they can be put together only by their index. Call
// 0 gets "", then {"pa and, after two pieces for call 1, the rest of "path"; the name of call 1 is
// split as well, into "list_" and "files".
TEST_F(StreamTurnTest, TwoCallsWithArgumentsSplitOverChunksComeWhole) {
  script_chat({{{"split_bytes", 7},
                {"sse", json::array({
                            chunk({{"tool_calls", {{{"index", 0}, {"id", "call_a"}, {"type", "function"},
                                                    {"function", {{"name", "read_file"}, {"arguments", ""}}}}}}}),
                            chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "{\"pa"}}}}}}}),
                            chunk({{"tool_calls", {{{"index", 1}, {"id", "call_b"},
                                                    {"function", {{"name", "list_"}, {"arguments", "{\"path\""}}}}}}}),
                            chunk({{"tool_calls", {{{"index", 1}, {"function", {{"name", "files"}, {"arguments", ":\".\"}"}}}}}}}),
                            chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "th\":\"a.txt\"}"}}}}}}}),
                            chunk(json::object(), "tool_calls"),
                        })}}});
  Pieces pieces;
  auto turn = agent::stream_turn(env(), small_body(), pieces.handler(), never());
  ASSERT_TRUE(turn) << turn.error().message;
  // In order of the index, with the arguments still as JSON text and not parsed.
  const std::vector<agent::ToolCall> expected = {{"call_a", "read_file", "{\"path\":\"a.txt\"}"},
                                                 {"call_b", "list_files", "{\"path\":\".\"}"}};
  EXPECT_EQ(turn->tool_calls, expected);
  EXPECT_EQ(turn->finish_reason, "tool_calls");
  EXPECT_TRUE(turn->complete);
  // Tool calls are not reported to the handler while they grow; they appear only in the finished
  // turn.
  EXPECT_TRUE(pieces.all.empty());
}

TEST_F(StreamTurnTest, EndMarkVariants) {
  struct Case {
    std::string name;
    std::string end_line;
    bool ends;  // the line is the end mark: what follows is dropped
  };
  // Blanks and a carriage return around the mark are accepted. The last two rows are neither the
  // mark nor a usable chunk: they are skipped without failing the stream.
  const std::vector<Case> cases = {
      {"blank after colon", "data: [DONE]", true},
      {"no blank", "data:[DONE]", true},
      {"carriage return", "data: [DONE]\r", true},
      {"blanks around", "  data:   [DONE]  ", true},
      {"text after the mark", "data: [DONE] more", false},
      {"other field", "event: [DONE]", false},
  };
  for (const auto& c : cases) {
    // The blank line closes the event. Neither chunk has a finish reason, which matters for the
    // check of complete below.
    const std::string before = "data: " + dump_json(chunk({{"content", "before"}})) + "\n\n";
    const std::string after = "data: " + dump_json(chunk({{"content", " after"}})) + "\n\n";
    script_chat({{{"sse_raw", before + c.end_line + "\n\n" + after}}});
    Pieces pieces;
    auto turn = agent::stream_turn(env(), small_body(), pieces.handler(), never());
    ASSERT_TRUE(turn) << c.name << ": " << turn.error().message;
    // Text after a real end mark must not get in, although the server still sends it.
    EXPECT_EQ(turn->text, c.ends ? "before" : "before after") << c.name;
    // Without a finish reason the end mark alone decides: where the line is not the mark, the
    // stream simply runs out and the turn is incomplete.
    EXPECT_EQ(turn->complete, c.ends) << c.name;
  }
}

TEST_F(StreamTurnTest, ServerWaitReportBecomesAWaitPiece) {
  // The first report has good numbers. In the second, -1 and "x" are unusable and both become 0,
  // but the report still counts. The third chunk has no wait, so it gives no piece, and its "lost"
  // text is dropped with it.
  script_chat({{{"sse", json::array({
                            {{"orvane", {{"wait", {{"queued", 3}, {"waitedMs", 1500}}}}}},
                            {{"orvane", {{"wait", {{"queued", -1}, {"waitedMs", "x"}}}}}},
                            // The server's report is all that counts in its chunk.
                            {{"orvane", {{"note", 1}}}, {"choices", json::array({{{"delta", {{"content", "lost"}}}}})}},
                            chunk({{"content", "ok"}}, "stop"),
                        })}}});
  Pieces pieces;
  auto turn = agent::stream_turn(env(), small_body(), pieces.handler(), never());
  ASSERT_TRUE(turn) << turn.error().message;
  // Two waits and one text; the positions used below depend on it.
  ASSERT_EQ(pieces.all.size(), 3u);
  EXPECT_EQ(pieces.all[0].kind, Delta::Kind::wait);
  EXPECT_EQ(pieces.all[0].queued, 3u);
  EXPECT_EQ(pieces.all[0].waited_ms, 1500u);
  // The event form names the time "waitedMs", as the server's report does.
  EXPECT_EQ(agent::delta_event(pieces.all[0]), json({{"kind", "wait"}, {"queued", 3}, {"waitedMs", 1500}}));
  EXPECT_EQ(pieces.all[1].kind, Delta::Kind::wait);
  EXPECT_EQ(pieces.all[1].queued, 0u);
  EXPECT_EQ(pieces.all[1].waited_ms, 0u);
  EXPECT_EQ(pieces.all[2].kind, Delta::Kind::text);
  EXPECT_EQ(turn->text, "ok");
}

// Once part of a reply has arrived, a broken connection is not a failure: the text is kept, and
// complete being false is what tells the caller.
TEST_F(StreamTurnTest, TextThenCutConnectionIsAnIncompleteTurn) {
  script_chat({{{"sse", json::array({chunk({{"content", "half a "}}), chunk({{"content", "reply"}})})}, {"cut", true}}});
  Pieces pieces;
  auto turn = agent::stream_turn(env(), small_body(), pieces.handler(), never());
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_EQ(turn->text, "half a reply");
  EXPECT_FALSE(turn->complete);
  EXPECT_EQ(pieces.text_of(Delta::Kind::text), "half a reply");
}

TEST_F(StreamTurnTest, FinishReasonWithoutEndMarkIsComplete) {
  // The finish reason "stop" is enough for a complete turn when the end mark is left out.
  script_chat({{{"sse", json::array({chunk({{"content", "done"}}, "stop")})}, {"done", false}}});
  auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_TRUE(turn->complete);
}

// The counterpart of the cut after text: where nothing of a reply arrived there is nothing to
// keep, so the call fails. Status 0 stands for a failure without an HTTP error status, and is used
// even where the server answered 200.
TEST_F(StreamTurnTest, EmptyEndsAndBrokenStartsAreFailures) {
  struct Case {
    std::string name;
    json entry;
    std::uint16_t status;
    std::string message_start;
  };
  // A cut after the reply had begun and a connection closed without any reply give different
  // texts. Only their start is compared, because the rest depends on the connection error.
  const std::vector<Case> cases = {
      {"empty 200 body", {{"body", ""}}, 0, "the server ended the reply before it began"},
      {"only comments", {{"sse_raw", ": keep-alive\n\n"}}, 0, "the server ended the reply before it began"},
      {"cut before any piece", {{"sse", json::array()}, {"cut", true}}, 0, "POST "},
      {"connection closed without reply", {{"cut", true}}, 0, "서버에 연결하지 못했어요: "},
  };
  for (const auto& c : cases) {
    script_chat({c.entry});
    auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
    ASSERT_FALSE(turn) << c.name;
    EXPECT_EQ(turn.error().status, c.status) << c.name;
    EXPECT_TRUE(turn.error().message.starts_with(c.message_start)) << c.name << ": " << turn.error().message;
    EXPECT_FALSE(turn.error().retry_after) << c.name;
  }
}

// One event line without end is not held without bound: past a few MiB the
// stream fails with a clear text, even after a piece of reply.
TEST_F(StreamTurnTest, AnEventLineTooLongFailsTheStream) {
  // A valid event comes first, so the turn already has text when the limit is passed. A cut at
  // this point would give an incomplete turn; a line that is too long must fail instead.
  const std::string first = "data: " + dump_json(chunk({{"content", "hi"}})) + "\n\n";
  // The line goes past the limit and has no line feed, so waiting for its end would mean holding
  // more and more of it.
  script_chat({{{"sse_raw", first + "data: {\"x\":\"" + std::string(agent::kMaxEventBytes + 4096, 'x')}}});
  auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().status, 0);
  EXPECT_EQ(turn.error().message, agent::kEventTooLong);
}

TEST_F(StreamTurnTest, NoServerIsAConnectFailure) {
  // A copy of the usual environment in which only the address differs. The test relies on nothing
  // listening on port 9 of this machine.
  agent::ModelEnv closed = env();
  closed.chat_url = "http://127.0.0.1:9/api/v1/chat/completions";
  auto turn = agent::stream_turn(closed, small_body(), nullptr, never());
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().status, 0);
  // The same opening as for a connection that is closed without a reply.
  EXPECT_TRUE(turn.error().message.starts_with("서버에 연결하지 못했어요: ")) << turn.error().message;
}

TEST_F(StreamTurnTest, ErrorRepliesAndInStreamFailures) {
  // "raw" is a string that itself holds JSON. Its inner message is taken out and added to the
  // outer one, giving "Provider returned error: model overloaded", and "code" becomes the status.
  const json provider_error = {{"error", {{"message", "Provider returned error"}, {"code", 502},
                                          {"metadata", {{"raw", "{\"error\":{\"message\":\"model overloaded\"}}"}}}}}};
  struct Case {
    std::string name;
    json entry;
    bool fails;
    std::uint16_t status;
    std::string message;  // or the turn's text when it does not fail
    std::optional<std::chrono::milliseconds> retry_after;
  };
  // Failures come from the HTTP status or from inside a stream that began well. The wait is read
  // from the header or from retryAfterMs. Unusable fields do not hide the failure: status "x"
  // becomes 0, the missing message an empty text, and -3 no wait. An error after text gives an
  // incomplete turn, and of two errors in one stream the later one is reported.
  const std::vector<Case> cases = {
      {"503 with retry-after-ms",
       {{"status", 503}, {"headers", {{"retry-after-ms", "1500"}}}, {"json", {{"error", {{"message", "busy"}}}}}},
       true, 503, "busy", std::chrono::milliseconds(1500)},
      {"429 with plain text", {{"status", 429}, {"body", "slow down"}}, true, 429, "slow down", std::nullopt},
      {"server report without content",
       {{"sse", json::array({{{"orvane", {{"error", {{"status", 429}, {"message", "queue full"}, {"retryAfterMs", 250}}}}}}})}},
       true, 429, "queue full", std::chrono::milliseconds(250)},
      {"server report with bad fields",
       {{"sse", json::array({{{"orvane", {{"error", {{"status", "x"}, {"retryAfterMs", -3}}}}}}})}},
       true, 0, "", std::nullopt},
      {"provider error without content", {{"sse", json::array({provider_error})}},
       true, 502, "Provider returned error: model overloaded", std::nullopt},
      {"provider error after text", {{"sse", json::array({chunk({{"content", "some"}}), provider_error})}},
       false, 0, "some", std::nullopt},
      {"later failure replaces the earlier",
       {{"sse", json::array({{{"orvane", {{"error", {{"status", 500}, {"message", "first"}}}}}}, provider_error})}},
       true, 502, "Provider returned error: model overloaded", std::nullopt},
  };
  for (const auto& c : cases) {
    script_chat({c.entry});
    auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
    // Has to be an assert: the branches below read either the error or the turn, and the wrong one
    // would not be there.
    ASSERT_EQ(!turn, c.fails) << c.name;
    if (c.fails) {
      EXPECT_EQ(turn.error().status, c.status) << c.name;
      EXPECT_EQ(turn.error().message, c.message) << c.name;
      EXPECT_EQ(turn.error().retry_after, c.retry_after) << c.name;
    } else {
      EXPECT_EQ(turn->text, c.message) << c.name;
      // The error itself is not in the turn; the caller sees only that the reply did not finish.
      EXPECT_FALSE(turn->complete) << c.name;
    }
  }
}

TEST_F(StreamTurnTest, FinishReasonErrorMakesTheTurnIncomplete) {
  // A finish reason normally makes a turn complete, as "stop" does above. "error" is the
  // exception, and it stays readable in the turn.
  script_chat({{{"sse", json::array({chunk({{"content", "x"}}, "error")})}}});
  auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
  ASSERT_TRUE(turn);
  EXPECT_FALSE(turn->complete);
  EXPECT_EQ(turn->finish_reason, "error");
}

TEST_F(StreamTurnTest, ThinkingPiecesAndReasoningDetailsMerge) {
  // Items with the same index are parts of one detail whose text grows; a new index starts
  // another.
  auto item = [](int index, std::string text) {
    return json{{"type", "reasoning.text"}, {"index", index}, {"text", std::move(text)}, {"format", "f1"}};
  };
  // A closing part without text and with a null format. Merged into the item with index 1, it must
  // add the signature without wiping out "c" or "f1".
  json signed_item = {{"type", "reasoning.text"}, {"index", 1}, {"signature", "sig"}, {"format", nullptr}};
  // The second chunk has both forms of reasoning, and the plain one is passed over because the
  // details already say it. The last chunk has no details, so there the plain form is used.
  script_chat({{{"sse", json::array({
                            chunk({{"reasoning_details", {item(0, "a")}}}),
                            chunk({{"reasoning_details", {item(0, "b")}}, {"reasoning", "ignored"}, {"content", "T"}}),
                            chunk({{"reasoning_details", {item(1, "c"), signed_item}}}),
                            chunk({{"reasoning", "plain"}}, "stop"),
                        })}}});
  Pieces pieces;
  auto turn = agent::stream_turn(env(), small_body(), pieces.handler(), never());
  ASSERT_TRUE(turn) << turn.error().message;
  // Text of one index is joined directly, "a" and "b" to "ab". A blank line goes in where the
  // index changes and again where plain reasoning follows the details.
  EXPECT_EQ(pieces.text_of(Delta::Kind::thinking), "ab\n\nc\n\nplain");
  // A chunk's thinking piece comes before its text piece.
  ASSERT_GE(pieces.all.size(), 3u);
  EXPECT_EQ(pieces.all[1].kind, Delta::Kind::thinking);
  EXPECT_EQ(pieces.all[2].kind, Delta::Kind::text);
  // Only the details are collected here. The plain reasoning was shown to the handler but leaves
  // no entry.
  const std::vector<json> details = {
      {{"type", "reasoning.text"}, {"index", 0}, {"text", "ab"}, {"format", "f1"}},
      {{"type", "reasoning.text"}, {"index", 1}, {"text", "c"}, {"format", "f1"}, {"signature", "sig"}},
  };
  EXPECT_EQ(turn->reasoning_details, details);
  EXPECT_EQ(turn->text, "T");
}

TEST_F(StreamTurnTest, ToolCallPositionsIdsAndBounds) {
  // The call at position 0 never gets a name and is left out of the turn. The one at 1 has no
  // arguments and the one at 2 only blanks, and both end up with "{}". The call at 2 has no id
  // either, so one is made from its index: "call_2". The two indexes that are too large, 256 among
  // them, leave nothing behind and do not fail the stream.
  script_chat({{{"sse", json::array({
                            // Without "index": the position in the array.
                            chunk({{"tool_calls", {{{"function", {{"arguments", "{\"x\":1}"}}}},
                                                   {{"id", "call_named"}, {"function", {{"name", "read_file"}}}}}}}),
                            chunk({{"tool_calls", {{{"index", 2}, {"function", {{"name", "ask_student"}, {"arguments", "  "}}}}}}}),
                            // An index far above any sane count is ignored.
                            chunk({{"tool_calls", {{{"index", 100000000}, {"id", "far"}, {"function", {{"name", "x"}}}}}}}),
                            chunk({{"tool_calls", {{{"index", 256}, {"id", "far"}, {"function", {{"name", "x"}}}}}}}),
                            chunk(json::object(), "tool_calls"),
                        })}}});
  auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
  ASSERT_TRUE(turn) << turn.error().message;
  const std::vector<agent::ToolCall> expected = {{"call_named", "read_file", "{}"}, {"call_2", "ask_student", "{}"}};
  EXPECT_EQ(turn->tool_calls, expected);
}

TEST_F(StreamTurnTest, UsageOnlyChunkIsValid) {
  // The built-in reply ends with a usage chunk whose "choices" is empty.
  Pieces pieces;
  // No script is set, so the server sends its built-in reply.
  auto turn = agent::stream_turn(env(), small_body(), pieces.handler(), never());
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_EQ(turn->text, "Hello from the classroom.");
  // The usage chunk fills this field even though it has no choice to read.
  EXPECT_EQ(turn->usage, json({{"prompt_tokens", 12}, {"completion_tokens", 5}, {"total_tokens", 17}}));
  EXPECT_TRUE(turn->complete);
  // The usage chunk adds no piece of its own to the three.
  EXPECT_EQ(pieces.all.size(), 3u);
}

TEST_F(StreamTurnTest, InvalidUtf8IsReplacedNotDropped) {
  // Written out as text so that the byte 0xFF, which is never valid in UTF-8, goes into the stream
  // as it is. The literal is split because "b" would otherwise be read as a further hex digit of
  // the escape.
  const std::string line = "data: {\"choices\":[{\"delta\":{\"content\":\"a\xff" "b\"}}]}\n\n";
  script_chat({{{"sse_raw", line + "data: [DONE]\n\n"}}});
  auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
  ASSERT_TRUE(turn) << turn.error().message;
  // EF BF BD is the replacement character U+FFFD. It takes the place of the one bad byte, and the
  // letters on both sides survive.
  EXPECT_EQ(turn->text, "a\xEF\xBF\xBD" "b");
}

TEST_F(StreamTurnTest, LastLineWithoutLineFeedIsRead) {
  // Neither a line feed nor an end mark follows, so what is still held when the stream ends has to
  // be read as a line. Otherwise both the text and the finish reason would be lost.
  script_chat({{{"sse_raw", "data: " + dump_json(chunk({{"content", "tail"}}, "stop"))}}});
  auto turn = agent::stream_turn(env(), small_body(), nullptr, never());
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_EQ(turn->text, "tail");
  EXPECT_TRUE(turn->complete);
}

// Runs the call on a task and cancels it once the server has the request;
// the stalled reply never ends by itself, so the call coming back at all is
// the cancel's work. The wait below only keeps a broken build from hanging.
agent::TurnResult call_and_cancel(const agent::ModelEnv& model_env, const test_support::Classroom& server,
                                  std::vector<Delta>& pieces) {
  // Shared between this function and the cancel check inside the task.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // The environment and the pieces are held by reference, so both must live until the task has
  // ended. The caller may read pieces only after this function returns.
  auto task = rt::spawn([&model_env, &pieces, cancelled] {
    return agent::stream_turn(model_env, small_body(), [&](const Delta& d) { pieces.push_back(d); },
                              [cancelled] { return cancelled->load(); });
  });
  // Waits up to 500 times 10 ms, about 5 s, for the request to show up. The log must hold no chat
  // request beforehand, or the wait would end at once.
  for (int i = 0; i < 500 && server.log_of("/api/v1/chat/completions").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The log shows the request, not how much of the reply has been read. This pause leaves time for
  // the first piece to arrive, which the test of the partial reply needs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancelled->store(true);
  // Returning with the task still running would leave it with references to objects that are about
  // to go away, so the program ends here instead.
  if (!task.wait_for(std::chrono::seconds(30))) std::abort();
  return task.get();
}

TEST_F(StreamTurnTest, CancelEndsAStalledStreamWithTheReplySoFar) {
  // One piece of text and then silence, without a finish reason or an end mark.
  script_chat({{{"sse", json::array({chunk({{"content", "partial"}})})}, {"stall", true}}});
  std::vector<Delta> pieces;
  auto turn = call_and_cancel(env(), server, pieces);
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_EQ(turn->text, "partial");
  // Unlike a cut connection, a cancel gives a complete turn, so the caller does not treat the
  // partial reply as broken.
  EXPECT_TRUE(turn->complete);
}

TEST_F(StreamTurnTest, CancelWhileWaitingForTheHeadAnswersAnEmptyCompleteTurn) {
  // Here the server does not even send the head of a reply, so the cancel has to work before there
  // is a stream to read.
  script_chat({{{"hang", true}}});
  std::vector<Delta> pieces;
  auto turn = call_and_cancel(env(), server, pieces);
  ASSERT_TRUE(turn) << turn.error().message;
  EXPECT_EQ(turn->text, "");
  EXPECT_TRUE(turn->tool_calls.empty());
  // An empty turn fails when the server ends it, but counts as complete when it was cancelled.
  EXPECT_TRUE(turn->complete);
}

TEST_F(StreamTurnTest, ErrorBodyIsReadOnlyUpToItsLimit) {
  // An error reply that sends more than the limit and then stalls: the call
  // must answer from what it read instead of waiting for the rest.
  const std::string big(agent::kMaxErrorBodyBytes + 4096, 'e');
  script_chat({{{"status", 500}, {"sse_raw", big}, {"stall", true}}});
  // Not part of what is tested: the flag is set only after the wait, to release a call that did
  // not answer by itself.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The environment is copied into the task, so the task does not depend on a temporary of this
  // function.
  auto task = rt::spawn([model_env = env(), stop] {
    return agent::stream_turn(model_env, small_body(), nullptr, [stop] { return stop->load(); });
  });
  const bool answered = task.wait_for(std::chrono::seconds(30));
  // Set before the assert, because a failing assert leaves the test at once and the call would go
  // on waiting on the stalled server.
  stop->store(true);
  ASSERT_TRUE(answered) << "the call waited for the whole error body";
  auto turn = task.get();
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().status, 500);
  // Two limits apply: one for how much of the body is read, and one of 300 characters for what
  // goes into the message when the body is plain text.
  EXPECT_EQ(turn.error().message, std::string(300, 'e'));
}

}  // namespace
}  // namespace orvane::agent_model_test
