// The local AI relay offered to the students' apps: a keyed loopback HTTP
// server that forwards two model routes to the class server.
#pragma once

#include <optional>

#include "devserver/state.h"
#include "shell/shell.h"

namespace orvane::devserver {

// Starts the relay and gives its two variables, ORVANE_AI_URL
// ("http://127.0.0.1:{port}/v1") and ORVANE_AI_KEY, in this order; nothing
// when it cannot be set up (the caller tries again at its next start).
// Called under DevState's relay lock, only while no relay runs.
std::optional<EnvPairs> start_relay(const shell::App& app);

}  // namespace orvane::devserver
