#include "agent/session_cookies.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>


namespace orvane::agent {
namespace {

// The one answer of the cookie store, shared with its callback, which may
// come after the caller stopped waiting.
struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<std::string> header;
};

std::string header_of(const std::vector<shell::Cookie>& cookies) {
  std::string header;
  for (const shell::Cookie& cookie : cookies) {
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

}  // namespace

std::string session_cookies(const shell::App& app, const url::Url& address, std::chrono::milliseconds wait_limit) {
  if (app.on_main_thread()) return {};
  if (!app.has_view("web")) return {};
  auto pending = std::make_shared<Pending>();
  app.cookies("web", address.serialize(), [pending](Result<std::vector<shell::Cookie>> cookies) {
    std::lock_guard lock(pending->mutex);
    pending->header = cookies ? header_of(*cookies) : std::string();
    pending->answered.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_for(lock, wait_limit, [&] { return pending->header.has_value(); })) return {};
  return *pending->header;
}

}  // namespace orvane::agent
