/*
 * Runs an order as a user message on a stored conversation and takes the answer from what the run
 * leaves there. The busy guard comes first, so an order refused as busy touches neither folder nor
 * messages; drive then takes the guard over.
 */
#include "agent/order.h"

#include "agent/chat_store.h"
#include "agent/driver.h"
#include "util/text.h"

namespace orvane::agent {

std::string order_result(const std::vector<json>& conversation) {
  for (auto message = conversation.rbegin(); message != conversation.rend(); ++message) {
    if (!message->is_object()) continue;
    const std::string role = message->value("role", std::string());
    // Stopping here keeps an earlier request's reply from passing as this one's result.
    if (role == "user") break;
    if (role != "assistant") continue;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) continue;
    const std::string_view trimmed = text::trim(content->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kOrderDoneDefault);
}

OrderEnd run_order(const shell::App& app, const std::string& conversation, const std::filesystem::path& folder,
                   const std::string& system, const Observer& observer, std::uint32_t request, bool plan,
                   const std::string& message) {
  auto state = app.state<AgentState>();
  if (!state) return {OrderEnd::Kind::not_started, std::string(kAgentUnavailable)};
  auto busy = BusyGuard::acquire(state, conversation);
  if (!busy) return {OrderEnd::Kind::not_started, std::string(kAgentBusyForOrder)};
  state->set_folder(conversation, folder.string());
  auto appended = append_message(*state, conversation, json{{"role", "user"}, {"content", message}});
  if (!appended) return {OrderEnd::Kind::not_started, std::move(appended.error())};
  emit_unsaved(app, observer, request, appended);
  const DriveResult ended = drive(app, conversation, folder, system, request, plan, observer, std::move(busy));
  // Tested before the outcome, so a cancelled run reads as stopped even if it also carries an
  // error.
  if (ended.cancelled) return {OrderEnd::Kind::stopped, {}};
  if (!ended.outcome) return {OrderEnd::Kind::failed, ended.outcome.error().text};
  // The run has succeeded by now; an unreadable history becomes an empty list and gives the
  // default text, not a failure.
  return {OrderEnd::Kind::done, order_result(history_of(*state, conversation).value_or(std::vector<json>{}))};
}

}  // namespace orvane::agent
