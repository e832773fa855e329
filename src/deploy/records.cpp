/*
 * Converts deployment records between JSON text and structs. The constexpr schemas describe each
 * record's fields; a reader hands its schema to read_strict, and only a value that passed reaches
 * gallery_from and app_from, which therefore extract without checks of their own. The to_json
 * overloads go the other way and nest like the structs: status holds an app, an app holds gallery
 * links.
 */
#include "deploy/records.h"

#include <array>

#include "deploy/strict_reader.h"

namespace orvane::deploy {

namespace {

// The two flags after the type are "required" and "nullable", in that order: itemUrl must be there
// as text, while classUrl may be missing or null.
constexpr std::array kGalleryFields = {
    Field{"itemUrl", FieldType::text, true, false},
    Field{"classUrl", FieldType::text, false, true},
    Field{"classTag", FieldType::text, false, true},
};
constexpr Schema kGallerySchema{"GalleryLinks", kGalleryFields};

// The gallery entry points at kGallerySchema, so the nested schema has to be defined first and
// live at namespace scope for its address to be a constant.
constexpr std::array kAppFields = {
    Field{"id", FieldType::text, true, false},
    Field{"title", FieldType::text, true, false},
    Field{"url", FieldType::text, true, false},
    Field{"base", FieldType::text, true, false},
    Field{"live", FieldType::boolean, true, false},
    Field{"disabled", FieldType::boolean, true, false},
    Field{"deployedAt", FieldType::text, false, true},
    Field{"commitSha", FieldType::text, false, true},
    Field{"gallery", FieldType::record, false, true, &kGallerySchema},
};
constexpr Schema kAppSchema{"AppInfo", kAppFields};

constexpr std::array kReplyFields = {
    Field{"app", FieldType::record, true, false, &kAppSchema},
};
constexpr Schema kReplySchema{"AppReply", kReplyFields};

// `isApp` is optional but not nullable: null there is a type error.
constexpr std::array kStatusFields = {
    Field{"app", FieldType::record, false, true, &kAppSchema},
    Field{"canDeploy", FieldType::boolean, true, false},
    Field{"isApp", FieldType::boolean, false, false},
};
constexpr Schema kStatusSchema{"DeployStatus", kStatusFields};

// Null becomes nullopt, but an empty string stays a present, empty value.
std::optional<std::string> optional_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The reader has checked every type; these only move the values over.
GalleryLinks gallery_from(const json& value) {
  // The const operator[] inserts nothing and needs the key to exist, so value must hold an entry
  // even for an optional field, with null for no value.
  return {value["itemUrl"].get<std::string>(), optional_text(value["classUrl"]), optional_text(value["classTag"])};
}

AppInfo app_from(const json& value) {
  AppInfo app;
  app.id = value["id"].get<std::string>();
  app.title = value["title"].get<std::string>();
  app.url = value["url"].get<std::string>();
  app.base = value["base"].get<std::string>();
  app.live = value["live"].get<bool>();
  app.disabled = value["disabled"].get<bool>();
  app.deployed_at = optional_text(value["deployedAt"]);
  app.commit_sha = optional_text(value["commitSha"]);
  // A null gallery leaves app.gallery unset; calling gallery_from on it would index into something
  // that is no object.
  if (value["gallery"].is_object()) app.gallery = gallery_from(value["gallery"]);
  return app;
}

ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

Result<AppInfo> read_app_info(std::string_view body) { return app_from(TRY(read_strict(body, kAppSchema))); }

Result<AppReply> read_app_reply(std::string_view body) {
  const json value = TRY(read_strict(body, kReplySchema));
  return AppReply{app_from(value["app"])};
}

Result<DeployStatus> read_deploy_status(std::string_view body) {
  const json value = TRY(read_strict(body, kStatusSchema));
  DeployStatus status;
  if (value["app"].is_object()) status.app = app_from(value["app"]);
  status.can_deploy = value["canDeploy"].get<bool>();
  // The type is tested first because get<bool>() throws on null; without a boolean the answer is
  // false.
  status.is_app = value["isApp"].is_boolean() && value["isApp"].get<bool>();
  return status;
}

ordered_json to_json(const GalleryLinks& links) {
  ordered_json out = ordered_json::object();
  out["itemUrl"] = links.item_url;
  out["classUrl"] = optional_json(links.class_url);
  out["classTag"] = optional_json(links.class_tag);
  return out;
}

ordered_json to_json(const AppInfo& app) {
  ordered_json out = ordered_json::object();
  out["id"] = app.id;
  out["title"] = app.title;
  out["url"] = app.url;
  out["base"] = app.base;
  out["live"] = app.live;
  out["disabled"] = app.disabled;
  out["deployedAt"] = optional_json(app.deployed_at);
  out["commitSha"] = optional_json(app.commit_sha);
  // Both branches must be ordered_json for the conditional to compile. An unset gallery is written
  // as null, so the key is still there.
  out["gallery"] = app.gallery ? to_json(*app.gallery) : ordered_json(nullptr);
  return out;
}

ordered_json to_json(const DeployStatus& status) {
  ordered_json out = ordered_json::object();
  out["app"] = status.app ? to_json(*status.app) : ordered_json(nullptr);
  out["canDeploy"] = status.can_deploy;
  out["isApp"] = status.is_app;
  return out;
}

}  // namespace orvane::deploy
