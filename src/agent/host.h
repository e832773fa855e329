// What a run's step loop and tools use of the application: send an "agent"
// event, append a message to the conversation, replace the conversation, take
// the steering texts the student queued, and ask whether the run is
// cancelled. The loop and the tools are templates over a `Host`, resolved at
// build time: `AppHost` in the application, `RecordingHost`
// (agent/recording_host.h) in tests, without any window.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat_store.h"
#include "agent/state.h"
#include "shell/app.h"
#include "util/json.h"

namespace orvane::agent {

// Sees every event a team order's run sends, before the page does. Called on
// whichever task emits, so it must accept calls from several threads.
using Observer = std::shared_ptr<const std::function<void(const json& payload)>>;

inline constexpr std::string_view kCallChat = "chat";    // a run started by the page
inline constexpr std::string_view kCallOrder = "order";  // a team order's run
inline constexpr std::string_view kCallBoard = "board";  // the team board's call

template <typename H>
concept Host = std::copy_constructible<H> &&
    requires(H& host, const H& held, const json& payload, std::vector<json> messages) {
      // Puts "id" in (the run number), feeds the observer, then the page.
      host.emit(payload);
      host.append(payload);
      host.replace(std::move(messages));
      // The conversation's queued steering texts, oldest first, taken out.
      { host.take_steering() } -> std::same_as<std::vector<std::string>>;
      { held.run_number() } -> std::same_as<std::uint32_t>;
      { held.run_identifier() } -> std::convertible_to<std::string_view>;
      { held.call_kind() } -> std::convertible_to<std::string_view>;
      { held.conversation() } -> std::convertible_to<std::string_view>;
      // Whether the run number is marked cancelled.
      { held.cancelled() } -> std::same_as<bool>;
      // The agent's state (for the shell commands' process groups and the
      // pending captures); may be null in the application when none is
      // registered.
      { held.state() } -> std::same_as<std::shared_ptr<AgentState>>;
      // A copy for a tool task: shares the application and the observer.
      { held.clone() } -> std::same_as<H>;
    };

// The application's host of one run.
class AppHost {
 public:
  AppHost(shell::App app, std::string conversation, std::string run_identifier,
          std::string_view call_kind, Observer observer, std::uint32_t run_number)
      : app_(std::move(app)),
        conversation_(std::move(conversation)),
        run_identifier_(std::move(run_identifier)),
        call_kind_(call_kind),
        observer_(std::move(observer)),
        run_number_(run_number) {}

  void emit(const json& payload) const;
  void append(json message) const;
  void replace(std::vector<json> messages) const;
  std::vector<std::string> take_steering() const;

  std::uint32_t run_number() const { return run_number_; }
  const std::string& run_identifier() const { return run_identifier_; }
  std::string_view call_kind() const { return call_kind_; }
  const std::string& conversation() const { return conversation_; }
  bool cancelled() const;
  std::shared_ptr<AgentState> state() const { return app_.state<AgentState>(); }
  AppHost clone() const { return *this; }

  const shell::App& app() const { return app_; }
  const Observer& observer() const { return observer_; }

 private:
  shell::App app_;
  std::string conversation_;
  std::string run_identifier_;
  std::string_view call_kind_;
  Observer observer_;
  std::uint32_t run_number_;
};

static_assert(Host<AppHost>);

// Sends one of the driver's own events ("done", "error") the way a host
// sends its events: "id" put in, the observer first, then the page.
void emit_observed(const shell::App& app, const Observer& observer, std::uint32_t run, json payload);

// Tells the page, as emit_observed does, when a change of the conversation
// (chat_store's append_message or replace_messages) could not be written
// ("unsaved"), and when one was written again after that ("saved").
void emit_unsaved(const shell::App& app, const Observer& observer, std::uint32_t run,
                  const Result<Applied>& applied);

}  // namespace orvane::agent
