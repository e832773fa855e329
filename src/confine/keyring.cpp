#include "confine/keyring.h"

#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane::confine {

Status join_own_session_keyring() {
  // A null name asks for an anonymous keyring, never one another process
  // could join by its name.
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0) return {};
  const int error = errno;
  if (::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0) < 0) return {};
  return fail(std::string("join a session keyring of its own: ") + std::strerror(error));
}

}  // namespace orvane::confine
