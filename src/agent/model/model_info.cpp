/*
 * Asks the class server about its model and fills a ModelInfo from the reply. model_info derives
 * the address with on_server, sends the request and passes the parsed JSON to model_info_of. When
 * a step fails, the fields not yet filled keep their defaults, so callers get a usable value and
 * no error.
 */
#include "agent/model/model_info.h"

#include "util/http.h"
#include "util/url.h"

namespace orvane::agent {

std::optional<std::string> on_server(std::string_view address, std::string_view path) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->host) return std::nullopt;
  // Only the part after the host is replaced, so an address ending in /api/v1/chat/completions can
  // serve as the base for /api/v1/models.
  parsed->path = std::string(path);
  parsed->opaque_path = false;
  parsed->query.reset();
  parsed->fragment.reset();
  return parsed->serialize();
}

ModelInfo model_info_of(const json& reply) {
  ModelInfo info;
  if (!reply.is_object()) return info;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty()) return info;
  // Only the first entry counts; further models in the list are ignored.
  const json& entry = data->front();
  if (!entry.is_object()) return info;

  // "root" wins over "id" when both are present.
  if (const auto root = string_field(entry, "root")) info.id = *root;
  else if (const auto id = string_field(entry, "id")) info.id = *id;

  const auto extra = entry.find("orvane");
  if (extra == entry.end() || !extra->is_object()) return info;
  info.max_output_tokens = uint_field(*extra, "max_output_tokens");
  if (const auto effort = string_field(*extra, "reasoning_effort");
      effort && (*effort == "low" || *effort == "medium" || *effort == "high"))
    info.reasoning_effort = *effort;
  info.images = bool_field(*extra, "images");
  // A context length of 0 is treated as not given, and the default stays.
  if (const auto context = uint_field(*extra, "context_length"); context && *context > 0) info.context_length = *context;
  return info;
}

ModelInfo model_info(const HttpClient& client, std::string_view address, const std::string& cookie) {
  const auto models_url = on_server(address, "/api/v1/models");
  if (!models_url) return {};
  http::Request request = client.request("GET", *models_url);
  if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
  const auto response = http::send(request);
  if (!response) return {};
  const auto reply = parse_json(response->body);
  if (!reply) return {};
  return model_info_of(*reply);
}

}  // namespace orvane::agent
