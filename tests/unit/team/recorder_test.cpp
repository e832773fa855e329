// The steps of a running order, event by event.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "team/loop.h"
#include "team/recorder.h"

namespace orvane::team {
namespace {

// Takes the fields by value and sets the kind last, so a call without fields still yields an
// object, and a kind among the fields would be overwritten.
json event(const char* kind, json fields = json::object()) {
  fields["kind"] = kind;
  return fields;
}

// Dumps the steps as one array, so a single string comparison checks their number, order, keys and
// values. A key that appears or goes missing, such as ok or seconds, fails a case too.
std::string steps_text(const StepRecorder& recorder) {
  json all = json::array();
  for (const auto& step : recorder.steps()) all.push_back(step);
  return dump_json(all);
}

TEST(StepRecorder, EventSequences) {
  struct Case {
    const char* name;
    std::vector<json> events;
    const char* steps;
  };
  // Values of the wrong type fall back to defaults: in "tool defaults" callId 5 becomes an empty
  // string, args 7 becomes {} and the missing name becomes tool, while the result for call x
  // matches no step and leaves the tool running. In the question, the option 5 has no label and is
  // left out of the list.
  const Case cases[] = {
      {"no events", {}, "[]"},
      {"text streams into one step",
       {event("text", {{"text", "Hel"}}), event("text", {{"text", "lo"}}), event("done")},
       R"([{"content":"Hello","role":"assistant","running":false}])"},
      {"waits collapse and the next event removes the notice",
       {event("wait", {{"queued", 3}}), event("wait", {{"queued", 0}}), event("wait", {{"queued", 2}}),
        event("text", {{"text", "a"}})},
       R"([{"content":"a","role":"assistant","running":true}])"},
      {"tool and its result",
       {event("text", {{"text", "I will write."}}),
        event("tool", {{"callId", "c1"}, {"name", "write_file"}, {"args", R"({"path":"a"})"}}),
        event("tool-result", {{"callId", "c1"}, {"ok", true}, {"output", "written"}})},
       R"([{"content":"I will write.","role":"assistant","running":false},)"
       R"({"args":"{\"path\":\"a\"}","callId":"c1","content":"","name":"write_file","ok":true,"output":"written","role":"tool","running":false}])"},
      {"tool defaults",
       {event("tool", {{"callId", 5}, {"args", 7}}), event("tool-result", {{"callId", "x"}, {"ok", true}})},
       R"([{"args":"{}","callId":"","content":"","name":"tool","role":"tool","running":true}])"},
      {"tool-result with a non-boolean ok",
       {event("tool", {{"callId", "c"}}), event("tool-result", {{"callId", "c"}, {"ok", "yes"}, {"output", 3}})},
       R"([{"args":"{}","callId":"c","content":"","name":"tool","ok":false,"output":"","role":"tool","running":false}])"},
      {"question with options",
       {event("question", {{"question", "어느 색?"}, {"options", json::array({{{"label", "빨강"}}, 5, {{"label", "파랑"}}})}})},
       R"([{"content":"AI가 묻습니다: 어느 색? (빨강 / 파랑) — 새 요청으로 답해 주세요.","role":"notice"}])"},
      {"question without options", {event("question", {{"question", "왜?"}, {"options", json::array()}})},
       R"([{"content":"AI가 묻습니다: 왜? — 새 요청으로 답해 주세요.","role":"notice"}])"},
      {"error and notice leave the text open",
       {event("text", {{"text", "a"}}), event("notice", {{"text", "n"}}), event("error", {{"text", "boom"}}),
        event("text", {{"text", "b"}})},
       R"([{"content":"ab","role":"assistant","running":true},{"content":"n","role":"notice"},)"
       R"({"content":"AI 응답을 받지 못했어요: boom","role":"error"}])"},
      {"done after a tool result closes nothing",
       {event("tool", {{"callId", "c"}}), event("tool-result", {{"callId", "c"}, {"ok", true}}), event("done")},
       R"([{"args":"{}","callId":"c","content":"","name":"tool","ok":true,"output":"","role":"tool","running":false}])"},
      {"done removes an empty open text step",
       {event("text", {{"text", ""}}), event("done")}, "[]"},
      {"unknown kinds change nothing", {event("usage"), json::array(), json("x")}, "[]"},
  };
  for (const auto& c : cases) {
    StepRecorder recorder;
    for (const auto& e : c.events) recorder.on_event(e);
    EXPECT_EQ(steps_text(recorder), c.steps) << c.name;
  }
}

TEST(StepRecorder, ThinkingIsOneStepWithAtLeastOneSecond) {
  StepRecorder recorder;
  recorder.on_event(event("thinking", {{"text", "hm"}}));
  // The pause is well below a second, yet the closed step must report seconds 1. The second
  // thinking event joins the first, hm and m giving hmm; the text event then closes the step.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  recorder.on_event(event("thinking", {{"text", "m"}}));
  recorder.on_event(event("text", {{"text", "ok"}}));
  EXPECT_EQ(steps_text(recorder),
            R"([{"content":"hmm","role":"thinking","running":false,"seconds":1},)"
            R"({"content":"ok","role":"assistant","running":true}])");
  // A wait does not close the thinking step.
  StepRecorder waiting;
  waiting.on_event(event("thinking", {{"text", "a"}}));
  waiting.on_event(event("wait"));
  EXPECT_EQ(steps_text(waiting),
            R"([{"content":"a","role":"thinking","running":true},{"content":"AI 대기 중","role":"notice","running":true}])");
}

TEST(StepRecorder, CapsCountCharacters) {
  StepRecorder recorder;
  std::string chunk;
  // This character takes three bytes in UTF-8, so the chunk is 100 characters in 300 bytes, and
  // 150 chunks make 15,000 characters, past the cap of 12,000.
  for (int i = 0; i < 100; ++i) chunk += "가";
  for (int i = 0; i < 150; ++i) recorder.on_event(event("text", {{"text", chunk}}));
  std::string long_args(5000, 'a');
  std::string long_output(7000, 'b');
  recorder.on_event(event("tool", {{"callId", "c"}, {"args", long_args}}));
  recorder.on_event(event("tool-result", {{"callId", "c"}, {"ok", true}, {"output", long_output}}));
  auto steps = recorder.steps();
  ASSERT_EQ(steps.size(), 2u);
  // A cap on bytes would leave 12,000 here instead of 36,000. Args and output are ASCII, so there
  // the two counts agree: 5,000 is cut to 4,000 and 7,000 to 6,000.
  EXPECT_EQ(steps[0]["content"].get<std::string>().size(), 12'000u * 3);
  EXPECT_EQ(steps[1]["args"].get<std::string>().size(), 4'000u);
  EXPECT_EQ(steps[1]["output"].get<std::string>().size(), 6'000u);
}

TEST(StepRecorder, LastHundredTwentyStepsAndTheChangedMark) {
  StepRecorder recorder;
  EXPECT_FALSE(recorder.take_changed());
  // The notices run from "0" to "120", one more than is kept, so the oldest drops out and "1"
  // comes first.
  for (int i = 0; i < 121; ++i) recorder.on_event(event("notice", {{"text", std::to_string(i)}}));
  auto posted = recorder.take_changed();
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->size(), 120u);
  EXPECT_EQ((*posted)[0]["content"], "1");
  // Taking the steps clears the mark, so a second take without a new event yields nothing.
  EXPECT_FALSE(recorder.take_changed());
  // A zero timeout makes this a plain check: the signal must still read as set although the
  // changes were already taken.
  EXPECT_TRUE(recorder.signal.wait_for(std::chrono::milliseconds(0)));

  StepRecorder open;
  open.on_event(event("text", {{"text", "a"}}));
  open.on_event(event("tool", {{"callId", "c"}}));
  // The tool has no result yet, so close_all has to end it. Text and tool steps carry a running
  // key, which the loop below reads; a notice step has none.
  auto closed = open.close_all();
  for (const auto& step : closed) EXPECT_EQ(step["running"], false) << dump_json(step);
}

TEST(CommitMessage, TitleAndAuthor) {
  Order order;
  order.text = "첫 줄\n둘째 줄";
  order.author_name = "bob";
  EXPECT_EQ(commit_message(order), "첫 줄\n\nRequested-by: bob");
  // Without text there is no first line to use as the title, so the word Order stands in.
  order.text = "";
  EXPECT_EQ(commit_message(order), "Order\n\nRequested-by: bob");
}

}  // namespace
}  // namespace orvane::team
