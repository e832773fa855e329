// Downloads of both web views: each goes ahead to the destination the
// platform proposes; the page hears of it through the event "download"
// {"state", "name"}, and the activity log gets a line at its start and end.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/view_records.h"
#include "util/log_sink.h"

namespace orvane::downloads {

// Requested destinations by the download's full URL text, from a download's
// request to its end (a second request of one URL replaces the first).
struct Destinations {
  std::mutex mutex;
  std::optional<std::map<std::string, std::filesystem::path>> by_url;  // made by the first request
};

// The one map of the process, shared by both views.
Destinations& destinations();

// "{scheme}://{host}" when the URL has a host (IPv6 in brackets), else
// "{scheme}:"; never user, password, port, path, query or fragment.
std::string scheme_and_host(std::string_view url);

// The last component of `path` when it is a name (trailing separators and
// "." components do not count), invalid UTF-8 replaced; "" for no path, a
// root, or a path ending in "..".
std::string file_name(const std::optional<std::filesystem::path>& path);

// Sends "download" {"state", "name"} to `main`; a failure to send is ignored.
void emit(const shell::App& app, std::string_view state, const std::optional<std::filesystem::path>& path);

// The download handler of a view. Logs "download {} → {}" / "download {} {}",
// sends the event, keeps the map; always answers true (the download goes on).
bool handle(const shell::App& app, const shell::Download& download, Destinations& map, const LogSink& log);

}  // namespace orvane::downloads
