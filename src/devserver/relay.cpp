#include "devserver/relay.h"

namespace orvane::devserver {

// No relay in this build yet: the development servers run without the two
// variables, and every later start asks again.
std::optional<EnvPairs> start_relay(const shell::App&) { return std::nullopt; }

}  // namespace orvane::devserver
