/*
 * Classifies the address from its bytes alone, checking the length before each read so that
 * neither the family nor the name comes from bytes that were not passed.
 */
#include "util/unix_address.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace orvane::unix_address {

Address parse(std::string_view bytes) {
  if (bytes.size() > kLongest) return {};
  sa_family_t family = AF_UNSPEC;
  if (bytes.size() < sizeof family) return {.kind = bytes.empty() ? Kind::other_family : Kind::invalid};
  // Copied out because the bytes need not be aligned for sa_family_t.
  std::memcpy(&family, bytes.data(), sizeof family);
  if (family != AF_UNIX) return {.kind = Kind::other_family};
  if (bytes.size() > sizeof(sockaddr_un)) return {};
  const std::string_view name = bytes.substr(offsetof(sockaddr_un, sun_path));
  if (name.empty()) return {.kind = Kind::unnamed};
  if (name.front() == '\0') return {.kind = Kind::abstract, .name = std::string(name.substr(1))};
  return {.kind = Kind::path, .name = std::string(name.substr(0, name.find('\0')))};
}

}  // namespace orvane::unix_address
