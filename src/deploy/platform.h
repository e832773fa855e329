// The deployment client: one Platform per command run, made from the class
// server in use and the class site's cookies. Each request answers its
// reply body or one error text:
//   "couldn't reach the server: {cause}"  no connection, TLS, time limit, a
//                                         cookie that is no header value
//   "{cause}"                             the reply body could not be read
//   the reply's "error" text              a failing status with {"error":"…"}
//   "the server answered 404 Not Found"   any other failing status
// and a reply that is not the expected record gives the strict reader's
// text (records.h). Requests are sent one after another, blocking.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "deploy/picture.h"
#include "deploy/records.h"
#include "shell/app.h"
#include "shell/platform.h"
#include "util/http.h"
#include "util/result.h"
#include "util/url.h"

namespace orvane::deploy {

inline constexpr std::string_view kUserAgent = "Orvane/0.2.15";
inline constexpr std::chrono::seconds kConnectLimit{10};
// From the start of connecting to the end of the reply body; the packed
// build must be uploaded within it.
inline constexpr std::chrono::seconds kRequestLimit{180};

class Platform {
 public:
  // `base`: the class server; `cookie`: "name=value; …" or "" (no header).
  Platform(url::Url base, std::string cookie) : base_(std::move(base)), cookie_(std::move(cookie)) {}

  const url::Url& base() const { return base_; }

  // `path` ("/api/…") resolved against the base. Error: the URL parser's.
  Result<url::Url> resolve(std::string_view path) const;

  // Sends `request` with the user agent, the time limits and the cookie,
  // following no redirect; answers the body text of a 2xx reply (invalid
  // UTF-8 replaced) or the error texts above.
  Result<std::string> send(http::Request request) const;

  // The record with `url` and the gallery's `itemUrl` and `classUrl`
  // resolved against the base (normalised; a value that does not resolve
  // stays as it was). `base` and everything else stay.
  AppInfo absolute(AppInfo app) const;

  // POST /api/desktop/apps/prepare {"activityId":…,"projectId":…}.
  Result<AppInfo> prepare(std::string_view project_id, std::string_view activity_id) const;
  // POST /api/desktop/apps/{id}/versions[?commit=…] with the packed build.
  Result<AppInfo> upload(std::string_view app_id, const std::optional<std::string>& commit,
                         std::string packed) const;
  // PUT /api/desktop/apps/{id}/thumb with the picture; success is a 2xx.
  Status upload_picture(std::string_view app_id, const Picture& picture) const;
  // GET /api/desktop/apps/?projectId=…&activityId=…, read as DeployStatus
  // (links not yet absolute).
  Result<DeployStatus> status(std::string_view project_id, std::string_view activity_id) const;

 private:
  // The address of "/api/desktop/apps/{app id}/{leaf}", the id as one path
  // segment.
  Result<url::Url> app_address(std::string_view app_id, std::string_view leaf) const;

  url::Url base_;
  std::string cookie_;
};

// The Platform for the class server in use (home::current_server) and its
// site's cookies (agent::session_cookies). Blocks while the shell's main
// thread answers the cookie question: run it on the blocking pool. Error:
// the URL parser's message, "relative URL without a base" for a setting
// without a scheme.
Result<Platform> platform_for(const shell::App& app);

// The id as one path segment: every byte but letters, digits, "-", ".",
// "_" and "~" percent-encoded. Error for "", "." and "..", which no
// encoding keeps inside their segment: "the class server gave the unusable
// app id \"{id}\"".
Result<std::string> app_id_segment(std::string_view app_id);

}  // namespace orvane::deploy
