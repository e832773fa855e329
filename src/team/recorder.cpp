/*
 * Turns the agent's event stream into a list of JSON steps and hands out the tail of that list.
 * on_event runs apply under mutex_, and apply either appends a step or edits an open one, found
 * through the indexes open_thinking_, open_text_ and open_wait_. Changes to the list set changed_,
 * which take_changed tests and clears. apply, last_steps and the remove and
 * close_thinking/close_text helpers take no lock: the public method calling them must hold it.
 */
#include "team/recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "util/utf8.h"

namespace orvane::team {
namespace {

std::string text_of(const json& event, const char* key) {
  const std::string* text = string_member(event, key);
  return text ? *text : std::string();
}

std::string cut(std::string_view text, std::size_t chars) { return std::string(utf8::first_chars(text, chars)); }

// The joined content is cut, not the new piece, so the limit holds over many events: a step of
// 11,990 characters given 25 more keeps the first 10 of them.
void append_text(json& step, const std::string& text) {
  std::string content = step.value("content", std::string()) + text;
  step["content"] = cut(content, kTextChars);
}

bool names_step(const std::optional<std::size_t>& index, const std::vector<json>& steps) {
  return index && *index < steps.size();
}

}  // namespace

void StepRecorder::on_event(const json& event) {
  bool signals = false;
  {
    std::lock_guard lock(mutex_);
    signals = apply(event);
  }
  if (signals) signal.notify();
}

// Later steps move down by one, so an open index above the removed one follows its step: removing
// 2 turns 5 into 4. An index equal to the removed one is left for the caller to reset.
void StepRecorder::remove_step(std::size_t index) {
  steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(index));
  for (auto* open : {&open_thinking_, &open_text_}) {
    if (*open && **open > index) --**open;
  }
}

void StepRecorder::close_thinking() {
  if (!open_thinking_) return;
  // Whole seconds are truncated, then raised to at least 1: 0.4 s gives 1 and 2.9 s gives 2.
  std::uint64_t seconds = 1;
  if (thinking_since_) {
    auto passed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *thinking_since_);
    seconds = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(passed.count()));
  }
  thinking_since_.reset();
  if (names_step(open_thinking_, steps_)) {
    steps_[*open_thinking_]["running"] = false;
    steps_[*open_thinking_]["seconds"] = seconds;
  }
  open_thinking_.reset();
  changed_ = true;
}

void StepRecorder::close_text() {
  if (names_step(open_text_, steps_)) steps_[*open_text_]["running"] = false;
  open_text_.reset();
}

bool StepRecorder::apply(const json& event) {
  const std::string kind = text_of(event, "kind");
  if (kind == "wait") {
    // Zero, a missing count or a value not held as an unsigned integer gives the plain text
    // without a number.
    const json* queued = member(event, "queued");
    std::string text = queued && queued->is_number_unsigned() && queued->get<std::uint64_t>() > 0
                           ? fmt::format("AI 대기 중 · 앞에 {}건", queued->get<std::uint64_t>())
                           : std::string("AI 대기 중");
    if (open_wait_) {
      if (names_step(open_wait_, steps_)) steps_[*open_wait_]["content"] = text;
    } else {
      steps_.push_back(json{{"role", "notice"}, {"content", text}, {"running", true}});
      open_wait_ = steps_.size() - 1;
    }
    changed_ = true;
    return true;
  }
  // An event of another kind, even an unknown one, ends the wait. The notice is removed before the
  // branches below append steps or use an index.
  if (open_wait_) {
    if (names_step(open_wait_, steps_)) remove_step(*open_wait_);
    open_wait_.reset();
    changed_ = true;
  }
  // Wait events have returned above, so a wait between two pieces of reasoning leaves the thinking
  // step open and its clock running.
  if (kind != "thinking") close_thinking();

  if (kind == "thinking") {
    if (!open_thinking_) {
      // Text that follows this reasoning then starts a new assistant step below it.
      close_text();
      steps_.push_back(json{{"role", "thinking"}, {"content", ""}, {"running", true}});
      open_thinking_ = steps_.size() - 1;
      thinking_since_ = std::chrono::steady_clock::now();
    }
    if (names_step(open_thinking_, steps_)) append_text(steps_[*open_thinking_], text_of(event, "text"));
  } else if (kind == "text") {
    if (!open_text_) {
      steps_.push_back(json{{"role", "assistant"}, {"content", ""}, {"running", true}});
      open_text_ = steps_.size() - 1;
    }
    if (names_step(open_text_, steps_)) append_text(steps_[*open_text_], text_of(event, "text"));
  } else if (kind == "tool") {
    close_text();
    const std::string* name = string_member(event, "name");
    const std::string* args = string_member(event, "args");
    steps_.push_back(json{{"role", "tool"},
                          {"content", ""},
                          {"callId", text_of(event, "callId")},
                          {"name", name ? *name : std::string("tool")},
                          {"args", cut(args ? *args : std::string("{}"), kArgsChars)},
                          {"running", true}});
  } else if (kind == "tool-result") {
    const std::string call_id = text_of(event, "callId");
    // The search starts at the newest step, so if a callId occurs twice the latest call gets the
    // result. Without a match no step is altered.
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      const std::string* role = string_member(*step, "role");
      const std::string* id = string_member(*step, "callId");
      if (!role || *role != "tool" || !id || *id != call_id) continue;
      const json* ok = member(event, "ok");
      (*step)["running"] = false;
      (*step)["ok"] = ok && ok->is_boolean() ? ok->get<bool>() : false;
      (*step)["output"] = cut(text_of(event, "output"), kOutputChars);
      changed_ = true;
      break;
    }
    return true;
  } else if (kind == "question") {
    std::string labels;
    if (const json* options = member(event, "options"); options && options->is_array()) {
      for (const auto& option : *options) {
        const std::string* label = string_member(option, "label");
        if (!label) continue;
        if (!labels.empty()) labels += " / ";
        labels += *label;
      }
    }
    // Labels A and B give " (A / B)"; with no usable label there is no suffix.
    std::string suffix = labels.empty() ? std::string() : fmt::format(" ({})", labels);
    steps_.push_back(json{{"role", "notice"},
                          {"content", fmt::format("AI가 묻습니다: {}{} — 새 요청으로 답해 주세요.",
                                                  text_of(event, "question"), suffix)}});
  } else if (kind == "notice") {
    steps_.push_back(json{{"role", "notice"}, {"content", text_of(event, "text")}});
  } else if (kind == "error") {
    steps_.push_back(json{{"role", "error"}, {"content", fmt::format("AI 응답을 받지 못했어요: {}", text_of(event, "text"))}});
  } else if (kind == "done") {
    // A reply that stayed empty is removed, so no blank assistant step remains.
    if (names_step(open_text_, steps_)) {
      const std::string* content = string_member(steps_[*open_text_], "content");
      if (content && !content->empty()) {
        steps_[*open_text_]["running"] = false;
      } else {
        remove_step(*open_text_);
      }
    }
    open_text_.reset();
  } else {
    return false;
  }
  changed_ = true;
  return true;
}

std::vector<json> StepRecorder::last_steps() const {
  // With 130 steps the result starts at index 10; with 120 or fewer it is the whole list.
  auto first = steps_.size() > kPostedSteps ? steps_.end() - static_cast<std::ptrdiff_t>(kPostedSteps) : steps_.begin();
  return std::vector<json>(first, steps_.end());
}

std::optional<std::vector<json>> StepRecorder::take_changed() {
  std::lock_guard lock(mutex_);
  // The mark is cleared and the steps are copied under one lock, so an event that comes later sets
  // the mark again and is not lost.
  if (!changed_) return std::nullopt;
  changed_ = false;
  return last_steps();
}

std::vector<json> StepRecorder::close_all() {
  std::lock_guard lock(mutex_);
  for (auto& step : steps_) {
    // contains comes first because operator[] on a non-const object would insert a null "running"
    // into steps that lack it, such as notices.
    if (step.is_object() && step.contains("running") && step["running"] == true) step["running"] = false;
  }
  return last_steps();
}

std::vector<json> StepRecorder::steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

}  // namespace orvane::team
