// Random (version 4) UUIDs through libuuid.
#pragma once

#include <string>

namespace orvane::uuid {

// A new random UUID, lower-case and hyphenated ("1b4e28ba-2fa1-41d2-883f-0016d3cca427").
std::string v4();

}  // namespace orvane::uuid
