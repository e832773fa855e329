// Whether an activity folder holds an app that can be deployed.
#pragma once

#include <filesystem>

namespace orvane::deploy {

// True when the folder's package.json is UTF-8 JSON text whose top-level
// object has a "scripts" object whose "build" is a string. Every failure
// (no file, unreadable, not JSON, another shape, a file beyond 16 MiB)
// answers false. Reads one file; blocking.
bool is_app(const std::filesystem::path& folder);

}  // namespace orvane::deploy
