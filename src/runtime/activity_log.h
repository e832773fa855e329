// The activity log's file: `deeplink.log` in the data folder, one line per
// entry, "{seconds since the epoch} {message}\n". Kept here, below every
// module that writes to it, so that background work (the server probe) can
// write without holding a sink of its caller.
#pragma once

#include <string_view>

namespace orvane::runtime {

// Appends one line, creating the data folder and the file (readable by its
// owner only: lines may hold addresses). Never fails: a line that cannot be
// written is lost silently. Any thread may call it; each line goes to the
// file in one append.
void append_activity_log(std::string_view message);

}  // namespace orvane::runtime
