/*
 * Chooses the manifest URL and returns it in the parser's serialized form; an override that does
 * not parse yields nothing, not the default.
 */
#include "update/endpoint.h"

#include "home/server.h"
#include "util/env.h"
#include "util/url.h"

namespace orvane::update {

std::optional<std::string> endpoint() {
  std::optional<std::string> text = env::text("ORVANE_UPDATE_ENDPOINT");
  if (!text) text = home::default_server() + "/downloads/latest.json";
  auto parsed = url::parse(*text);
  if (!parsed) return std::nullopt;
  return parsed->serialize();
}

}  // namespace orvane::update
