// Read positions in the two logs that tell what the student's app reported
// after the agent's last change: `.orvane/dev.log` (the development server)
// and `.orvane/browser.log` (the preview page).
#pragma once

#include <cstdint>
#include <filesystem>

namespace orvane::agent {

struct LogMark {
  std::uint64_t dev = 0;      // bytes of .orvane/dev.log
  std::uint64_t browser = 0;  // bytes of .orvane/browser.log

  // Each log's current length; 0 for a log that is missing or cannot be
  // examined.
  static LogMark now(const std::filesystem::path& folder);

  bool operator==(const LogMark&) const = default;
};

}  // namespace orvane::agent
