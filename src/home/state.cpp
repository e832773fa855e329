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

std::optional<std::string> HomeState::chosen_server() {
  MutexLock lock(server_mutex_);
  return server_;
}

void HomeState::set_server(std::string origin) {
  MutexLock lock(server_mutex_);
  server_ = std::move(origin);
}

std::optional<OpenedProject> HomeState::opened_project() {
  MutexLock lock(opened_mutex_);
  return opened_;
}

void HomeState::set_opened(std::optional<OpenedProject> project) {
  MutexLock lock(opened_mutex_);
  opened_ = std::move(project);
}

std::optional<LinkRejected> HomeState::rejection() {
  MutexLock lock(rejected_mutex_);
  return rejected_;
}

void HomeState::set_rejected(std::optional<LinkRejected> rejection) {
  MutexLock lock(rejected_mutex_);
  rejected_ = std::move(rejection);
}

}  // namespace orvane::home
