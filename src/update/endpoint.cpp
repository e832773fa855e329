#include "update/endpoint.h"

#include <cstdlib>

#include "home/server.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::update {

std::optional<std::string> endpoint() {
  std::string text;
  const char* value = std::getenv("ORVANE_UPDATE_ENDPOINT");
  if (value && utf8::is_valid(value))
    text = value;
  else
    text = home::default_server() + "/downloads/latest.json";
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  return parsed->serialize();
}

}  // namespace orvane::update
