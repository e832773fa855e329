/*
 * Maps one piece of a streaming reply to its event payload; text leaves the switch, so every path
 * returns something.
 */
#include "agent/model/turn.h"

#include "agent/events.h"

namespace orvane::agent {

json delta_event(const Delta& delta) {
  switch (delta.kind) {
    case Delta::Kind::thinking:
      return event::thinking(delta.text);
    case Delta::Kind::wait:
      return event::wait(delta.queued, delta.waited_ms);
    case Delta::Kind::text:
      break;
  }
  return event::text(delta.text);
}

}  // namespace orvane::agent
