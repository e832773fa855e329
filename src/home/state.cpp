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

namespace {

template <typename T>
std::optional<T> read(std::mutex& mutex, const std::optional<T>& slot) {
  std::lock_guard lock(mutex);
  return slot;
}

template <typename T>
void store(std::mutex& mutex, std::optional<T>& slot, std::optional<T> value) {
  std::lock_guard lock(mutex);
  slot = std::move(value);
}

}  // namespace

std::optional<std::string> HomeState::chosen_server() { return read(server_mutex, server); }

void HomeState::set_server(std::string origin) { store(server_mutex, server, std::optional(std::move(origin))); }

std::optional<OpenedProject> HomeState::opened_project() { return read(opened_mutex, opened); }

void HomeState::set_opened(std::optional<OpenedProject> project) { store(opened_mutex, opened, std::move(project)); }

std::optional<LinkRejected> HomeState::rejection() { return read(rejected_mutex, rejected); }

void HomeState::set_rejected(std::optional<LinkRejected> rejection) {
  store(rejected_mutex, rejected, std::move(rejection));
}

}  // namespace orvane::home
