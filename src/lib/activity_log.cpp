#include "lib/activity_log.h"

#include "runtime/activity_log.h"

namespace orvane::lib {

void log_deep_link(std::string_view message) { runtime::append_activity_log(message); }

}  // namespace orvane::lib
