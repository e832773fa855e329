// Placeholder until long results are spilled: the text goes through whole.
#include "agent/tools/spill.h"

namespace orvane::agent {

Bounded bounded(const std::filesystem::path&, std::string_view, const std::string& text) { return {text, text}; }

}  // namespace orvane::agent
