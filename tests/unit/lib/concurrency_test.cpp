// Sync commands answer on the delivering thread, in call order, while an
// async command waits on a task; every call is answered exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/dispatch.h"
#include "support/headless_app.h"
#include "lib/dispatch.h"

using namespace orvane;
using orvane::lib::Answer;
using orvane::lib::Call;
using orvane::lib::Command;
using orvane::lib::Mode;

namespace {

// The async body waits until the test lets it go.
std::shared_future<void> release_slow;
std::thread::id slow_thread;

Answer slow(const Call& call) {
  slow_thread = std::this_thread::get_id();
  // Waits before the tag is read, so even a call with a bad tag is answered only after the gate
  // opens. The test must assign release_slow before it invokes this command, since waiting on an
  // empty shared_future is undefined.
  release_slow.wait();
  return ordered_json("slow " + TRY(call.text("tag")));
}
Answer quick(const Call& call) {
  return ordered_json(TRY(call.text("tag")));
}
// A lone brace is incomplete JSON, so parse throws and no Answer is ever returned; the dispatcher
// itself has to turn the exception into an error answer.
Answer throwing(const Call&) { return ordered_json(json::parse("{")); }

const Command commands[] = {
    {"slow", Mode::async, slow},
    {"quick", Mode::sync, quick},
    {"throwing", Mode::sync, throwing},
};

// Collects answers from whichever thread delivers them. The reply callbacks keep a pointer to this
// object, so it must outlive every call it was handed to; the tests therefore wait for their async
// answers before they return.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> received;

  shell::Reply reply() {
    return [this](Result<std::string> answer) {
      std::lock_guard lock(mutex);
      // A success is stored as the JSON text it arrives as, which is why expected strings carry
      // their own quotes; an error gets the prefix "ERR: " so that both kinds fit one list.
      received.emplace_back(answer ? *answer : "ERR: " + answer.error(), std::this_thread::get_id());
    };
  }
  // Returns a copy made under the lock, so a test can poll it while tasks are still adding
  // answers.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [text, thread] : received) out.push_back(text);
    return out;
  }
};

void invoke(const shell::App& app, Answers& answers, const std::string& command, json args) {
  shell::Invocation invocation{.command = command, .args = std::move(args), .site = {}, .reply = answers.reply()};
  // A failed ASSERT leaves only this helper, not the calling test, which then runs on with one
  // answer too few.
  ASSERT_TRUE(lib::dispatch_with(commands, app, invocation)) << command;
}

}  // namespace

TEST(Concurrency, SyncAnswersComeInCallOrderWhileAnAsyncBodyWaits) {
  auto test = test_support::headless_app(nullptr);
  std::promise<void> gate;
  // The future is shared because several slow bodies may wait on the one promise.
  release_slow = gate.get_future().share();
  Answers answers;

  invoke(test.app, answers, "slow", json{{"tag", "one"}});
  for (int i = 0; i < 5; ++i) invoke(test.app, answers, "quick", json{{"tag", std::to_string(i)}});
  // With no tag the body fails, yet its error must still take its place in call order, as the
  // sixth answer.
  invoke(test.app, answers, "quick", json::object());

  // All sync answers are there, in order, sent before dispatch returned, on
  // this thread; the async one is still waiting.
  EXPECT_EQ(answers.texts(), (std::vector<std::string>{"\"0\"", "\"1\"", "\"2\"", "\"3\"", "\"4\"",
                                                       "ERR: quick: argument tag is missing"}));
  {
    std::lock_guard lock(answers.mutex);
    for (auto& [text, thread] : answers.received) EXPECT_EQ(thread, std::this_thread::get_id()) << text;
  }

  gate.set_value();
  // Polls for at most 600 × 50 ms, about 30 seconds. Seven answers are due: five tagged quick
  // calls, the one without a tag and the slow one.
  for (int i = 0; i < 600 && answers.texts().size() < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto texts = answers.texts();
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts.back(), "\"slow one\"");
  // Reading slow_thread is ordered after the write: the body sets it before its reply locks the
  // mutex, and texts() has since locked the same mutex and seen that reply.
  EXPECT_NE(slow_thread, std::this_thread::get_id()) << "the async body ran on the delivering thread";
}

TEST(Concurrency, AsyncCallsOfOneCommandRunSideBySide) {
  auto test = test_support::headless_app(nullptr);
  std::promise<void> gate;
  release_slow = gate.get_future().share();
  Answers answers;
  // The gate opens only after this loop and the call below it, so each dispatch has to return
  // while the bodies wait; a body run on this thread would block the test for good.
  for (int i = 0; i < 4; ++i) invoke(test.app, answers, "slow", json{{"tag", std::to_string(i)}});
  invoke(test.app, answers, "slow", json{{"tag", 5}});  // argument error, answered from its task
  gate.set_value();
  for (int i = 0; i < 600 && answers.texts().size() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto texts = answers.texts();
  // The tasks may finish in any order, so the texts are sorted first. A quote sorts before the
  // letter E, which puts the error last.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"\"slow 0\"", "\"slow 1\"", "\"slow 2\"", "\"slow 3\"",
                                             "ERR: slow: argument tag must be a string, found number 5"}));
}

TEST(Concurrency, ABodyThatThrowsIsStillAnsweredOnce) {
  auto test = test_support::headless_app(nullptr);
  Answers answers;
  // The command is sync, so its answer is present once invoke returns and no polling is needed.
  invoke(test.app, answers, "throwing", json::object());
  auto texts = answers.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("ERR: throwing: ")) << texts[0];
}
