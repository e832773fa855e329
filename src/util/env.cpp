/*
 * Looks a variable up with getenv and copies out the value if it is text.
 */
#include "util/env.h"

#include <cstdlib>

#include "util/utf8.h"

namespace orvane::env {

std::optional<std::string> text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace orvane::env
