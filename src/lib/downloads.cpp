/*
 * Follows a download from request to end by its full URL: the request stores the proposed
 * destination in a shared map, and the end takes it out again to name the file for the page. The
 * log gets the URL only as scheme and host, while the page gets a state and a bare file name. The
 * map's mutex is never held while logging or sending an event.
 */
#include "lib/downloads.h"

#include <fmt/format.h>

#include "util/url.h"
#include "util/utf8.h"

namespace orvane::downloads {

Destinations& destinations() {
  static Destinations map;
  return map;
}

std::string scheme_and_host(std::string_view url) {
  if (auto parsed = url::parse(url)) return parsed->scheme_and_host();
  std::size_t colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(url.substr(0, colon + 1));
}

std::string file_name(const std::optional<std::filesystem::path>& path) {
  if (!path) return "";
  std::string text = path->string();
  // Trailing separators and "." components do not count.
  for (;;) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "." || text.ends_with("/.")) {
      // Dropping the dot leaves its separator for the next round: "/a/b/./" becomes "/a/b/.", then
      // "/a/b/", then "/a/b", which gives "b".
      text.pop_back();
      continue;
    }
    break;
  }
  std::size_t cut = text.rfind('/');
  std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
  if (last.empty() || last == "..") return "";
  return utf8::decode_lossy(last);
}

void emit(const shell::App& app, std::string_view state, const std::optional<std::filesystem::path>& path) {
  ordered_json payload = {{"state", state}, {"name", file_name(path)}};
  (void)app.emit("download", payload);
}

bool handle(const shell::App& app, const shell::Download& download, Destinations& map, const LogSink& log) {
  if (download.kind == shell::Download::Kind::requested) {
    if (log) log(fmt::format("download {} → {}", scheme_and_host(download.url), download.destination));
    emit(app, "started", std::filesystem::path(download.destination));
    std::lock_guard lock(map.mutex);
    if (!map.by_url) map.by_url.emplace();
    (*map.by_url)[download.url] = download.destination;
    return true;
  }
  std::optional<std::filesystem::path> requested;
  {
    std::lock_guard lock(map.mutex);
    if (map.by_url) {
      if (auto entry = map.by_url->find(download.url); entry != map.by_url->end()) {
        requested = entry->second;
        map.by_url->erase(entry);
      }
    }
  }
  std::optional<std::filesystem::path> path;
  // The path reported at the end wins over the requested one; with neither, the page is sent an
  // empty name.
  if (download.final_path)
    path = *download.final_path;
  else
    path = requested;
  std::string_view state = download.success ? "done" : "failed";
  if (log) log(fmt::format("download {} {}", state, scheme_and_host(download.url)));
  emit(app, state, path);
  return true;
}

}  // namespace orvane::downloads
