// A host for tests of the step loop and the tools: no application, no window.
// Its conversation goes through the real conversation store of an AgentState
// of its own (under the key "test", with no folder unless a test records
// one); its events are recorded in order, each with "id" put in. Copies
// (`clone`) share everything, as the application's host copies do.
#pragma once

#include <mutex>

#include "agent/chat_store.h"
#include "agent/events.h"
#include "agent/host.h"

namespace orvane::agent {

class RecordingHost {
 public:
  explicit RecordingHost(std::uint32_t run_number = 1, Observer observer = nullptr,
                         std::string_view call_kind = kCallChat)
      : shared_(std::make_shared<Shared>()), observer_(std::move(observer)),
        call_kind_(call_kind), run_number_(run_number) {}

  // ---- Host
  void emit(const json& payload) const {
    json sent = with_run_number(payload, run_number_);
    if (observer_ && *observer_) (*observer_)(sent);
    std::lock_guard lock(shared_->mutex);
    shared_->events.push_back(std::move(sent));
  }
  void append(json message) const { (void)append_message(*shared_->state, conversation(), std::move(message)); }
  void replace(std::vector<json> messages) const {
    (void)replace_messages(*shared_->state, conversation(), std::move(messages));
  }
  std::vector<std::string> take_steering() const { return shared_->state->take_steering(conversation()); }
  std::uint32_t run_number() const { return run_number_; }
  const std::string& run_identifier() const { return shared_->run_identifier; }
  std::string_view call_kind() const { return call_kind_; }
  const std::string& conversation() const { return shared_->conversation; }
  bool cancelled() const { return shared_->state->contains_cancelled(run_number_); }
  std::shared_ptr<AgentState> state() const { return shared_->state; }
  RecordingHost clone() const { return *this; }

  // ---- for the test
  std::vector<json> events() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->events;
  }
  // The events of one kind, in order.
  std::vector<json> events_of(std::string_view kind) const {
    std::vector<json> found;
    for (json& event : events()) {
      if (event.value("kind", "") == kind) found.push_back(std::move(event));
    }
    return found;
  }
  // The conversation; empty when its file cannot be read.
  std::vector<json> messages() const {
    return history_of(*shared_->state, conversation()).value_or(std::vector<json>{});
  }
  void queue_steering(std::string text) const { shared_->state->push_steering(conversation(), std::move(text)); }
  // Stores the conversation in `folder`'s chat.json from now on.
  void record_folder(std::string folder) const { shared_->state->set_folder(conversation(), std::move(folder)); }
  void cancel() const { agent::cancel(*shared_->state, run_number_); }

 private:
  struct Shared {
    std::shared_ptr<AgentState> state = std::make_shared<AgentState>();
    std::string conversation = "test";
    std::string run_identifier = new_run_identifier();
    std::mutex mutex;
    std::vector<json> events;
  };
  std::shared_ptr<Shared> shared_;
  Observer observer_;
  std::string_view call_kind_;
  std::uint32_t run_number_;
};

static_assert(Host<RecordingHost>);

}  // namespace orvane::agent
