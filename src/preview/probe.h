// The command preview_probe: whether a server on this computer answers at a
// URL (socket::probe, util/socket.h), asked from the page.
#pragma once

#include <string>

#include "util/json.h"
#include "util/result.h"
#include "util/socket.h"

namespace orvane::preview {

// The probe itself lives in util/socket.h; the name is kept here for callers
// written against this header.
using socket::probe;

// The body of the command preview_probe: socket::probe on the blocking pool;
// a failed task answers false.
Result<ordered_json> preview_probe(const std::string& url);

}  // namespace orvane::preview
