/*
 * Builds the JSON bodies of the step loop's model requests on one shared base, so that an ordinary
 * step and the closing request differ only in "reasoning" and "tool_choice".
 */
#include "agent/model/request_body.h"

#include <fmt/format.h>

namespace orvane::agent {
namespace {

json common_body(const Tuning& tuning, std::string system, std::vector<json> conversation, bool plan) {
  return {{"model", "default"},
          {"messages", tuning.request_messages(std::move(system), std::move(conversation))},
          {"tools", tuning.tools(plan)},
          {"stream", true},
          {"max_tokens", tuning.max_tokens}};
}

}  // namespace

std::string step_limit_notice(std::uint32_t steps) {
  return fmt::format("한 번에 할 수 있는 단계({}번)를 다 썼어요. 이어서 하려면 \"계속\"이라고 보내 주세요.", steps);
}

json step_body(const Tuning& tuning, std::string system, std::vector<json> conversation, bool plan) {
  json body = common_body(tuning, std::move(system), std::move(conversation), plan);
  if (tuning.reasoning) body["reasoning"] = {{"effort", tuning.effort}};
  return body;
}

json step_limit_body(const Tuning& tuning, std::string system, std::vector<json> conversation, bool plan) {
  json body = common_body(tuning, std::move(system), std::move(conversation), plan);
  // The base still carries the tool table here; this field is what tells the model not to use it.
  body["tool_choice"] = "none";
  return body;
}

}  // namespace orvane::agent
