// The kernel's Landlock: an unprivileged confinement of file-system access
// that a process puts on itself and that every process it starts afterwards
// inherits, across exec, with no way back. Used by the confining exec helper
// (orvane-confine) before it runs a student command; network access is never
// restricted here.
#pragma once

#include <filesystem>
#include <vector>

#include "util/result.h"

namespace orvane::landlock {

// The Landlock ABI version the running kernel offers, or 0 when it offers
// none (too old, or Landlock not enabled). Never fails.
int abi_version();

// What a confined process may reach. Everything beneath a `read` path may be
// read, listed and run; beneath a `write` path also created, written,
// truncated, renamed and removed. A path naming a file grants only the file
// rights. Paths that do not exist are skipped. Anything else on the
// file system is refused with EACCES (EXDEV for a link or rename that would
// carry a file out of the rights it had).
struct Rules {
  std::vector<std::filesystem::path> read{};
  std::vector<std::filesystem::path> write{};
};

// Confines the calling thread, and every process it starts from then on, to
// `rules`, with the rights this kernel's ABI can express (best effort: a
// right an older kernel does not know stays unrestricted). From ABI 6 on the
// confined processes are also scoped: they can neither signal a process
// outside the confinement nor connect to an abstract unix socket made outside
// it (a display's or a session bus's). Call it where only
// one thread runs (Landlock restricts the calling thread). Requires
// abi_version() > 0. Errors: "landlock: {step}: {strerror}", e.g.
// "landlock: create ruleset: Operation not supported".
Status restrict_self(const Rules& rules);

}  // namespace orvane::landlock
