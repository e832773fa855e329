#include "util/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "util/files.h"

namespace orvane::inside {
namespace fs = std::filesystem;
namespace {

bool leads_nowhere(int error) { return error == ENOENT || error == ENOTDIR || error == EXDEV; }

std::string named(const fs::path& relative, std::string_view reason) {
  return relative.string() + ": " + std::string(reason);
}

int open_below(const Folder& folder, const fs::path& relative, int flags, mode_t mode = 0) {
  return open_beneath(folder.fd.get(), folder.path, relative.empty() ? fs::path(".") : relative, flags, mode);
}

}  // namespace

std::string error_text(int error) {
  if (error == EXDEV) return "outside the folder";
  if (error == ENXIO) return files::kNotRegular;  // a socket: opened, it would not be a file
  return std::strerror(error);
}

Result<Folder> open(const fs::path& folder) {
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return fail(named(folder, std::strerror(errno)));
  Fd fd(::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(named(folder, std::strerror(errno)));
  return Folder{fs::path(resolved), std::move(fd)};
}

Result<std::string> read_opened(const Fd& fd, const fs::path& name, std::uint64_t limit, Longer longer,
                                std::uint64_t from) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(named(name, std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) return fail(named(name, std::strerror(EISDIR)));
  if (!S_ISREG(info.st_mode)) return fail(named(name, files::kNotRegular));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t rest = size > from ? size - from : 0;
  const auto too_long = [&](std::uint64_t length) {
    return fail(named(name, std::to_string(length) + " bytes, more than the " + std::to_string(limit) + " read here"));
  };
  if (longer == Longer::refuse && rest > limit) return too_long(rest);
  // The file may grow while it is read: one byte past the bound tells.
  const std::uint64_t wanted = longer == Longer::refuse && limit < UINT64_MAX ? limit + 1 : limit;
  std::string bytes;
  std::string buffer(1 << 16, '\0');
  while (bytes.size() < wanted) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), wanted - bytes.size()));
    const ssize_t got = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(from + bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(named(name, std::strerror(errno)));
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (bytes.size() > limit) return too_long(bytes.size());
  return bytes;
}

Result<std::optional<std::string>> read(const Folder& folder, const fs::path& relative, std::uint64_t limit,
                                        Longer longer) {
  const int raw = open_below(folder, relative, O_RDONLY | O_NONBLOCK);
  if (raw < 0) {
    if (leads_nowhere(-raw)) return std::optional<std::string>();
    return fail(named(relative, error_text(-raw)));
  }
  return std::optional(TRY(read_opened(Fd(raw), relative, limit, longer)));
}

Result<std::optional<std::string>> read(const fs::path& folder, const fs::path& relative, std::uint64_t limit,
                                        Longer longer) {
  return read(TRY(open(folder)), relative, limit, longer);
}

std::optional<struct stat> status(const Folder& folder, const fs::path& relative) {
  // Opened without waiting (O_PATH would leave a link at the name unfollowed
  // where the folders are walked by hand).
  const int raw = open_below(folder, relative, O_RDONLY | O_NONBLOCK);
  if (raw == -ENXIO) {  // a socket: no file of ours, whatever it is
    struct stat socket {};
    socket.st_mode = S_IFSOCK;
    return socket;
  }
  if (raw < 0) return std::nullopt;
  const Fd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  return info;
}

std::optional<struct stat> status(const fs::path& folder, const fs::path& relative) {
  auto opened = open(folder);
  return opened ? status(*opened, relative) : std::nullopt;
}

Kind kind_of(const Folder& folder, const fs::path& relative) {
  const auto info = status(folder, relative);
  if (!info) return Kind::none;
  if (S_ISREG(info->st_mode)) return Kind::file;
  return S_ISDIR(info->st_mode) ? Kind::folder : Kind::other;
}

Kind kind_of(const fs::path& folder, const fs::path& relative) {
  auto opened = open(folder);
  return opened ? kind_of(*opened, relative) : Kind::none;
}

Status make_folders(const Folder& folder, const fs::path& relative) {
  const auto failed = [&](int error) { return fail("create folder " + relative.string() + ": " + error_text(error)); };
  fs::path walked;
  Fd above(::dup(folder.fd.get()));
  if (!above) return failed(errno);
  for (const fs::path& part : relative.relative_path()) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    int raw = open_below(folder, walked, O_RDONLY | O_DIRECTORY);
    if (raw == -ENOENT && part != "..") {
      // Made in the folder reached just before, by its last name alone: a
      // link planted there meanwhile makes mkdirat fail, never leads out.
      if (::mkdirat(above.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
      raw = open_below(folder, walked, O_RDONLY | O_DIRECTORY);
    }
    if (raw < 0) return failed(-raw);
    above.reset(raw);
  }
  return {};
}

Status replace(const Folder& folder, const fs::path& relative, std::string_view bytes, const Replacement& how) {
  const auto failed = [&](int error) { return fail("write " + relative.string() + ": " + error_text(error)); };
  const std::string name = relative.filename().string();
  if (name.empty() || name == "." || name == "..") return failed(EINVAL);
  if (how.make_parents && relative.has_parent_path()) TRY(make_folders(folder, relative.parent_path()));
  const int raw = open_below(folder, relative.parent_path(), O_RDONLY | O_DIRECTORY);
  if (raw < 0) return failed(-raw);
  const Fd above(raw);
  std::string temporary = how.temporary;
  if (temporary.empty()) {
    std::random_device random;
    temporary = "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  } else {
    (void)::unlinkat(above.get(), temporary.c_str(), 0);
  }
  const auto dropped = [&](int error) {
    ::unlinkat(above.get(), temporary.c_str(), 0);
    return failed(error);
  };
  {
    int made;
    do {
      made = ::openat(above.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, how.mode);
    } while (made < 0 && errno == EINTR);
    if (made < 0) return failed(errno);
    const Fd file(made);
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t written = ::write(file.get(), rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return dropped(errno);
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (how.sync && ::fsync(file.get()) != 0) return dropped(errno);
  }
  if (::renameat(above.get(), temporary.c_str(), above.get(), name.c_str()) != 0) return dropped(errno);
  return {};
}

Status remove(const Folder& folder, const fs::path& relative) {
  const std::string name = relative.filename().string();
  if (name.empty() || name == "." || name == "..") return fail("remove " + relative.string() + ": " + error_text(EINVAL));
  const int raw = open_below(folder, relative.parent_path(), O_RDONLY | O_DIRECTORY);
  if (raw < 0) {
    if (leads_nowhere(-raw)) return {};
    return fail("remove " + relative.string() + ": " + error_text(-raw));
  }
  const Fd above(raw);
  if (::unlinkat(above.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail("remove " + relative.string() + ": " + error_text(errno));
  }
  return {};
}

}  // namespace orvane::inside
