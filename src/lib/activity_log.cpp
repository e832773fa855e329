/*
 * The other two functions end in log_deep_link, the single place that hands a line to the
 * runtime's writer.
 */
#include "lib/activity_log.h"

#include <string>

#include "runtime/activity_log.h"
#include "util/in_order.h"
#include "util/utf8.h"

namespace orvane::lib {

void log_deep_link(std::string_view message) { runtime::append_activity_log(message); }

void log_in_order(std::string_view message) {
  // The job runs after the caller's view may be gone, so it owns a copy.
  rt::spawn_blocking_in_order(std::string(kActivityLogLane), [line = std::string(message)] { log_deep_link(line); });
}

void log_ui_event(std::string_view message) {
  log_deep_link("ui " + std::string(utf8::first_chars(message, 300)));
}

}  // namespace orvane::lib
