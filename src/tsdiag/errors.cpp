// Placeholder until the language servers exist: never a report.
#include "tsdiag/errors.h"

namespace orvane::tsdiag {

std::optional<std::string> errors_in(const std::filesystem::path&, const std::filesystem::path&,
                                     const std::vector<std::filesystem::path>&) {
  return std::nullopt;
}

}  // namespace orvane::tsdiag
