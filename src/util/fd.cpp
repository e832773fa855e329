#include "util/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::string step_error(std::string_view step, int error) {
  if (step.empty()) return std::strerror(error);
  return std::string(step) + ": " + std::strerror(error);
}

}  // namespace

Status write_all(int fd, std::string_view data, std::string_view step) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(step_error(step, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::string> read_to_end(int fd, std::string_view step) {
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(step_error(step, errno));
    }
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<Pipe> make_pipe(std::string_view step) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(step_error(step, errno));
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

Status set_nonblocking(int fd, bool nonblocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(std::string("fcntl: ") + std::strerror(errno));
  const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return fail(std::string("fcntl: ") + std::strerror(errno));
  return {};
}

namespace {

int open_folder_no_follow(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FolderStep open_real_folder(int parent, const std::string& name, bool create) {
  FolderStep step;
  int fd = open_folder_no_follow(parent, name.c_str());
  if (fd < 0 && errno == ENOENT) {
    if (!create) {
      step.error = ENOENT;
      step.missing = true;
      return step;
    }
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      step.error = errno;
      return step;
    }
    fd = open_folder_no_follow(parent, name.c_str());
  }
  if (fd < 0) {
    step.error = errno;
    struct stat info {};
    step.link = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    return step;
  }
  step.folder = Fd(fd);
  return step;
}

}  // namespace orvane
