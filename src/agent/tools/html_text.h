// Reduction of a fetched HTML page to readable text: one line per block, no
// markup, no scripts or styles. Works on the text with patterns, without
// parsing HTML, so its edges follow from the patterns.
#pragma once

#include <string>
#include <string_view>

namespace orvane::agent {

// The page's readable text: script, style, noscript, svg and head elements
// dropped with their content, a line feed for each block end, every other
// tag dropped, seven character references decoded, each line trimmed and
// ended by "\n", runs of empty lines kept as one. Pure; never fails.
std::string html_to_text(std::string_view page);

}  // namespace orvane::agent
