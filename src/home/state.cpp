/*
 * Builds the JSON the page reads for the opened project and the refused link. The overloads taking
 * an optional add only the empty case and hand a present record to the plain ones.
 */
#include "home/state.h"

namespace orvane::home {

ordered_json to_json(const OpenedProject& project) {
  ordered_json out;
  out["id"] = project.id;
  out["name"] = project.name;
  out["server"] = project.server;
  if (project.activity) {
    ordered_json activity;
    activity["id"] = project.activity->id;
    activity["name"] = project.activity->name;
    out["activity"] = std::move(activity);
  } else {
    // The key is written even without an activity, so a reader finds null there, not a missing
    // key.
    out["activity"] = nullptr;
  }
  out["view"] = project.view;
  return out;
}

ordered_json to_json(const LinkRejected& rejected) {
  ordered_json out;
  out["error"] = rejected.error;
  out["notice"] = rejected.notice;
  return out;
}

ordered_json to_json(const std::optional<OpenedProject>& project) {
  return project ? to_json(*project) : ordered_json(nullptr);
}

ordered_json to_json(const std::optional<LinkRejected>& rejected) {
  return rejected ? to_json(*rejected) : ordered_json(nullptr);
}

}  // namespace orvane::home
