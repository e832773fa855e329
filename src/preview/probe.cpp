#include "preview/probe.h"

#include <chrono>
#include <string>

#include "util/rt.h"
#include "util/socket.h"
#include "util/url.h"

namespace orvane::preview {

namespace {

constexpr std::chrono::milliseconds kAttemptLimit{300};

}  // namespace

bool probe(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || !parsed->host) return false;
  const auto port = parsed->effective_port();
  if (!port) return false;
  std::string_view host = *parsed->host;
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  // Only this computer: a page's text must never make us connect elsewhere.
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") return false;
  return socket::connect_tcp_each(std::string(host), *port, kAttemptLimit).has_value();
}

Result<ordered_json> preview_probe(const std::string& url) {
  auto task = rt::spawn_blocking([url] { return probe(url); });
  try {
    return ordered_json(task.get());
  } catch (...) {
    return ordered_json(false);
  }
}

}  // namespace orvane::preview
