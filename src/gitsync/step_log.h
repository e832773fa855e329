// Lines a repository step leaves for the activity log. The step runs in the
// repository helper, which cannot reach the log: it keeps them here, the
// helper hands them over with the step's answer (step_wire.h), and the
// program writes them.
#pragma once

#include <string>
#include <vector>

namespace orvane::gitsync {

// The most lines one step hands over; past it, a last line counts the rest.
inline constexpr std::size_t kStepLogLines = 16;

// Keeps `line` (one line, no line feed) for the step's answer.
void note_for_activity_log(std::string line);

// The lines kept since the last call, at most kStepLogLines, the last of them
// "repository: {n} more lines like these" when more were kept.
std::vector<std::string> take_activity_log_notes();

}  // namespace orvane::gitsync
