#include "confine/mark.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane::confine {

Status mark_as_command() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(std::string("mark the command: ") + std::strerror(errno));
  sock_filter allow_all[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  const sock_fprog program{.len = 1, .filter = allow_all};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0) return {};
  // EINVAL: a kernel without filters.
  if (errno == EINVAL) return {};
  return fail(std::string("mark the command: ") + std::strerror(errno));
}

}  // namespace orvane::confine
