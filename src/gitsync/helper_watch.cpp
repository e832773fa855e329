#include "gitsync/helper_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/fd.h"

namespace orvane::gitsync::helper_watch {
namespace {

// The most descriptors of the helper looked at: it holds a few dozen.
constexpr int kMostDescriptors = 4096;

// What a link below /proc/{pid}/fd names, or "" when it cannot be read.
std::string link_of(int fds, const char* name) {
  std::array<char, 4096> target{};
  const ssize_t got = ::readlinkat(fds, name, target.data(), target.size() - 1);
  return got > 0 ? std::string(target.data(), static_cast<std::size_t>(got)) : std::string();
}

// Calls `each(fds, name)` for each open descriptor of `pid`.
template <typename Each>
void each_descriptor(pid_t pid, Each&& each) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  Fd fds(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fds) return;
  DIR* listing = ::fdopendir(::fcntl(fds.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return;
  int seen = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    if (++seen > kMostDescriptors) break;
    each(fds.get(), entry->d_name);
  }
  ::closedir(listing);
}

// The first line of a small file of /proc, or "".
std::string proc_line(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::array<char, 128> text{};
  const ssize_t got = ::read(file.get(), text.data(), text.size() - 1);
  if (got <= 0) return {};
  std::string line(text.data(), static_cast<std::size_t>(got));
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

}  // namespace

pid_t innermost(pid_t pid) {
  for (int level = 0; level < 4; ++level) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return pid;
    std::array<char, 64> text{};
    const ssize_t got = ::read(file.get(), text.data(), text.size() - 1);
    if (got <= 0) return pid;
    const std::string_view children(text.data(), static_cast<std::size_t>(got));
    const std::size_t space = children.find(' ');
    // More than one child: not the sandbox's single line of descent.
    if (space != std::string_view::npos && space + 1 < children.size()) return pid;
    const pid_t child = static_cast<pid_t>(std::strtol(text.data(), nullptr, 10));
    if (child <= 0) return pid;
    pid = child;
  }
  return pid;
}

std::vector<HeldFile> held_locks(pid_t pid) {
  std::vector<HeldFile> held;
  each_descriptor(pid, [&](int fds, const char* name) {
    if (!link_of(fds, name).ends_with(".lock")) return;
    // The open file itself, through its descriptor's link: never a name.
    if (auto file = held_file(fds, name)) held.push_back(*file);
  });
  return held;
}

bool waits_on_pipe(pid_t pid) {
  const std::string waits = proc_line(pid, "wchan");
  // Opening a named pipe sleeps until the other end is opened.
  if (waits == "wait_for_partner" || waits == "fifo_open") return true;
  if (waits != "pipe_read" && waits != "pipe_wait" && waits != "pipe_wait_readable") return false;
  bool named = false;
  each_descriptor(pid, [&](int fds, const char* name) {
    if (named) return;
    const std::string target = link_of(fds, name);
    if (target.empty() || target.starts_with("pipe:")) return;
    struct stat info {};
    if (::fstatat(fds, name, &info, 0) == 0 && S_ISFIFO(info.st_mode)) named = true;
  });
  return named;
}

}  // namespace orvane::gitsync::helper_watch
