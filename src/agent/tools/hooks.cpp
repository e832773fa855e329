/*
 * Reads whole-number arguments leniently and builds the hook that keeps a run's process group in
 * the shared agent state while its command runs.
 */
#include "agent/tools/hooks.h"

#include <string>

#include "util/text.h"

namespace orvane::agent {

// " +42 " gives 42; "-5", "4.5" and the JSON number 4.5 give nothing.
std::optional<std::uint64_t> integer_argument(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto member = arguments.find(key);
  if (member == arguments.end()) return std::nullopt;
  // Asked first because values above the signed 64-bit maximum fit only here.
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer()) {
    const auto value = member->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
  }
  if (!member->is_string()) return std::nullopt;
  std::string_view digits = text::trim_ascii(member->get_ref<const std::string&>());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = ~std::uint64_t(0);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap around.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The hook shares ownership, so the state lives at least as long as the hook.
RunningHook running_hook(std::shared_ptr<AgentState> state, std::uint32_t run) {
  return [state = std::move(state), run](std::optional<pid_t> running) {
    if (!state) return;
    if (running) {
      state->set_proc(run, *running);
    } else {
      state->remove_proc(run);
    }
  };
}

}  // namespace orvane::agent
