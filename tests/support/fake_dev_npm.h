// The npm that the development-server tests run in place of the real one:
// `npm install …` runs the project's ./fixture-install.sh (or, without one,
// makes node_modules/.package-lock.json), `npm run dev` its ./fixture-dev.sh,
// so a test says in a script what the server does.
#pragma once

#include <filesystem>

#include "support/files.h"

namespace orvane::test_support {

inline constexpr const char* kFakeDevNpm = R"(#!/bin/sh
case "$1" in
  install)
    if [ -f ./fixture-install.sh ]; then exec /bin/sh ./fixture-install.sh; fi
    mkdir -p node_modules && : > node_modules/.package-lock.json && echo "added 1 package"
    ;;
  run) exec /bin/sh ./fixture-dev.sh ;;
  *) echo "npm fixture: $*" >&2; exit 99 ;;
esac
)";

// Writes the fake npm as `runtime_root`/node/bin/npm, executable.
inline void write_fake_dev_npm(const std::filesystem::path& runtime_root) {
  namespace fs = std::filesystem;
  const fs::path npm = runtime_root / "node" / "bin" / "npm";
  write_text(npm, kFakeDevNpm);
  fs::permissions(npm, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
}

}  // namespace orvane::test_support
