/*
 * Reports update progress as a log line plus an event, and drives one check from offer to held
 * package. check() asks the updater for an offer, downloads it and stores it in UpdateState, from
 * which a later install takes it. Errors travel back as the returned Status, so the caller, such
 * as the loop in start(), sends the failed event.
 */
#include "update/check.h"

#include <fmt/format.h>

#include "runtime/activity_log.h"
#include "update/state.h"
#include "util/json.h"

namespace orvane::update {
namespace {

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

std::string log_line(std::string_view status, const std::optional<std::string>& version,
                     const std::optional<std::string>& message) {
  std::string line = fmt::format("update {} {} {}", status, version.value_or(""), message.value_or(""));
  // With status checking and no other values the text ends in two spaces; the last other character
  // is at index 14, so erasing from 15 leaves "update checking".
  auto end = line.find_last_not_of(" \t\r\n\v\f");
  line.erase(end == std::string::npos ? 0 : end + 1);
  return line;
}

void emit(const shell::App& app, std::string_view status, const std::optional<std::string>& version,
          const std::optional<std::string>& message, bool manual) {
  runtime::append_activity_log(log_line(status, version, message));
  ordered_json payload;
  payload["status"] = status;
  payload["version"] = optional_text(version);
  payload["message"] = optional_text(message);
  payload["manual"] = manual;
  (void)app.emit("update-state", payload);
}

Status check(const shell::App& app, std::string_view manifest_url, bool manual, const Config& config) {
  auto state = app.state<UpdateState>();
  if (!state) return fail("state UpdateState is not registered");
  if (auto version = state->held_version()) {
    emit(app, kReady, version, std::nullopt, manual);
    return {};
  }

  Updater updater = TRY(build_updater(config, manifest_url));
  std::optional<shell::UpdateRecord> offered = TRY(update::check(updater));
  if (!offered) {
    emit(app, kUpToDate, config.current_version, std::nullopt, manual);
    return {};
  }
  emit(app, kDownloading, offered->version, std::nullopt, manual);
  std::string bytes = TRY(download(updater, *offered));
  // Copied first because the next line moves from *offered, while the ready event still needs the
  // version.
  std::string version = offered->version;
  // Held before ready is sent, so an install requested on that event can find the package.
  state->hold(ReadyUpdate{std::move(*offered), std::move(bytes)});
  emit(app, kReady, version, std::nullopt, manual);
  return {};
}

void start(const shell::App& app, std::string manifest_url, Config config, LoopTimings timings,
           rt::CancelToken stop) {
  shell::App::Weak weak = app.weak();
  for (auto wait = timings.first;; wait = timings.period) {
    // The token is consulted only while waiting, so cancelling does not cut short a check already
    // running.
    if (!rt::sleep_for(wait, stop)) return;
    std::optional<shell::App> held = weak.lock();
    if (!held) return;
    if (Status checked = check(*held, manifest_url, false, config); !checked) {
      emit(*held, kFailed, std::nullopt, checked.error(), false);
    }
  }
}

}  // namespace orvane::update
