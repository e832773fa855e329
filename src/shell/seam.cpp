#include "shell/seam.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orvane::shell {

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return "";
  return text::ascii_lower(url.substr(0, colon));
}

std::string window_page_url(const WindowEntry& entry) {
  std::string_view page = entry.url;
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kUiOrigin, page);
}

std::unexpected<std::string> view_not_found(std::string_view label) { return fail(fmt::format("webview `{}` not found", label)); }

std::unexpected<std::string> window_not_found(std::string_view label) { return fail(fmt::format("window `{}` not found", label)); }

std::unexpected<std::string> label_taken(std::string_view label) {
  return fail(fmt::format("a webview with label `{}` already exists", label));
}

std::unexpected<std::string> command_not_found(std::string_view name) { return fail(fmt::format("command {} not found", name)); }

std::unexpected<std::string> app_exiting() { return fail("the application is exiting"); }

Status check_child_url(std::string_view url) {
  if (scheme_of(url) == kUiScheme)
    return fail(fmt::format("{} pages are shown only in the window's own view", kUiScheme));
  return {};
}

Status check_navigate(bool window_view, std::string_view url) {
  if (window_view) return {};
  return check_child_url(url);
}

Status check_set_bounds(bool window_view, std::string_view label) {
  if (window_view) return fail(fmt::format("webview `{}` fills its window", label));
  return {};
}

bool navigation_allowed(bool window_view, std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (!window_view) return scheme != kUiScheme;
  return scheme == kUiScheme || scheme == "http" || scheme == "https" || scheme == "about" || scheme == "blob" ||
         scheme == "data";
}

}  // namespace orvane::shell
