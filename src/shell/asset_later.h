// The embedded page's files are decoded where they cannot hold the event
// loop: a font or a library is megabytes of brotli. Shared by every platform
// layer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/platform.h"
#include "shell/records.h"

namespace orvane::shell {

// Looks `path` up with `asset` (the context's embedded files) on the
// blocking pool and hands what it found, or nothing, to `done` on the main
// thread (`platform`'s run_on_main), where the engine's request is finished.
// Never waits: the engine's request for a file calls it. `done` is called
// and dropped on the main thread only, so it may hold the engine's objects.
void asset_later(std::shared_ptr<Platform> platform,
                 std::function<std::optional<Asset>(std::string_view path)> asset, std::string path,
                 std::function<void(std::optional<Asset>)> done);

}  // namespace orvane::shell
