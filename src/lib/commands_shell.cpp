// Application shell: the command whose body the dispatcher holds itself.
#include "lib/commands.h"

#include <string>

#include "lib/activity_log.h"
#include "util/utf8.h"

namespace orvane::lib::commands {

// One line "ui {message}" in the activity log, the message cut to its first
// 300 characters (not bytes; no mark where it is cut). A failure to write is
// never reported. Answers null.
Answer log_ui_event(const Call& call) {
  auto message = TRY(call.text("message"));
  log_deep_link("ui " + std::string(utf8::first_chars(message, 300)));
  return ordered_json(nullptr);
}

}  // namespace orvane::lib::commands
