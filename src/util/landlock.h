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
// none (too old, or Landlock not enabled). ORVANE_LANDLOCK_ABI, a number
// from 0 up, lowers it for tests: restrict_self then asks only that ABI's
// rights, and the kernel applies that ABI's rules (below 2, no rename or
// link across folders), as an older kernel would. Never fails.
int abi_version();

// The first ABI that lets a confined process move or link a file from one
// folder to another (LANDLOCK_ACCESS_FS_REFER). Under ABI 1 the kernel
// refuses every such move (EXDEV) to a confined process, whatever its rules:
// git's object writes, npm's installs and Python's venv all make them.
inline constexpr int kMovingAbi = 2;

// True when Landlock can confine work that moves files between folders:
// abi_version() >= kMovingAbi. Where it cannot, Landlock is not used at all.
bool confines_moves();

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
// abi_version() > 0; callers use it only where confines_moves(). Errors: "landlock: {step}: {strerror}", e.g.
// "landlock: create ruleset: Operation not supported".
Status restrict_self(const Rules& rules);

}  // namespace orvane::landlock
