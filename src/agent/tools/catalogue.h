// The fourteen tools offered to the model in every request: name, description
// written for the model, and the JSON Schema of the arguments.
#pragma once

#include <array>
#include <string_view>

#include "util/json.h"

namespace orvane::agent {

// The tools that change something (refused in Plan mode).
inline constexpr std::array<std::string_view, 5> kChangingTools = {
    "run_command", "write_file", "edit_file", "apply_patch", "copy_linked_file"};

inline constexpr std::string_view kPlanRefusal =
    "Plan mode: nothing may change \u2014 no file writes or edits, no commands. Read and look only, then reply "
    "with your plan; the student switches to Build to carry it out.";
inline constexpr std::string_view kNoImagesRefusal =
    "This model takes no images; use preview_page for the page's text instead.";

// The catalogue as a JSON array, built afresh on every call.
json tools();

}  // namespace orvane::agent
