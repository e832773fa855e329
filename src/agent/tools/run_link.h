// What a tool call needs of the run it belongs to, without the run's host
// type: sending an "agent" event (the host puts the run number in),
// recording the running command's process group, asking whether the run was
// cancelled, the run number, the conversation key (the activity id) and the
// agent's state (for pending screenshots). Built from any host with
// `run_link`, so the tools themselves are plain functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/host.h"
#include "agent/state.h"
#include "agent/tools/hooks.h"
#include "util/json.h"

namespace orvane::agent {

struct RunLink {
  std::function<void(const json& payload)> emit;
  RunningHook running;
  CancelPoll cancelled;
  std::uint32_t run_number = 0;
  std::string conversation;
  std::shared_ptr<AgentState> state;  // may be null
};

template <Host H>
RunLink run_link(const H& host) {
  return {[held = host.clone()](const json& payload) { held.emit(payload); },
          running_hook(host),
          cancel_poll(host),
          host.run_number(),
          std::string(host.conversation()),
          host.state()};
}

}  // namespace orvane::agent
