#include "shell/asset_later.h"

#include <exception>

#include "util/rt.h"

namespace orvane::shell {

void asset_later(std::shared_ptr<Platform> platform,
                 std::function<std::optional<Asset>(std::string_view path)> asset, std::string path,
                 std::function<void(std::optional<Asset>)> done) {
  rt::spawn_blocking([platform = std::move(platform), asset = std::move(asset), path = std::move(path),
                      done = std::move(done)]() mutable {
    std::optional<Asset> found;
    // Even a failed look-up hands `done` back: it may hold the engine's
    // request, which only the main thread may finish or let go.
    try {
      if (asset) found = asset(path);
    } catch (...) {
      rt::detail::report_exception("embedded file " + path, std::current_exception());
    }
    platform->run_on_main([found = std::move(found), done = std::move(done)]() mutable { done(std::move(found)); });
  });
}

}  // namespace orvane::shell
