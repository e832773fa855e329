// What the preview card shows for an activity folder: the folder's managed
// development server, a static site found in the folder (served by the
// folder's preview server), and the terminal line that starts a development
// server by hand.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "devserver/state.h"
#include "preview/state.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::preview {

// What `find` found in a folder. Paths are built from the folder as given.
struct Found {
  std::optional<std::filesystem::path> root;  // the folder to serve statically
  std::optional<std::filesystem::path> dev;   // a folder whose package.json has a development script
};

// Searches `folder`, then its direct subfolders (real folders only, never
// links, nor hidden, "venv", "dist", "build", "__pycache__", "node_modules"),
// newest first, ties by name: the first with a development script gives `dev`
// and its built `dist` or `build` as `root`; else the first with an
// `index.html`, or a `public/index.html`, gives `root`. A root that does not
// resolve inside `folder` (a link out of it) counts as absent, and so does
// what cannot be read. Never fails.
Found find(const std::filesystem::path& folder);

// The terminal line that starts the folder's development server:
//   cd '{folder}' && [npm install && ]npm run {dev|start}
// The folder is quoted for /bin/sh (a "'" becomes '\''); the install step is
// left out when `node_modules` is a folder. Never fails.
std::string dev_command(const std::filesystem::path& folder);

// `path` with `folder` taken off its front (compared by components) as text
// for the page: invalid UTF-8 replaced, "\" written "/"; the folder itself,
// or a path outside it, is "".
std::string shown_relative(const std::filesystem::path& path, const std::filesystem::path& folder);

// The preview_target command for activity folder `dir`: answers
// {"url","root","dev","managed"}. Starts the folder's preview server the
// first time a static root is found and re-points it on later calls. Errors:
// "작업 폴더가 아니에요" (outside the workspace), "preview server: {cause}",
// "preview search: {cause}". Blocks: call it from a task.
Result<ordered_json> preview_target(PreviewState& previews, devserver::DevState& dev_servers,
                                    const std::string& dir);

}  // namespace orvane::preview
