// Application shell: the command whose body the dispatcher's module holds
// itself. The handler takes its arguments and calls its body; the comment
// above it names the body's file.
#include "lib/commands.h"

#include "lib/activity_log.h"

namespace orvane::lib::commands {

// lib/activity_log.h: one line "ui {message}" in the activity log; answers
// null.
Answer log_ui_event(const Call& call) {
  auto message = TRY(call.text("message"));
  lib::log_ui_event(message);
  return ordered_json(nullptr);
}

}  // namespace orvane::lib::commands
