// Whether a path lies within a folder, by their names alone: the one such
// check, for lists of paths a confined process is given.
#pragma once

#include <filesystem>

namespace orvane::paths {

// True when `inner` is `outer` or lies below it, compared by whole names of
// their lexically normal forms (no link is followed, nothing is read).
bool lies_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace orvane::paths
