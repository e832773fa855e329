// The kernel's key retention service as orvane-confine needs it: a command
// must neither read the keys of the session it was started from (a login's
// or a desktop's session keyring) nor leave keys of its own there. Neither
// bwrap's namespaces nor Landlock govern keys.
#pragma once

#include "util/result.h"

namespace orvane::confine {

// Moves the calling process into a new anonymous session keyring, empty,
// that every process it starts afterwards inherits. Where this process can
// reach no session keyring at all (a kernel without keys, a system-call
// filter that refuses them) there is nothing to leave and it succeeds.
// Error: "join a session keyring of its own: {strerror}".
Status join_own_session_keyring();

}  // namespace orvane::confine
