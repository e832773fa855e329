// The address a process hands connect(), bind() or a send, as the bytes it
// named (sockaddr and its length), told apart the way the kernel tells a
// unix socket's address apart. Read from a student command's memory by its
// watch (confine/sockets.h), so it is outside input: any bytes, any length.
#pragma once

#include <string>
#include <string_view>

namespace orvane::unix_address {

enum class Kind {
  other_family,  // not AF_UNIX (an IP address, AF_UNSPEC)
  unnamed,       // AF_UNIX with no name: bind's request for an automatic name
  path,          // a socket file's path
  abstract,      // a name of the abstract namespace
  invalid,       // a length the kernel refuses for a unix address (EINVAL)
};

struct Address {
  Kind kind = Kind::invalid;
  // A path up to its first NUL; an abstract name without its leading NUL
  // (every byte, NULs included, as the kernel compares them).
  std::string name{};
};

// The longest address the kernel copies from a process (sockaddr_storage).
inline constexpr std::size_t kLongest = 128;

// What `bytes` (the address as passed, its length the length passed)
// names. Never fails; longer than kLongest is `invalid`.
Address parse(std::string_view bytes);

}  // namespace orvane::unix_address
