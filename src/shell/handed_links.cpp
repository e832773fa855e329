/*
 * Reaches the instance socket through an open folder, removes its name, and reads a sender's text
 * from a connection until it closes, the time is spent or the text grows too long.
 */
#include "shell/handed_links.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/main_thread.h"

namespace orvane::shell {

Result<InstanceAddress> instance_address(const std::string& data_dir) {
  Fd folder(::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(fmt::format("{}: {}", data_dir, std::strerror(errno)));
  std::string path = fmt::format("/proc/self/fd/{}/{}", folder.get(), kInstanceSocketName);
  return InstanceAddress{std::move(folder), std::move(path)};
}

void withdraw_instance_socket(const std::string& data_dir) {
  // A folder that cannot be opened and a name already gone are both passed over.
  if (auto reach = instance_address(data_dir)) (void)::unlinkat(reach->folder.get(), kInstanceSocketName, 0);
}

std::optional<std::string> read_handed_links(int fd, std::chrono::milliseconds bound) {
  rt::expect_off_main_thread("read_handed_links");
  // Set once, so all reads share one bound: after 1500 of 2000 ms, the next poll waits at most
  // 500.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Exactly 65536 bytes still pass; one more drops the whole text.
    if (text.size() > kMaxHandedLinks) return std::nullopt;
  }
  // Also reached on a timeout or a failed read, so the text may be empty or cut short.
  return text;
}

}  // namespace orvane::shell
