/*
 * Runs the preview server on the app found in the workspace and judges what it serves. No app, no
 * server or no page ends the check early with its own message. After that the remaining tests all
 * run and their results go into one detail, so a report shows each of them even when the first has
 * failed.
 */
#include "selftest/preview_check.h"

#include <fmt/format.h>

#include "preview/probe.h"
#include "preview/server.h"
#include "preview/target.h"
#include "runtime/paths.h"
#include "selftest/http_get.h"

namespace orvane::selftest {

namespace {

// The preview fetch: loopback only, 5 s for each read.
Result<std::string> fetch(std::uint16_t port, std::string_view path) {
  // Connects by address but names "localhost:{port}" as the host, as a browser opening that URL
  // would.
  return get_raw("127.0.0.1", port, path, fmt::format("localhost:{}", port), std::chrono::seconds(5),
                            std::chrono::seconds(5));
}

// Compares the start of the status line, so a redirect or an HTTP/1.0 answer does not count.
bool is_ok(std::string_view response) { return response.starts_with("HTTP/1.1 200"); }

}  // namespace

// Finds the first src or href, in double quotes, that points below /assets/:
// `src="/assets/index.js"` gives "/assets/index.js". The result is a view into `response`, which
// must outlive it; it is empty when nothing matches.
std::string_view asset_path(std::string_view response) {
  constexpr std::string_view kAssets = "/assets/";
  for (std::size_t at = 0; at < response.size(); ++at) {
    std::string_view rest = response.substr(at);
    if (rest.starts_with("src")) {
      rest.remove_prefix(3);
    } else if (rest.starts_with("href")) {
      rest.remove_prefix(4);
    } else {
      continue;
    }
    // `rest` is a fresh view on each round, so a failed match loses nothing: the search resumes
    // one character further on.
    if (!rest.starts_with("=\"")) continue;
    rest.remove_prefix(2);
    if (!rest.starts_with(kAssets)) continue;
    const std::size_t close = rest.find('"', kAssets.size());
    // Skips a value whose quote is not closed and a bare "/assets/" that names no file.
    if (close == std::string_view::npos || close == kAssets.size()) continue;
    return rest.substr(0, close);
  }
  return {};
}

Verdict preview_check(const std::filesystem::path& workspace) {
  const preview::Found found = preview::find(workspace);
  // Both are needed: `root` is what gets served, `dev` is named in the detail.
  if (!found.root || !found.dev)
    return Verdict{.passed = false, .detail = fmt::format("no app found in {}", runtime::display(workspace))};
  auto server = preview::start(*found.root);
  if (!server) return Verdict{.passed = false, .detail = fmt::format("start server: {}", server.error())};
  auto page = fetch(server->port, "/");
  if (!page) return Verdict{.passed = false, .detail = fmt::format("GET /: {}", page.error())};

  // Points into `page`, which must stay unchanged until the detail is formatted.
  const std::string_view asset = asset_path(*page);
  // Stays false when the page names no asset, so such a page fails the check.
  bool asset_served = false;
  if (!asset.empty()) {
    auto response = fetch(server->port, asset);
    asset_served = response && is_ok(*response);
  }
  const bool injected = page->find("data-orvane-preview") != std::string::npos;
  const bool answers = preview::probe(fmt::format("http://localhost:{}/", server->port));

  // Without a newline, find gives npos and the whole response is taken as the status line.
  std::string_view status_line = std::string_view(*page).substr(0, page->find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  // The four conditions must hold together; the detail names the status, script and asset
  // separately, but not the probe's answer.
  return Verdict{
      .passed = is_ok(*page) && injected && asset_served && answers,
      .detail = fmt::format("app {} (npm run dev: {}), serving {} at http://127.0.0.1:{}/\n"
                            "GET / \u2192 {} \u00b7 live script {} \u00b7 {} \u2192 {}",
                            runtime::display(*found.dev), preview::dev_command(*found.dev), runtime::display(*found.root),
                            server->port, page->empty() ? std::string_view("(nothing)") : status_line,
                            injected ? "injected" : "MISSING", asset.empty() ? std::string_view("(no asset)") : asset,
                            asset_served ? "200" : "FAILED"),
  };
}

}  // namespace orvane::selftest
