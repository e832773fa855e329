// Where the update manifest is asked for.
#pragma once

#include <optional>
#include <string>

namespace orvane::update {

// ORVANE_UPDATE_ENDPOINT when set (nothing when it is not a URL), else
// "{default class server}/downloads/latest.json" (nothing when not a URL).
std::optional<std::string> endpoint();

}  // namespace orvane::update
