// The activity-folder guard of the commands that work in an activity folder
// (the linked-file, development-server and deployment commands).
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::links {

// The folder text unchanged when it names an existing path inside the
// workspace (the workspace itself included, links resolved); otherwise the
// error "작업 폴더가 아니에요".
Result<std::string> activity_dir(std::string_view folder);

}  // namespace orvane::links
