/*
 * Goes from a manifest URL to verified package bytes. build_updater pairs the configuration with
 * an endpoint whose transport is allowed, check fetches that manifest and returns a record when
 * the offered version is greater, and download fetches the package of such a record and returns
 * its bytes once the signature verifies. The package URL comes from the manifest, so download
 * applies the transport rule to it separately.
 */
#include "update/updater.h"

#include <fmt/format.h>

#include "update/manifest.h"
#include "update/minisign.h"
#include "util/base64.h"
#include "util/http.h"
#include "util/url.h"

namespace orvane::update {
namespace {

bool is_this_computer(const std::optional<std::string>& host) {
  return host && (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]");
}

http::Request request_for(const Config& config, std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.user_agent = config.user_agent;
  request.connect_timeout = config.connect_timeout;
  return request;
}

}  // namespace

Status allowed_transport(std::string_view text) {
  url::Url parsed = TRY(url::parse(text));
  if (parsed.scheme == "https" || (parsed.scheme == "http" && is_this_computer(parsed.host))) return {};
  return fail(fmt::format("refused {}: updates come over https, or over http from this computer only",
                          parsed.scheme_and_host()));
}

Result<Updater> build_updater(Config config, std::string_view endpoint) {
  TRY_STATUS(allowed_transport(endpoint));
  return Updater{std::move(config), std::string(endpoint)};
}

Result<std::optional<shell::UpdateRecord>> check(const Updater& updater) {
  http::Request request = request_for(updater.config, updater.endpoint);
  request.headers = {{"Accept", "application/json"}};
  request.total_timeout = updater.config.manifest_timeout;
  http::Response response = TRY(http::send(request, {.max_body_bytes = kManifestLimit}));
  if (!response.ok()) {
    return fail(fmt::format("Manifest request failed with status: {}", http::status_text(response.status)));
  }
  shell::UpdateRecord record = TRY(parse_manifest(response.body, updater.config.platform));
  // With 0.2.15 running, an offer of 0.2.15 ends here without a value, and 0.2.16 goes on.
  if (!TRY(is_newer(record.version, updater.config.current_version))) return std::nullopt;
  record.current_version = updater.config.current_version;
  return record;
}

Result<std::string> download(const Updater& updater, const shell::UpdateRecord& update) {
  TRY_STATUS(allowed_transport(update.download_url));
  // Decoded first, so a malformed signature field costs no transfer.
  auto signature_file = base64::decode(update.signature);
  if (!signature_file) return fail("signature: not base64");

  http::Request request = request_for(updater.config, update.download_url);
  request.headers = {{"Accept", "application/octet-stream"}};
  request.low_speed_time = updater.config.stall_limit;
  request.low_speed_bytes = updater.config.lowest_rate;
  http::Response response = TRY(http::send(request, {.max_body_bytes = kPackageLimit}));
  if (!response.ok()) {
    return fail(fmt::format("Download request failed with status: {}", http::status_text(response.status)));
  }
  TRY_STATUS(verify_minisign(response.body, *signature_file, updater.config.public_key_file));
  // A member is not moved implicitly on return; without the move, up to 256 MiB would be copied.
  return std::move(response.body);
}

}  // namespace orvane::update
