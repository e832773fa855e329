// Packing a build for the class server: the `public` tree and `server.js` of
// a dist folder as one gzip-compressed GNU tar archive, byte for byte the same
// for the same tree (see tar_writer.h for the fixed header values).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::deploy {

inline constexpr std::string_view kNoBuildOutput = "the build has no dist/public/index.html or dist/server.js";

// What one archive may hold: entries of every kind (folders, files, pipes),
// and bytes before compression, headers, long names and padding counted.
// Far beyond a built web app; the archive is held in memory, so a planted
// huge file or a flood of empty ones ends the packing rather than filling it.
struct PackBounds {
  std::uint64_t entries = 50'000;
  std::uint64_t bytes = std::uint64_t{512} << 20;
};

// The archive of `dist`: first `public/` and everything below it, depth
// first (a folder's entry before what it holds, the entries of one folder in
// the reverse of the order the file system lists them, no sorting), then
// `server.js`; nothing else of `dist`. Links inside `dist` are followed and
// stored as what they point to; FIFOs and devices are stored header-only.
// Requires dist/public/index.html and dist/server.js to be regular files
// (links followed), else fails with kNoBuildOutput and reads nothing more.
// Other errors: the operating system's text for a folder that cannot be
// listed or a file that cannot be opened or read; "{error} when getting
// metadata for {path}"; "{path}: socket can not be archived"; "{path} has
// unknown file type"; "{path}: link loop" for a link back to a folder that
// holds it; "{path} is the folder {first} again, reached through a link; a
// folder is packed only once" for any other folder met a second time (links
// that fan out to the same folders would otherwise multiply the archive);
// "{path} is a link to {target}, outside the build folder; a link that leaves
// it is not deployed" for a link (`dist` itself included) whose target lies
// outside `dist`, with the path from the folder holding `dist`
// ("dist/public/leak"); past a bound, "the build output has more than {N}
// files and folders (at {path}); it is not deployed" or "the build output is
// over {N} MiB ({path} with {size}); it is not deployed". Never answers a
// partial archive. Blocking.
// The walk goes by descriptor from the folder holding `dist` down: each
// entry is opened by its name in the folder that listed it (a link there
// followed only below `dist`), and its kind and bytes come from what was
// opened, so a name swapped while the pack runs never leads it outside.
Result<std::string> pack(const std::filesystem::path& dist, const PackBounds& bounds = {});

}  // namespace orvane::deploy
