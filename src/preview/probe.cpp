/*
 * Wraps the probe's outcome as JSON; an exception thrown in the task becomes false.
 */
#include "preview/probe.h"

#include "util/run_blocking.h"

namespace orvane::preview {

Result<ordered_json> preview_probe(const std::string& url) {
  return ordered_json(rt::run_blocking([url] { return socket::probe(url); }, [](std::exception_ptr) { return false; }));
}

}  // namespace orvane::preview
