/*
 * Compares normalized paths: equal ones give ".", outside ones start with "..", and unrelatable
 * ones give an empty path.
 */
#include "util/within.h"

namespace orvane::paths {

bool lies_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  const std::filesystem::path relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace orvane::paths
