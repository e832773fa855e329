// The facts of the model the class server serves behind "default": its id,
// context length, maximum output, reasoning effort and whether it takes
// images. Asked once per run; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/call_env.h"
#include "util/json.h"

namespace orvane::agent {

struct ModelInfo {
  std::string id;                                   // empty when not reported
  std::optional<std::uint64_t> context_length;      // absent when not reported or 0
  std::optional<std::uint64_t> max_output_tokens;   // a reported 0 stays 0
  std::optional<std::string> reasoning_effort;      // "low", "medium" or "high"
  std::optional<bool> images;

  bool operator==(const ModelInfo&) const = default;
};

// The facts read from a models reply ({"data":[{…}]}); only the first entry
// counts. Anything else gives the default.
ModelInfo model_info_of(const json& reply);

// GET "/api/v1/models" on the class server of `address` (any path of the
// address is replaced) with the cookie (sent only when not empty) and no
// other header of ours. Whatever goes wrong (no server, a refusal, a page
// that is not JSON, a time-out) answers the default ModelInfo.
ModelInfo model_info(const HttpClient& client, std::string_view address, const std::string& cookie);

// `path` on the origin of `address` (path, query and fragment replaced).
std::optional<std::string> on_server(std::string_view address, std::string_view path);

}  // namespace orvane::agent
