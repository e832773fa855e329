#include "agent/host.h"

#include "agent/chat_store.h"
#include "agent/events.h"

namespace orvane::agent {

void emit_observed(const shell::App& app, const Observer& observer, std::uint32_t run, json payload) {
  payload = with_run_number(std::move(payload), run);
  if (observer && *observer) (*observer)(payload);
  agent::emit(app, payload);
}

void emit_unsaved(const shell::App& app, const Observer& observer, std::uint32_t run,
                  const Result<Applied>& applied) {
  if (applied && applied->unsaved) emit_observed(app, observer, run, event::unsaved(*applied->unsaved));
  if (applied && applied->saved) emit_observed(app, observer, run, event::saved());
}

void AppHost::emit(const json& payload) const { emit_observed(app_, observer_, run_number_, payload); }

// A run's conversation is cached from its first message, so these read its
// file only after a reset during the run; a file that cannot be read then is
// left as it is, and the step loop's next read ends the run with its error.
// One that cannot be written is told to the page.
void AppHost::append(json message) const {
  if (auto held = state())
    emit_unsaved(app_, observer_, run_number_, append_message(*held, conversation_, std::move(message)));
}

void AppHost::replace(std::vector<json> messages) const {
  if (auto held = state())
    emit_unsaved(app_, observer_, run_number_, replace_messages(*held, conversation_, std::move(messages)));
}

std::vector<std::string> AppHost::take_steering() const {
  auto held = state();
  return held ? held->take_steering(conversation_) : std::vector<std::string>{};
}

bool AppHost::cancelled() const { return is_cancelled(app_, run_number_); }

}  // namespace orvane::agent
