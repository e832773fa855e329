#include "util/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "util/fd.h"

namespace orvane::files {
namespace {

std::string step_error(std::string_view step, const std::filesystem::path& path, int error) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(error);
}

Result<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode, std::string_view step) {
  while (true) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail(step_error(step, path, errno));
  }
}

Status write_to(const Fd& fd, const std::filesystem::path& path, std::string_view bytes) {
  return write_all(fd.get(), bytes, "write " + path.string());
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd = TRY(open_file(path, O_RDONLY, 0, "read"));
  return read_to_end(fd.get(), "read " + path.string());
}

Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  Fd fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC, mode, "write"));
  return write_to(fd, path, bytes);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::random_device random;
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  {
    Fd fd = TRY(open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, mode, "write"));
    auto written = write_to(fd, temporary, bytes);
    if (written && ::fsync(fd.get()) != 0) written = fail(step_error("sync", temporary, errno));
    if (!written) {
      ::unlink(temporary.c_str());
      return written;
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(step_error("rename", path, error));
  }
  return {};
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  Fd fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_APPEND, mode, "append"));
  return write_to(fd, path, bytes);
}

Status make_dirs(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return fail("create folder " + path.string() + ": " + error.message());
  return {};
}

Status remove_all(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return fail("remove " + path.string() + ": " + error.message());
  return {};
}

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return std::filesystem::path(found->pw_dir);
  return fail("no home folder");
}

Result<TempDir> TempDir::create(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string("make temporary folder: ") + std::strerror(errno));
  return TempDir(std::filesystem::path(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)files::remove_all(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)files::remove_all(path_);
}

}  // namespace orvane::files
