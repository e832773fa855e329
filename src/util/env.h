// Reading our own environment. Variables are byte strings; the program keeps
// only values that are text, so a value that is not valid UTF-8 counts as
// unset everywhere alike.
#pragma once

#include <optional>
#include <string>

namespace orvane::env {

// The value of environment variable `name` when it is set and valid UTF-8
// (an empty value included), else nothing.
std::optional<std::string> text(const char* name);

}  // namespace orvane::env
