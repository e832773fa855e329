// Application shell: the command whose body the dispatcher's module holds
// itself. The handler takes its arguments and calls its body; the comment
// above it names the body's file.
#include "lib/commands.h"

#include "lib/activity_log.h"

namespace orvane::lib::commands {

Answer log_ui_event_arguments(const Call& call) {
  (void)TRY(call.text("message"));
  return nullptr;
}

// lib/activity_log.h: one line "ui {message}" in the activity log; answers
// null. log_ui_event's slow part (it appends to the file), in one lane so
// the lines keep the order of the calls.
Answer log_ui_event(const Call& call) {
  auto message = TRY(call.text("message"));
  lib::log_ui_event(message);
  return ordered_json(nullptr);
}

std::optional<std::string> activity_log_lane(const Call&) { return std::string(lib::kActivityLogLane); }

}  // namespace orvane::lib::commands
