// Looking into JSON values read from the network without copying: a member
// that may be missing, or of the wrong kind.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace orvane::agent {

// The member `key` of `object`, or null when `object` is no object or lacks it.
inline const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The text member `key`, or null when it is missing or not a text.
inline const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace orvane::agent
