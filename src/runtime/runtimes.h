// The shipped runtimes (Python, Node.js with npm, uv): found beside the
// program as runtimes.tar.gz + runtimes.json and unpacked once into
// {data folder}/runtimes/{id}, whose ".complete" marker says it is whole.
// Blocking file work: callers run it on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/manifest.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::runtime {

struct Installed {
  std::filesystem::path root;  // the runtime root
  Manifest manifest;
  double unpack_seconds = 0;  // 0 when the runtime was there already
};

// {data folder}/runtimes.
std::filesystem::path runtimes_dir();

// The folders searched for the archive, in order: $ORVANE_RESOURCES_DIR (set
// and valid UTF-8, as it stands); {resource_folder}/resources; beside the
// running program: {program folder}/resources (the build folder's resources
// when run from the build tree) and {program folder}/../share/orvane/resources
// (an installed program).
std::vector<std::filesystem::path> resource_candidates(const std::optional<std::filesystem::path>& resource_folder);

// ensure_runtimes_from(resource_candidates(resource_folder)).
Result<Installed> ensure_runtimes(const std::optional<std::filesystem::path>& resource_folder);

// The body of the command runtime_prepare: prepare_runtimes (info.h) on the
// blocking pool, answered as RuntimeInfo for the workspace. The shell has no
// resource folder lookup, so the archive is searched by the environment and
// beside the program. Errors: prepare_runtimes's, or "runtime_prepare: {…}"
// for an exception.
Result<ordered_json> runtime_prepare();

// Makes sure the runtime of the first candidate holding both runtimes.tar.gz
// and runtimes.json (regular files, links followed) is unpacked, and answers
// it. Once installed, a call costs one file-system query. First unpacks in
// one process are serialised by one lock, held from the marker check to the
// clean-up, so a second caller finds the marker. Errors:
// "bundled runtimes not found (run `pnpm fetch-runtimes`)", "read manifest:
// …", "parse manifest: …", "create {folder}: …", "open archive: …",
// "unpack runtimes: …", "mark complete: …", "install runtimes: …".
Result<Installed> ensure_runtimes_from(const std::vector<std::filesystem::path>& candidates);

}  // namespace orvane::runtime
