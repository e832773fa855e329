/*
 * Turns a page's request for a new window into a blocking-pool task that hands the reserialized
 * URL to the system opener, so the caller returns without learning the outcome.
 */
#include "lib/new_window.h"

#include <fmt/format.h>

#include "lib/downloads.h"
#include "util/rt.h"
#include "util/url.h"

namespace orvane::run {

void on_new_window(const shell::App& app, const std::string& url,
                   const std::function<void(std::string_view)>& log) {
  auto parsed = url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  // The system opener starts a program: not on the window's thread.
  rt::spawn_blocking([app, target = parsed->serialize(), site = parsed->scheme_and_host(), log] {
    auto opened = app.open_with_system(target);
    // Calling an empty std::function would throw, so without a log the outcome is dropped.
    if (!log) return;
    if (opened)
      log(fmt::format("external {}", site));
    else
      log(fmt::format("rejected new window: {}", opened.error()));
  });
}

}  // namespace orvane::run
