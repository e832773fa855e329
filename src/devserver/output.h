// What a development server's output lines are read for: the terminal
// escape sequences to take out and the loopback addresses it announces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/regex.h"

namespace orvane::devserver {

// The pattern of ANSI sequences: CSI (ESC "[", parameters from digits, ";"
// and "?", intermediates from " " to "/", one final from "@" to "~") and OSC
// (ESC "]", anything but BEL and ESC, then BEL or ESC "\"). Compiled once.
const regex::Pattern& strip_ansi();

// `text` with every match of strip_ansi removed.
std::string without_ansi(std::string_view text);

// The loopback URLs in `text`, left to right, without overlap:
// "http://{host}:{port}{path}" for every "http://" (at a word boundary) of
// localhost, 127.0.0.1, 0.0.0.0, [::1] or [::], a colon and 2 to 5 digits,
// and a path up to white space, a quote, a backtick, "<", ">", ")" or "]".
// "0.0.0.0" becomes "127.0.0.1", "[::]" becomes "localhost", and a missing
// path "/". Compiled once.
std::vector<std::string> loopback_urls(std::string_view text);

}  // namespace orvane::devserver
