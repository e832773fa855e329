/*
 * Keeps the development servers by folder and turns the state of each into snapshots and JSON. A
 * caller takes a shared server from the map under the map's lock, then works on it under the
 * server's own lock. Stopping goes through the generation number: stop() raises it, and the run's
 * threads, which compare theirs with it, find that they no longer count. The relay's variables sit
 * behind a separate lock.
 */
#include "devserver/state.h"

#include <algorithm>
#include <system_error>

#include "util/process.h"
#include "runtime/own_folder.h"

namespace orvane::devserver {

std::vector<std::string> folder_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    // "/w//a/" is walked as "/", "w", "a" and an empty last part, which leaves three parts. ".."
    // is kept, so "/w/b/../a" and "/w/a" count as different folders.
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

std::string_view status_name(DevStatus status) {
  switch (status) {
    case DevStatus::installing: return "installing";
    case DevStatus::starting: return "starting";
    case DevStatus::running: return "running";
    case DevStatus::stopped: return "stopped";
    case DevStatus::failed: return "failed";
  }
  return "failed";
}

std::string_view display_name(DevStatus status) {
  switch (status) {
    case DevStatus::installing: return "Installing";
    case DevStatus::starting: return "Starting";
    case DevStatus::running: return "Running";
    case DevStatus::stopped: return "Stopped";
    case DevStatus::failed: return "Failed";
  }
  return "Failed";
}

ordered_json to_json(const DevInfo& info) {
  ordered_json out;
  out["status"] = status_name(info.status);
  out["url"] = info.url ? ordered_json(*info.url) : ordered_json(nullptr);
  out["message"] = info.message ? ordered_json(*info.message) : ordered_json(nullptr);
  out["log"] = info.log;
  return out;
}

void DevApp::stop() {
  std::optional<process::Leader> running;
  {
    MutexLock lock(mutex);
    // Raised in the same locked step that takes the leader: a run that has started a child but not
    // yet recorded it sees the new number and ends that child itself.
    ++inner.generation;
    running = std::exchange(inner.leader, std::nullopt);
    inner.status = DevStatus::stopped;
    inner.url.reset();
    inner.message = "stopped";
  }
  // Outside the lock: the end waits for the command's watch or sandbox.
  if (running) process::end(*running);
  // A discovery pass may still write this file afterwards; its state update then fails on the
  // generation and it removes the file itself.
  runtime::remove_own_file(dir, "dev-url");
  if (notify) notify();
}

DevInfo DevApp::info() const {
  MutexLock lock(mutex);
  // With 200 lines the copy starts at index 160; with 12 it takes all 12, so the iterator
  // arithmetic stays inside the deque.
  std::size_t kept = std::min<std::size_t>(40, inner.log.size());
  return DevInfo{
      .status = inner.status,
      .url = inner.url,
      .message = inner.message,
      .log = std::vector<std::string>(inner.log.end() - static_cast<std::ptrdiff_t>(kept), inner.log.end()),
  };
}

bool DevApp::current(std::uint64_t generation) const {
  MutexLock lock(mutex);
  return inner.generation == generation;
}

bool FolderLess::operator()(const std::filesystem::path& left, const std::filesystem::path& right) const {
  return folder_components(left) < folder_components(right);
}

std::shared_ptr<DevApp> DevState::find(const std::filesystem::path& folder) {
  MutexLock lock(mutex_);
  auto found = apps_.find(folder);
  return found == apps_.end() ? nullptr : found->second;
}

std::shared_ptr<DevApp> DevState::find_or_make(const std::filesystem::path& folder,
                                               const std::function<std::shared_ptr<DevApp>()>& make) {
  MutexLock lock(mutex_);
  auto found = apps_.find(folder);
  if (found != apps_.end()) return found->second;
  std::shared_ptr<DevApp> made = make();
  apps_.emplace(folder, made);
  return made;
}

std::vector<std::shared_ptr<DevApp>> DevState::servers() {
  MutexLock lock(mutex_);
  std::vector<std::shared_ptr<DevApp>> all;
  all.reserve(apps_.size());
  for (const auto& [folder, server] : apps_) all.push_back(server);
  return all;
}

std::size_t DevState::server_count() {
  MutexLock lock(mutex_);
  return apps_.size();
}

EnvPairs DevState::relay_pairs(const std::function<std::optional<EnvPairs>()>& start) {
  MutexLock lock(relay_mutex_);
  // An empty list from start counts as a running relay and is kept; only nullopt leads to another
  // call.
  if (!relay_) relay_ = start();
  return relay_.value_or(EnvPairs{});
}

std::optional<EnvPairs> DevState::running_relay() {
  MutexLock lock(relay_mutex_);
  return relay_;
}

std::optional<DevInfo> info_of(DevState& state, const std::filesystem::path& folder) {
  const std::shared_ptr<DevApp> server = state.find(folder);
  if (!server) return std::nullopt;
  return server->info();
}

}  // namespace orvane::devserver
