// Where a step writes its lines for the activity log: the caller decides
// whether they reach the log file, a test's list or nowhere.
#pragma once

#include <functional>
#include <string_view>

namespace orvane {

// One call per line, without the line end. An empty sink drops the lines.
using LogSink = std::function<void(std::string_view line)>;

}  // namespace orvane
