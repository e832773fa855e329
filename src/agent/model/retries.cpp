/*
 * Repeats a model call until it gives a Turn, fails for good or is cancelled. The failure's own
 * retry-after and the retry count decide the wait, the notice announces it, and the loop then
 * sleeps in slices of at most 200 ms so that a cancel is noticed.
 */
#include "agent/model/retries.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "agent/model/errors.h"
#include "util/walltime.h"

namespace orvane::agent {
namespace {

constexpr auto kLongestServerWait = std::chrono::seconds(60);
constexpr auto kLongestBackoff = std::chrono::seconds(10);
constexpr auto kCancelPoll = std::chrono::milliseconds(200);

}  // namespace

std::chrono::nanoseconds retry_delay(std::uint32_t attempt, const std::optional<std::chrono::nanoseconds>& retry_after) {
  if (retry_after) return std::min<std::chrono::nanoseconds>(*retry_after, kLongestServerWait);
  // Retries 1, 2 and 3 wait 2, 4 and 8 s; from the fourth on, 16 s and more are cut to 10 s.
  // Limiting the exponent to 10 keeps the shift defined for large attempts.
  const std::chrono::nanoseconds backoff =
      std::min<std::chrono::nanoseconds>(std::chrono::seconds(1LL << std::min<std::uint32_t>(attempt, 10)), kLongestBackoff);
  const std::int64_t now = walltime::unix_millis();
  // Adds 0 to 499 ms; a clock before 1970 adds nothing instead of a negative remainder.
  const std::chrono::milliseconds spread(now > 0 ? now % 500 : 0);
  return backoff + spread;
}

std::string retry_notice(std::uint16_t status, std::chrono::nanoseconds delay, std::uint32_t attempt) {
  const std::string label = status == 0 ? std::string("연결이 끊겼어요") : fmt::format("{} 응답", status);
  // The cast cuts fractions, so 2.4 s reads as 2, and a wait below one second reads as 1.
  const auto seconds = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(delay).count());
  return fmt::format("AI 서버가 잠시 응답하지 못했어요 ({}). {}초 뒤에 다시 시도해요 ({}/{})", label, seconds, attempt,
                     kMaxRetries);
}

TurnResult retry_model_call(const std::function<TurnResult()>& attempt, const CancelCheck& cancelled,
                            const std::function<void(std::string)>& notice) {
  const auto is_cancelled = [&] { return cancelled && cancelled(); };
  std::uint32_t retries = 0;
  while (true) {
    TurnResult result = attempt();
    if (result) return result;
    CallError& failure = result.error();
    if (retries >= kMaxRetries || is_cancelled() || !retryable(failure.status, failure.message)) {
      failure.retry_after.reset();
      return result;
    }
    ++retries;
    const std::chrono::nanoseconds delay = retry_delay(retries, failure.retry_after);
    if (notice) notice(retry_notice(failure.status, delay, retries));
    const auto deadline = std::chrono::steady_clock::now() + delay;
    while (true) {
      // Asked before the deadline check, so a cancel during the last slice still prevents another
      // attempt.
      if (is_cancelled()) return Turn::empty_complete();
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kCancelPoll));
    }
  }
}

}  // namespace orvane::agent
