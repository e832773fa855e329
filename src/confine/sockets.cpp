#include "confine/sockets.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "util/proc.h"
#include "util/unix_address.h"

namespace orvane::confine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long reading a notification may wait: one that vanished between the
// poll and the read (its process killed) would otherwise wait for the next.
constexpr std::chrono::milliseconds kReadBound{50};
// How often a unix connect whose listener's queue was full is tried again.
constexpr std::chrono::milliseconds kRetry{10};
// sendmmsg's most messages (UIO_MAXIOV).
constexpr std::size_t kMostMessages = 1024;

void on_alarm(int) {}

// `size` bytes at `address` in `pid`'s memory; nullopt where unreadable.
std::optional<std::string> read_memory(pid_t pid, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  if (size == 0) return bytes;
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(size)) return std::nullopt;
  return bytes;
}

int socket_option(int socket, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(socket, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

// A descriptor of the process whose thread `thread` is.
Fd open_process(pid_t thread) {
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, thread, 0)));
  if (process) return process;
  const auto status = proc::record(thread, "status");
  const std::size_t at = status ? status->find("\nTgid:\t") : std::string::npos;
  if (at == std::string::npos) return Fd();
  const long group = std::strtol(status->c_str() + at + 7, nullptr, 10);
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(group), 0)));
}

// The file `name` names for `pid`: from its root (as it sees it) when
// absolute, from its working folder when relative.
Fd open_for(pid_t pid, const std::string& name) {
  const bool absolute = name.front() == '/';
  const std::string base = "/proc/" + std::to_string(pid) + (absolute ? "/root" : "/cwd");
  Fd from(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!from) return Fd();
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = absolute ? RESOLVE_IN_ROOT : 0;
  return Fd(static_cast<int>(::syscall(SYS_openat2, from.get(), name.c_str(), &how, sizeof how)));
}

// The path of what `file` holds open, as this process sees it.
std::string path_of(const Fd& file) {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(file.get()), error);
  return error ? std::string() : path.string();
}

// Connects `socket` to `address` as the command's blocking or non-blocking
// socket would, without waiting: a blocking socket's connect that cannot
// finish at once answers EINPROGRESS (TCP) or EAGAIN (a full unix queue)
// with `blocking` set, for the caller to finish.
int connect_now(int socket, const std::string& address, bool& blocking) {
  const int flags = ::fcntl(socket, F_GETFL);
  blocking = flags >= 0 && !(flags & O_NONBLOCK);
  if (blocking) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  const int result = ::connect(socket, reinterpret_cast<const sockaddr*>(address.data()),
                               static_cast<socklen_t>(address.size()));
  const int error = result == 0 ? 0 : errno;
  if (blocking) ::fcntl(socket, F_SETFL, flags);
  return error;
}

// A unix address naming the file open at `target` in this process.
std::string through(const Fd& target) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(target.get());
  std::memcpy(address.sun_path, path.data(), path.size());
  return std::string(reinterpret_cast<const char*>(&address), offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

bool lies_within(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

}  // namespace

SocketMediator::SocketMediator(Fd listener, const std::vector<fs::path>& own) : listener_(std::move(listener)) {
  for (const fs::path& folder : own) {
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (!error) own_.push_back(real.string());
  }
  seccomp_notif_sizes sizes{};
  ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
  notif_size_ = std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif));
  response_size_ = std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp));
  // The alarm that bounds a read interrupts it rather than restarting it.
  struct sigaction alarm {};
  alarm.sa_handler = on_alarm;
  ::sigaction(SIGALRM, &alarm, nullptr);
}

std::vector<pollfd> SocketMediator::polls() const {
  // A listener whose filter no process uses any more stays readable as
  // hung up: it is no longer polled then.
  std::vector<pollfd> polls = {{.fd = hung_up_ ? -1 : listener_.get(), .events = POLLIN, .revents = 0}};
  for (const Pending& pending : pending_) {
    if (pending.address.empty()) polls.push_back({.fd = pending.socket.get(), .events = POLLOUT, .revents = 0});
  }
  return polls;
}

int SocketMediator::timeout_ms() const {
  if (pending_.empty()) return -1;
  auto next = Clock::time_point::max();
  for (const Pending& pending : pending_) next = std::min(next, pending.address.empty() ? pending.deadline : pending.retry);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

bool SocketMediator::valid(std::uint64_t id) const {
  return ::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

void SocketMediator::reply(std::uint64_t id, long result, bool go_on) const {
  std::vector<char> buffer(response_size_, '\0');
  auto* response = reinterpret_cast<seccomp_notif_resp*>(buffer.data());
  response->id = id;
  if (go_on) {
    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  } else if (result < 0) {
    response->error = static_cast<std::int32_t>(result);
  } else {
    response->val = result;
  }
  // ENOENT: the call was interrupted, or its process is gone.
  ::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_SEND, response);
}

void SocketMediator::serve(const std::vector<pollfd>& ready) {
  if (!ready.empty() && (ready.front().revents & POLLIN)) answer_one();
  if (!ready.empty() && (ready.front().revents & (POLLHUP | POLLERR | POLLNVAL)) && !(ready.front().revents & POLLIN))
    hung_up_ = true;
  finish_pending();
}

void SocketMediator::answer_one() {
  std::vector<char> buffer(notif_size_, '\0');
  auto* notice = reinterpret_cast<seccomp_notif*>(buffer.data());
  const auto bound = std::chrono::duration_cast<std::chrono::microseconds>(kReadBound).count();
  const itimerval alarm{{0, 0}, {0, static_cast<suseconds_t>(bound)}};
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &alarm, nullptr);
  const int got = ::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_RECV, notice);
  ::setitimer(ITIMER_REAL, &off, nullptr);
  if (got != 0) return;

  const std::uint64_t id = notice->id;
  const pid_t pid = static_cast<pid_t>(notice->pid);
  const auto& args = notice->data.args;
  const long call = notice->data.nr;
  // The process, held by descriptor, before its id could be another's. The
  // id is the calling thread's: a descriptor is opened for its process.
  Fd process = open_process(pid);
  if (!valid(id)) return;
  if (!process) return reply(id, -EACCES);

  Fd socket(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), static_cast<int>(args[0]), 0)));
  if (!socket) return reply(id, -(errno == EBADF ? EBADF : EACCES));
  const int domain = socket_option(socket.get(), SO_DOMAIN);
  if (domain < 0) return reply(id, -(errno == ENOTSOCK ? ENOTSOCK : EACCES));

  // Whether the command may reach the unix address `bytes`; for a path the
  // socket file, opened, lands in `target`.
  auto admitted = [&](const unix_address::Address& address, Fd* target) -> int {
    if (address.kind == unix_address::Kind::abstract) return abstract_names_.contains(address.name) ? 0 : EPERM;
    if (address.kind != unix_address::Kind::path) return 0;
    Fd file = open_for(pid, address.name);
    if (!file) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? errno : EACCES;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return EACCES;
    const std::string path = path_of(file);
    if (std::none_of(own_.begin(), own_.end(), [&](const std::string& folder) { return lies_within(path, folder); }))
      return EACCES;
    if (!S_ISSOCK(status.st_mode)) return ECONNREFUSED;
    if (target) *target = std::move(file);
    return 0;
  };
  auto read_address = [&](std::uint64_t at, std::uint64_t length) -> std::optional<std::string> {
    if (length > unix_address::kLongest) return std::nullopt;
    return read_memory(pid, at, static_cast<std::size_t>(length));
  };

  if (call == SYS_connect) {
    auto bytes = read_address(args[1], args[2]);
    if (!bytes) return reply(id, -(args[2] > unix_address::kLongest ? EINVAL : EFAULT));
    Fd target;
    if (domain == AF_UNIX) {
      const auto address = unix_address::parse(*bytes);
      if (address.kind == unix_address::Kind::invalid) return reply(id, -EINVAL);
      if (const int error = admitted(address, &target); error != 0) return reply(id, -error);
      if (target) *bytes = through(target);
    }
    bool blocking = false;
    const int error = connect_now(socket.get(), *bytes, blocking);
    const bool unfinished = blocking && (error == EINPROGRESS || (domain == AF_UNIX && error == EAGAIN));
    if (!unfinished) return reply(id, -error);
    // A full queue of a unix listener is tried again (through the same
    // file); a TCP connect under way is waited for.
    if (domain != AF_UNIX) bytes->clear();
    const auto now = Clock::now();
    pending_.push_back({.id = id,
                        .socket = std::move(socket),
                        .target = std::move(target),
                        .address = std::move(*bytes),
                        .retry = now + kRetry,
                        .deadline = now + kConnectBound});
    return;
  }
  if (call == SYS_bind) {
    if (domain != AF_UNIX) return reply(id, 0, true);
    auto bytes = read_address(args[1], args[2]);
    if (!bytes) return reply(id, -(args[2] > unix_address::kLongest ? EINVAL : EFAULT));
    const auto address = unix_address::parse(*bytes);
    if (address.kind == unix_address::Kind::path) return reply(id, 0, true);
    // An abstract or automatic name: bound here, from our copy, and recorded.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(bytes->data()), static_cast<socklen_t>(bytes->size())) !=
        0)
      return reply(id, -errno);
    sockaddr_un bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      const auto name = unix_address::parse(std::string_view(reinterpret_cast<const char*>(&bound), length));
      if (name.kind == unix_address::Kind::abstract) abstract_names_.insert(name.name);
    }
    return reply(id, 0);
  }
  // The sends: only a unix datagram socket's addresses matter (a stream
  // refuses an address).
  if (domain != AF_UNIX || socket_option(socket.get(), SO_TYPE) == SOCK_STREAM) return reply(id, 0, true);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> named;  // address, length
  if (call == SYS_sendto) {
    named.emplace_back(args[4], args[5]);
  } else if (call == SYS_sendmsg || call == SYS_sendmmsg) {
    const std::size_t count = call == SYS_sendmsg ? 1 : std::min<std::uint64_t>(args[2], kMostMessages);
    const std::size_t stride = call == SYS_sendmsg ? sizeof(msghdr) : sizeof(mmsghdr);
    auto headers = read_memory(pid, args[1], count * stride);
    if (!headers) return reply(id, -EFAULT);
    for (std::size_t at = 0; at < count; ++at) {
      msghdr header{};
      std::memcpy(&header, headers->data() + at * stride, sizeof header);
      if (header.msg_name != nullptr && header.msg_namelen != 0)
        named.emplace_back(reinterpret_cast<std::uint64_t>(header.msg_name), header.msg_namelen);
    }
  }
  for (const auto& [at, length] : named) {
    auto bytes = read_address(at, length);
    if (!bytes) return reply(id, -(length > unix_address::kLongest ? EINVAL : EFAULT));
    const auto address = unix_address::parse(*bytes);
    if (address.kind == unix_address::Kind::invalid) return reply(id, -EINVAL);
    if (const int error = admitted(address, nullptr); error != 0) return reply(id, -error);
  }
  reply(id, 0, true);
}

void SocketMediator::finish_pending() {
  const auto now = Clock::now();
  std::erase_if(pending_, [&](Pending& pending) {
    if (!valid(pending.id)) return true;  // interrupted, or its process gone
    if (now >= pending.deadline) {
      reply(pending.id, -ETIMEDOUT);
      return true;
    }
    if (pending.address.empty()) {
      pollfd done{.fd = pending.socket.get(), .events = POLLOUT, .revents = 0};
      if (::poll(&done, 1, 0) <= 0) return false;
      const int error = socket_option(pending.socket.get(), SO_ERROR);
      reply(pending.id, error < 0 ? -EIO : -error);
      return true;
    }
    if (now < pending.retry) return false;
    bool blocking = false;
    const int error = connect_now(pending.socket.get(), pending.address, blocking);
    if (error == EAGAIN) {
      pending.retry = now + kRetry;
      return false;
    }
    reply(pending.id, -error);
    return true;
  });
}

}  // namespace orvane::confine
