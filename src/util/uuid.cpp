/*
 * Has libuuid draw a random value and returns its 36-character text.
 */
#include "util/uuid.h"

#include <uuid/uuid.h>

namespace orvane::uuid {

std::string v4() {
  uuid_t value;
  uuid_generate_random(value);
  char text[37];
  uuid_unparse_lower(value, text);
  return text;
}

}  // namespace orvane::uuid
