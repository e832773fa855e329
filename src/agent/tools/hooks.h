// What connects a tool call to its arguments and to the agent's shared state:
// the lenient integer argument reader, the hook that records the process
// group of a running shell command under the run's number (so a cancel can
// kill it), and the poll that asks whether the run was cancelled.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "agent/host.h"
#include "agent/state.h"
#include "util/json.h"

namespace orvane::agent {

// A non-negative JSON integer, or a string of decimal digits (blanks around
// it and one leading "+" allowed) up to the largest unsigned 64-bit value.
// Anything else answers nothing, which the caller treats as absent.
std::optional<std::uint64_t> integer_argument(const json& arguments, std::string_view key);

// Called with the child's process group when a shell command starts and with
// nothing once it has ended and its output has been read.
using RunningHook = std::function<void(std::optional<pid_t>)>;
using CancelPoll = std::function<bool()>;

// Records or forgets the run's process group in `state.procs`; does nothing
// without a state.
RunningHook running_hook(std::shared_ptr<AgentState> state, std::uint32_t run);

template <Host H>
RunningHook running_hook(const H& host) {
  return running_hook(host.state(), host.run_number());
}

template <Host H>
CancelPoll cancel_poll(const H& host) {
  return [held = host.clone()] { return held.cancelled(); };
}

}  // namespace orvane::agent
