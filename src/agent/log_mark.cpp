/*
 * Measures both logs by file size alone, without opening them, so equal marks mean equal lengths.
 */
#include "agent/log_mark.h"

#include <system_error>

namespace orvane::agent {
namespace {

std::uint64_t length_of(const std::filesystem::path& file) {
  // With an error code given, file_size reports a missing log here instead of throwing.
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

LogMark LogMark::now(const std::filesystem::path& folder) {
  return {length_of(folder / ".orvane" / "dev.log"), length_of(folder / ".orvane" / "browser.log")};
}

}  // namespace orvane::agent
