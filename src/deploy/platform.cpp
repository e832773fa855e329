/*
 * Carries out the deployment requests over HTTP. Each request method builds its address from
 * base_, fills in method, headers and body, and hands the request to send, which adds the cookie,
 * user agent and limits and reduces the outcome to a body text or one error. Record replies then
 * go through the readers of records.h; prepare and upload also pass the app through absolute,
 * while status does not. The methods only read base_ and cookie_, so a Platform keeps using the
 * cookie it was made with.
 */
#include "deploy/platform.h"

#include <fmt/format.h>

#include "agent/session_cookies.h"
#include "home/server.h"
#include "util/json.h"
#include "util/utf8.h"

namespace orvane::deploy {

namespace {

// Far beyond any record the class server sends; bounds what one reply may
// hold in memory.
constexpr std::size_t kReplyLimit = 16 << 20;

// A header value may hold tabs and visible bytes, nothing below 32 or 127.
bool is_header_value(std::string_view text) {
  // Taken as unsigned so that bytes from 128 up pass; where char is signed they would be negative
  // and fail the test against 32.
  for (unsigned char byte : text) {
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

// The one parser message that names its cause differently here.
std::string url_error(const std::string& error) {
  return error == "invalid URL: missing scheme" ? "relative URL without a base" : error;
}

std::string resolved_or_kept(const url::Url& base, const std::string& value) {
  auto joined = url::join(base, value);
  return joined ? joined->serialize() : value;
}

bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

Result<std::string> app_id_segment(std::string_view app_id) {
  if (app_id.empty() || app_id == "." || app_id == "..") {
    return fail(fmt::format("the class server gave the unusable app id \"{}\"", app_id));
  }
  std::string segment;
  for (unsigned char byte : app_id) {
    if (is_unreserved(byte)) {
      segment.push_back(static_cast<char>(byte));
    } else {
      // "a/b" becomes "a%2Fb". The byte must be unsigned here too, or one above 127 could format
      // as a negative number instead of two hex digits.
      segment += fmt::format("%{:02X}", byte);
    }
  }
  return segment;
}

Result<url::Url> Platform::resolve(std::string_view path) const {
  auto resolved = url::join(base_, path);
  if (!resolved) return fail(url_error(resolved.error()));
  return resolved;
}

Result<std::string> Platform::send(http::Request request) const {
  if (!cookie_.empty()) {
    // A line break in the cookie would end the header line early, so the check comes before the
    // header is added and a failure sends nothing.
    if (!is_header_value(cookie_)) return fail("couldn't reach the server: the cookie is not a valid header value");
    request.headers.emplace_back("Cookie", cookie_);
  }
  // These four settings overwrite whatever the caller put in its request.
  request.user_agent = std::string(kUserAgent);
  request.connect_timeout = kConnectLimit;
  request.total_timeout = kRequestLimit;
  request.follow_redirects = false;

  // Stays 0 until on_head runs, which lets the error path below tell a failed connection from a
  // reply that broke off.
  int status = 0;
  std::string body;
  auto on_head = [&](const http::Response& head) -> Status {
    status = head.status;
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> Status {
    // Tested before appending, so body never grows past the limit; a reply of exactly 16 MiB still
    // passes.
    if (body.size() + chunk.size() > kReplyLimit) return fail("response too large");
    body.append(chunk);
    return {};
  };
  auto sent = http::stream(request, on_head, on_chunk);
  if (!sent) {
    // Once the status line has come, what fails is the reading of the body.
    if (status != 0) return fail(sent.error());
    return fail("couldn't reach the server: " + sent.error());
  }
  std::string text = utf8::decode_lossy(body);
  if (sent->ok()) return text;
  // A body that is no JSON object with an "error" text, such as an HTML page, falls through to the
  // status line.
  if (auto reply = parse_json(text); reply && reply->is_object()) {
    if (const std::string* error = string_member(*reply, "error")) return fail(*error);
  }
  return fail("the server answered " + http::status_text(sent->status));
}

AppInfo Platform::absolute(AppInfo app) const {
  app.url = resolved_or_kept(base_, app.url);
  if (app.gallery) {
    app.gallery->item_url = resolved_or_kept(base_, app.gallery->item_url);
    if (app.gallery->class_url) app.gallery->class_url = resolved_or_kept(base_, *app.gallery->class_url);
  }
  return app;
}

Result<AppInfo> Platform::prepare(std::string_view project_id, std::string_view activity_id) const {
  const url::Url address = TRY(resolve("/api/desktop/apps/prepare"));
  ordered_json body = ordered_json::object();
  body["activityId"] = activity_id;
  body["projectId"] = project_id;
  http::Request request;
  request.method = "POST";
  request.url = address.serialize();
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_json(body);
  const std::string reply = TRY(send(std::move(request)));
  return absolute(TRY(read_app_reply(reply)).app);
}

Result<url::Url> Platform::app_address(std::string_view app_id, std::string_view leaf) const {
  // Encoded before it enters the path, so a "/" in the id cannot add a segment. `leaf` goes in as
  // it is; the callers here pass fixed words.
  const std::string segment = TRY(app_id_segment(app_id));
  return resolve(fmt::format("/api/desktop/apps/{}/{}", segment, leaf));
}

Result<AppInfo> Platform::upload(std::string_view app_id, const std::optional<std::string>& commit,
                                 std::string packed) const {
  url::Url address = TRY(app_address(app_id, "versions"));
  // Set after resolving, with form_encode escaping the value; without a commit the address stays
  // as resolved.
  if (commit) address.query = url::form_encode({{"commit", *commit}});
  http::Request request;
  request.method = "POST";
  request.url = address.serialize();
  request.headers.emplace_back("Content-Type", "application/gzip");
  // Moved, here and into send, because a packed build can be large and a copy would hold it in
  // memory twice.
  request.body = std::move(packed);
  const std::string reply = TRY(send(std::move(request)));
  return absolute(TRY(read_app_reply(reply)).app);
}

Status Platform::upload_picture(std::string_view app_id, const Picture& picture) const {
  const url::Url address = TRY(app_address(app_id, "thumb"));
  http::Request request;
  request.method = "PUT";
  request.url = address.serialize();
  request.headers.emplace_back("Content-Type", picture.content_type);
  request.body = picture.bytes;
  // The reply text is dropped unread; only a failure from send matters.
  TRY(send(std::move(request)));
  return {};
}

Result<DeployStatus> Platform::status(std::string_view project_id, std::string_view activity_id) const {
  url::Url address = TRY(resolve("/api/desktop/apps/"));
  address.query = url::form_encode({{"projectId", std::string(project_id)}, {"activityId", std::string(activity_id)}});
  http::Request request;
  request.url = address.serialize();
  const std::string reply = TRY(send(std::move(request)));
  return read_deploy_status(reply);
}

Result<Platform> platform_for(const shell::App& app) {
  auto base = url::parse(home::current_server(app));
  if (!base) return fail(url_error(base.error()));
  // The cookies are looked up for this address, so this must come before base is moved into the
  // Platform.
  std::string cookie = agent::session_cookies(app, *base);
  return Platform(std::move(*base), std::move(cookie));
}

}  // namespace orvane::deploy
