// The class server's deployment records: an app (AppInfo with its gallery
// links), the reply of prepare and upload (AppReply) and the app's status
// (DeployStatus). Read strictly (strict_reader.h); written for the page as
// compact JSON with every key present, in the order declared here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane::deploy {

struct GalleryLinks {
  std::string item_url;                  // itemUrl: the app's gallery page
  std::optional<std::string> class_url;  // classUrl: the class's gallery page
  std::optional<std::string> class_tag;  // classTag: never changed
};

struct AppInfo {
  std::string id;
  std::string title;
  std::string url;   // made absolute on the class server
  std::string base;  // the path prefix the app is served under; ORVANE_BASE of the build
  bool live = false;
  bool disabled = false;
  std::optional<std::string> deployed_at;  // deployedAt
  std::optional<std::string> commit_sha;   // commitSha
  std::optional<GalleryLinks> gallery;
};

struct AppReply {
  AppInfo app;
};

struct DeployStatus {
  std::optional<AppInfo> app;
  bool can_deploy = false;  // canDeploy
  bool is_app = false;      // isApp: replaced by the folder's own check
};

// Readers of a reply body. Errors: the strict reader's texts, naming
// "struct AppInfo", "struct AppReply", "struct GalleryLinks" or
// "struct DeployStatus" in type errors.
Result<AppInfo> read_app_info(std::string_view body);
Result<AppReply> read_app_reply(std::string_view body);
Result<DeployStatus> read_deploy_status(std::string_view body);

ordered_json to_json(const GalleryLinks& links);
ordered_json to_json(const AppInfo& app);
ordered_json to_json(const DeployStatus& status);

}  // namespace orvane::deploy
