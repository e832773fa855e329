// The loopback probe: whether a server on this computer answers at a URL,
// judged by one TCP connection. Used to find a starting development server's
// address, by the page for addresses it has seen, and by the self-test.
#pragma once

#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane::preview {

// True when `url` parses, names localhost, 127.0.0.1 or [::1] (any other host
// answers false without a connection attempt) with a port (written, or the
// scheme's default), and a TCP connection to one of the host's resolved
// addresses opens within 300 ms of its own attempt. Blocks for at most 300 ms
// per address; never fails.
bool probe(std::string_view url);

// The body of the command preview_probe: probe on the blocking pool; a failed
// task answers false.
Result<ordered_json> preview_probe(const std::string& url);

}  // namespace orvane::preview
