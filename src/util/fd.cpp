/*
 * Owns descriptors, reads and writes them whole, and opens paths that must stay below a root
 * folder. open_beneath asks openat2 first and otherwise walks the path itself, one held folder at
 * a time, putting each link's text in place of its name. Whether openat2 is tried is one
 * process-wide atomic, settled from the environment at first use and cleared when open_beneath
 * meets ENOSYS. The functions that open below a root return a descriptor for the caller to close,
 * or a negated errno.
 */
#include "util/fd.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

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

// The old descriptor is closed first, so `fd` must not be the number already held.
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

// A short write goes on from where it stopped. After an error, the bytes already taken stay
// written; on a non-blocking descriptor EAGAIN counts as an error too.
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

// Reads the text of the link `name` in `parent` into `target`; false when no link stands there.
bool read_link_at(int parent, const char* name, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(parent, name, buffer.data(), buffer.size());
    if (got < 0) return false;
    // readlinkat cuts a long text without saying so, so a full buffer may be a cut one: a text of
    // 256 bytes is read again with 512.
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      target = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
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
    // On EEXIST someone else made the name first: the open below decides whether it is a real
    // folder, and `created` stays false.
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
      step.created = true;
    } else if (errno != EEXIST) {
      step.error = errno;
      return step;
    }
    fd = open_folder_no_follow(parent, name.c_str());
  }
  if (fd < 0) {
    // errno is saved before the link is read, which may change it. The open refuses a link and a
    // plain file alike, so only reading the name as a link tells them apart.
    step.error = errno;
    step.link = read_link_at(parent, name.c_str(), step.target);
    return step;
  }
  step.folder = Fd(fd);
  return step;
}

namespace {

// -1 before the first use, then 0 (walk only) or 1 (openat2 first).
std::atomic<int> openat2_mode{-1};

// Links followed on one path before it counts as a loop, as the kernel's limit.
constexpr int kMostLinks = 40;

std::deque<std::string> names_of(const std::filesystem::path& path) {
  std::deque<std::string> names;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) names.push_back(part.string());
  }
  return names;
}

// `relative` below `root` by hand: one folder at a time, never following a
// link by name; a link's text is read and walked in its place.
int walk_beneath(int root, const std::filesystem::path& root_path, const std::filesystem::path& relative, int flags,
                 mode_t mode) {
  std::vector<Fd> walked;  // the folders below root on the way, deepest last
  const auto here = [&] { return walked.empty() ? root : walked.back().get(); };
  std::deque<std::string> names = names_of(relative);
  // With O_NOFOLLOW, or O_CREAT together with O_EXCL, a link as the last name is an error, as it
  // is for open itself.
  const bool keep_last_link = (flags & O_NOFOLLOW) != 0 || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  int links = 0;
  while (true) {
    // Nothing is left when the path was empty, ended in ".." or led through a link back to the
    // root; "." then opens the folder reached.
    if (names.empty()) names.push_back(".");
    std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (name == "..") {
      // Going up returns to the parent's descriptor still held instead of opening "..", which
      // could lead elsewhere if the folder was moved meanwhile. Above the root it is EXDEV, as
      // with openat2.
      if (walked.empty()) return -EXDEV;
      walked.pop_back();
      continue;
    }
    std::string target;
    if (last) {
      int fd;
      do {
        fd = ::openat(here(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) return fd;
      const int error = errno;
      if (keep_last_link || !read_link_at(here(), name.c_str(), target)) return -error;
    } else {
      if (name == ".") continue;
      FolderStep step = open_real_folder(here(), name, false);
      if (step.folder) {
        walked.push_back(std::move(step.folder));
        continue;
      }
      if (!step.link) return -step.error;
      target = std::move(step.target);
    }
    if (++links > kMostLinks) return -ELOOP;
    if (target.empty()) return -ENOENT;
    std::deque<std::string> inserted;
    if (target.front() == '/') {
      // An absolute link is followed only to a place inside the root,
      // walked from the root as given, never by reopening a name.
      const std::filesystem::path lexical = std::filesystem::path(target).lexically_normal();
      // The target must begin with every part of root_path, which therefore has to be absolute.
      // With root /srv/a, a link to /srv/a/x/y leaves x and y to walk from the root, while /srv/b
      // is refused.
      auto inner = lexical.begin();
      for (const auto& part : root_path) {
        if (part.empty()) continue;
        while (inner != lexical.end() && inner->empty()) ++inner;
        if (inner == lexical.end() || *inner != part) return -EXDEV;
        ++inner;
      }
      walked.clear();
      for (; inner != lexical.end(); ++inner) {
        if (!inner->empty()) inserted.push_back(inner->string());
      }
    } else {
      inserted = names_of(target);
    }
    // The link's names go before those still waiting, and a relative link starts from the folder
    // that holds it: in a/l/c with l pointing to ../b, the names left after a are "..", b, c.
    names.insert(names.begin(), inserted.begin(), inserted.end());
  }
}

}  // namespace

bool beneath_uses_openat2() {
  int mode = openat2_mode.load();
  if (mode < 0) {
    const char* off = std::getenv("ORVANE_NO_OPENAT2");
    int expected = -1;
    // Set only if still undecided, so a choice another thread stored meanwhile is kept; the load
    // after it reads whichever won.
    openat2_mode.compare_exchange_strong(expected, off != nullptr && std::string_view(off) == "1" ? 0 : 1);
    mode = openat2_mode.load();
  }
  return mode == 1;
}

void set_beneath_uses_openat2(bool use) { openat2_mode.store(use ? 1 : 0); }

// No walk stands in here: the caller gets -ENOSYS when openat2 is turned off or unknown to the
// kernel, and must have another way.
int open_linkless_beneath(int root, const std::filesystem::path& relative, int flags) {
  if (!beneath_uses_openat2()) return -ENOSYS;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path = relative.empty() ? std::string(".") : relative.string();
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR) return -errno;
  }
}

int open_beneath(int root, const std::filesystem::path& root_path, const std::filesystem::path& relative, int flags,
                 mode_t mode) {
  if (beneath_uses_openat2()) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a mode when nothing is created. O_TMPFILE consists of several bits, one
    // shared with O_DIRECTORY, so all of them are compared.
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string path = relative.empty() ? std::string(".") : relative.string();
    for (int attempt = 0;; ++attempt) {
      const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      // EAGAIN: a rename elsewhere raced a ".." step; the kernel asks for a retry.
      if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
      break;
    }
    // ENOSYS is remembered, so later calls go straight to the walk. A path still answering EAGAIN
    // after the retries is walked as well; other errors are final.
    if (errno == ENOSYS) {
      set_beneath_uses_openat2(false);
    } else if (errno != EXDEV && errno != EAGAIN) {
      return -errno;
    }
    // EXDEV also stands for an absolute link, which may lead inside: the
    // walk below follows those under the same root and refuses the rest.
  }
  return walk_beneath(root, root_path, relative, flags, mode);
}

}  // namespace orvane
