// The end of a run that used all its steps: one last request without tools
// lets the model sum up in text, then the student is told to send "계속".
#pragma once

#include <cstdint>
#include <string>

#include "agent/chat_store.h"
#include "agent/events.h"
#include "agent/host.h"
#include "agent/model/request_body.h"
#include "agent/model/retries.h"
#include "agent/model/sse.h"
#include "util/text.h"

namespace orvane::agent {

inline constexpr std::uint32_t kStepLimit = 100;

// Unless the run is cancelled: appends the step-limit note, sends the last
// request (tool_choice "none", no reasoning) with retries, shows only its
// text pieces and appends its text when not blank; a failure is dropped.
// Then, cancelled or not, emits the step-limit notice.
template <Host H>
void finish_at_step_limit(const H& host, const ModelEnv& env, const Tuning& tuning, const std::string& system, bool plan) {
  if (!host.cancelled()) {
    host.append({{"role", "user"}, {"content", kStepLimitNote}});
    const auto state = host.state();
    auto conversation =
        state ? history_of(*state, std::string(host.conversation())) : Result<std::vector<json>>(std::vector<json>{});
    // A conversation that cannot be read is not sent: the notice still comes.
    if (conversation) {
      const json body = step_limit_body(tuning, system, std::move(*conversation), plan);
      const auto turn = stream_retrying(host, env, body, [&host](const Delta& delta) {
        if (delta.kind == Delta::Kind::text) host.emit(delta_event(delta));
      });
      if (turn && !text::trim_ascii(turn->text).empty()) host.append({{"role", "assistant"}, {"content", turn->text}});
    }
  }
  host.emit(event::notice(step_limit_notice(kStepLimit)));
}

}  // namespace orvane::agent
