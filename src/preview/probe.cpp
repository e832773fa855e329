#include "preview/probe.h"

#include "util/rt.h"

namespace orvane::preview {

Result<ordered_json> preview_probe(const std::string& url) {
  auto task = rt::spawn_blocking([url] { return socket::probe(url); });
  try {
    return ordered_json(task.get());
  } catch (...) {
    return ordered_json(false);
  }
}

}  // namespace orvane::preview
