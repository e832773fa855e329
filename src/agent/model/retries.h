// Model calls of a run that are not given up at the first failure: another
// attempt while the failure looks passing, after a growing delay or the one
// the server asked for, with a notice to the student before each wait. At
// most seven calls (the first and six retries); a cancel ends the wait
// within 200 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/events.h"
#include "agent/host.h"
#include "agent/model/stream_turn.h"
#include "agent/model/turn.h"

namespace orvane::agent {

inline constexpr std::uint32_t kMaxRetries = 6;

// The wait before retry `attempt` (1 to 6): the server's retry-after capped at
// 60 s, else 2^attempt seconds capped at 10 s plus (wall-clock milliseconds
// modulo 500) ms.
std::chrono::nanoseconds retry_delay(std::uint32_t attempt, const std::optional<std::chrono::nanoseconds>& retry_after);

// "AI 서버가 잠시 응답하지 못했어요 ({label}). {seconds}초 뒤에 다시 시도해요 ({attempt}/6)";
// the label is "연결이 끊겼어요" for status 0, else "{status} 응답".
std::string retry_notice(std::uint16_t status, std::chrono::nanoseconds delay, std::uint32_t attempt);

// The retry loop around `attempt`: a Turn is answered at once; a failure is
// answered when retries are used up, the run is cancelled or the failure is
// not retryable (its retry-after dropped); else `notice` gets the waiting
// text and the loop sleeps, answering an empty complete Turn when cancelled.
TurnResult retry_model_call(const std::function<TurnResult()>& attempt, const CancelCheck& cancelled,
                            const std::function<void(std::string)>& notice);

// `stream_turn` with retries for a run: the host's cancel mark is the cancel
// check, its notices go out as "agent" events through the host.
template <Host H>
TurnResult stream_retrying(const H& host, const ModelEnv& env, const json& body, const DeltaHandler& on_delta) {
  const CancelCheck cancelled = [&host] { return host.cancelled(); };
  return retry_model_call([&] { return stream_turn(env, body, on_delta, cancelled); }, cancelled,
                          [&host](std::string text) { host.emit(event::notice(std::move(text))); });
}

}  // namespace orvane::agent
