// The manifest shipped beside the runtimes archive (runtimes.json).
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane::runtime {

struct Manifest {
  std::string id;      // the content's identity; names the folder it unpacks into
  std::string target;  // carried through unchanged
  std::string python;  // versions, shown by the UI
  std::string uv;
  std::string node;
};

// Parses runtimes.json: an object with the five text fields (other keys are
// ignored). Errors name the line and column of a syntax error, a missing
// field ("missing field `node`"), a field that is no text, or an id that
// cannot name one folder (empty, ".", "..", or holding "/" or NUL).
Result<Manifest> parse_manifest(std::string_view text);

// {"id", "target", "python", "uv", "node"} in this order.
ordered_json to_json(const Manifest& manifest);

}  // namespace orvane::runtime
