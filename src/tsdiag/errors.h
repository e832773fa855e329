// Type errors of a TypeScript project's files, from the project's own
// language server, kept running between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::tsdiag {

// The report of the type errors that `files` (absolute paths) have now, or
// nullopt when there is nothing to report or no answer could be had. Blocks
// the calling thread (run it on the blocking pool), each request at most
// until its deadline.
std::optional<std::string> errors_in(const std::filesystem::path& activity_folder,
                                     const std::filesystem::path& runtime_root,
                                     const std::vector<std::filesystem::path>& files);

}  // namespace orvane::tsdiag
