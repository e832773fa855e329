#include "confine/mark.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::confine {
namespace {

// Flags of later kernels, for headers older than the running kernel.
constexpr unsigned kSpecAllow = 1U << 2;    // SECCOMP_FILTER_FLAG_SPEC_ALLOW, 4.17
constexpr unsigned kNewListener = 1U << 3;  // SECCOMP_FILTER_FLAG_NEW_LISTENER, 5.0
// The notified call waits only killably once the watch has read it (5.19):
// a signal then cannot restart a connect the watch has already made.
constexpr unsigned kWaitKillableRecv = 1U << 5;
constexpr unsigned kUserNotif = 0x7fc00000U;  // SECCOMP_RET_USER_NOTIF

#if defined(__x86_64__)
constexpr unsigned kNativeArch = AUDIT_ARCH_X86_64;
// x32's calls share the native arch with this bit set in their number.
constexpr unsigned kX32Bit = 0x40000000U;
#elif defined(__aarch64__)
constexpr unsigned kNativeArch = AUDIT_ARCH_AARCH64;
#endif

constexpr std::uint32_t kArgLow(int arg) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + arg * sizeof(std::uint64_t));
}

sock_filter statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
  return BPF_JUMP(code, k, yes, no);
}

// The mediating program: connect(), bind(), sendmsg() and sendmmsg() go to
// the watch, sendto() only with an address (a connected socket's sends cost
// nothing), io_uring is refused as absent (its requests would pass the
// filter by), and everything else is allowed. A call of another arch (32-bit
// code on a 64-bit kernel) that could reach a socket is refused: the watch
// reads only the native layout.
std::vector<sock_filter> mediating_program() {
  constexpr std::uint16_t kLoad = BPF_LD | BPF_W | BPF_ABS;
  constexpr std::uint16_t kEqual = BPF_JMP | BPF_JEQ | BPF_K;
  constexpr std::uint16_t kReturn = BPF_RET | BPF_K;
  std::vector<sock_filter> program;
  program.push_back(statement(kLoad, offsetof(seccomp_data, arch)));
  program.push_back(jump(kEqual, kNativeArch, 1, 0));
  program.push_back(statement(kReturn, SECCOMP_RET_ERRNO | EACCES));  // replaced below: foreign arch
  const std::size_t foreign = program.size() - 1;
  program.push_back(statement(kLoad, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
  program.push_back(statement(kReturn, SECCOMP_RET_ERRNO | EACCES));
#endif
  for (const long mediated : {SYS_connect, SYS_bind, SYS_sendmsg, SYS_sendmmsg}) {
    program.push_back(jump(kEqual, static_cast<std::uint32_t>(mediated), 0, 1));
    program.push_back(statement(kReturn, kUserNotif));
  }
  program.push_back(jump(kEqual, static_cast<std::uint32_t>(SYS_io_uring_setup), 0, 1));
  program.push_back(statement(kReturn, SECCOMP_RET_ERRNO | ENOSYS));
  program.push_back(jump(kEqual, static_cast<std::uint32_t>(SYS_sendto), 1, 0));
  program.push_back(statement(kReturn, SECCOMP_RET_ALLOW));
  // sendto: its address (the fifth argument) null, both halves, goes on.
  program.push_back(statement(kLoad, kArgLow(4)));
  program.push_back(jump(kEqual, 0, 0, 2));
  program.push_back(statement(kLoad, kArgLow(4) + 4));
  program.push_back(jump(kEqual, 0, 1, 0));
  program.push_back(statement(kReturn, kUserNotif));
  program.push_back(statement(kReturn, SECCOMP_RET_ALLOW));
  // A foreign arch: nothing of it reaches the watch. Its calls are allowed
  // but for its way to sockets (i386's socketcall and direct calls), refused.
  std::vector<sock_filter> other;
  other.push_back(statement(kLoad, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // i386: socketcall, bind, connect, sendto, sendmsg, sendmmsg, io_uring_setup.
  for (const std::uint32_t call : {102U, 361U, 362U, 369U, 370U, 345U, 425U}) {
    other.push_back(jump(kEqual, call, 0, 1));
    other.push_back(statement(kReturn, SECCOMP_RET_ERRNO | EACCES));
  }
  other.push_back(statement(kReturn, SECCOMP_RET_ALLOW));
#else
  other.push_back(statement(kReturn, SECCOMP_RET_ERRNO | EACCES));
#endif
  // The foreign arch's jump: from `foreign` to the end of the program.
  program[foreign] = jump(BPF_JMP | BPF_JA, static_cast<std::uint32_t>(program.size() - foreign - 1), 0, 0);
  program.insert(program.end(), other.begin(), other.end());
  return program;
}

long install(unsigned flags, const sock_fprog& program) {
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
}

Result<Fd> failed() { return fail(std::string("mark the command: ") + std::strerror(errno)); }

}  // namespace

bool can_mediate_sockets() {
#if defined(__x86_64__) || defined(__aarch64__)
  // pidfd_getfd of our own standard input: the newest of the three.
  Fd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  if (!self) return false;
  Fd taken(static_cast<int>(::syscall(SYS_pidfd_getfd, self.get(), 0, 0)));
  if (!taken && errno == ENOSYS) return false;
  seccomp_notif_sizes sizes{};
  return ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) == 0;
#else
  return false;
#endif
}

Result<Fd> mark_as_command(const MarkOptions& options) {
  if (options.no_new_privileges && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed();
  sock_filter allow_all[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  std::vector<sock_filter> mediating;
#if defined(__x86_64__) || defined(__aarch64__)
  if (options.mediate_sockets) mediating = mediating_program();
#endif
  const bool mediate = !mediating.empty();
  const sock_fprog program{.len = static_cast<unsigned short>(mediate ? mediating.size() : 1),
                           .filter = mediate ? mediating.data() : allow_all};
  // The flags from the most wanted down, each dropped where this kernel does
  // not know it (EINVAL).
  const unsigned listener = mediate ? kNewListener : 0;
  for (const unsigned flags : {kSpecAllow | listener | kWaitKillableRecv, kSpecAllow | listener, listener}) {
    if (!mediate && (flags & kWaitKillableRecv)) continue;
    const long installed = install(flags, program);
    if (installed >= 0) return Fd(mediate ? static_cast<int>(installed) : -1);
    if (errno == ENOSYS) break;  // no seccomp() (before 3.17): prctl below
    if (errno == EACCES && !options.no_new_privileges) return Fd();  // may not without it: unmarked
    if (errno != EINVAL) return failed();
  }
  // No listener here (before 5.0) or no seccomp(): the plain mark.
  const sock_fprog plain{.len = 1, .filter = allow_all};
  if (mediate && errno == EINVAL) {
    for (const unsigned flags : {kSpecAllow, 0U}) {
      if (install(flags, plain) == 0) return Fd();
      if (errno != EINVAL) break;
    }
  }
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &plain, 0, 0) == 0) return Fd();
  // EINVAL: a kernel without filters.
  if (errno == EINVAL || (errno == EACCES && !options.no_new_privileges)) return Fd();
  return failed();
}

}  // namespace orvane::confine
