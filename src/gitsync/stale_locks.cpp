#include "gitsync/stale_locks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "gitsync/set_aside.h"
#include "runtime/activity_log.h"
#include "util/fd.h"

namespace orvane::gitsync {
namespace {

// The folders above a process's working folder looked at, and the
// descriptors of one process: far past any real one.
constexpr int kDeepestWorkingFolder = 256;
constexpr int kMostDescriptors = 65'536;

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

std::int64_t nanos(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// When this process started, on the wall clock, in nanoseconds; 0 when
// /proc does not tell.
std::int64_t started_at() {
  Fd stat_file(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
  if (!stat_file) return 0;
  std::array<char, 1024> text{};
  const ssize_t got = ::read(stat_file.get(), text.data(), text.size() - 1);
  if (got <= 0) return 0;
  // Field 22, the start in clock ticks since boot, counted past the name's ')'.
  const std::string_view line(text.data(), static_cast<std::size_t>(got));
  std::size_t at = line.rfind(')');
  if (at == std::string_view::npos) return 0;
  for (int field = 2; field < 22 && at != std::string_view::npos; ++field) at = line.find(' ', at + 1);
  if (at == std::string_view::npos) return 0;
  const unsigned long long ticks = std::strtoull(text.data() + at + 1, nullptr, 10);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return 0;
  struct timespec boot {};
  struct timespec wall {};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  ::clock_gettime(CLOCK_REALTIME, &wall);
  const std::int64_t since_start = nanos(boot) - static_cast<std::int64_t>(ticks) * (1'000'000'000 / per_second);
  return nanos(wall) - since_start;
}

// The numeric entries of /proc: the processes' ids.
std::vector<std::string> process_ids() {
  std::vector<std::string> ids;
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr) return ids;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) ids.emplace_back(name);
  }
  ::closedir(listing);
  return ids;
}

// Whether the folder `start` (open) is `root` or below it: its parents
// compared, by device and inode, as far as the file system's root. Works
// across a sandbox's mounts too: a bind mount's root is the folder's own.
bool is_within(Fd start, const FileId& root) {
  for (int level = 0; level < kDeepestWorkingFolder && start; ++level) {
    struct stat info {};
    if (::fstat(start.get(), &info) != 0) return false;
    if (id_of(info) == root) return true;
    Fd parent(::openat(start.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent || ::fstat(parent.get(), &above) != 0 || id_of(above) == id_of(info)) return false;
    start = std::move(parent);
  }
  return false;
}

// What the running processes say of the locks: whether a git works in the
// folder, and which of `locks` a process holds open.
struct Holders {
  bool git_in_folder = false;
  std::vector<bool> open;
};

Holders look_at_processes(const FileId& root, const std::vector<FileId>& locks) {
  Holders holders;
  holders.open.assign(locks.size(), false);
  for (const std::string& id : process_ids()) {
    Fd process(::open(("/proc/" + id).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process) continue;
    std::array<char, 32> comm{};
    Fd comm_file(::openat(process.get(), "comm", O_RDONLY | O_CLOEXEC));
    const ssize_t got = comm_file ? ::read(comm_file.get(), comm.data(), comm.size() - 1) : -1;
    if (got > 0 && std::string_view(comm.data(), static_cast<std::size_t>(got)).starts_with("git") &&
        is_within(Fd(::openat(process.get(), "cwd", O_PATH | O_DIRECTORY | O_CLOEXEC)), root))
      holders.git_in_folder = true;
    if (holders.git_in_folder) return holders;
    Fd fds(::openat(process.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds) continue;
    DIR* listing = ::fdopendir(::fcntl(fds.get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) continue;
    int seen = 0;
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] == '.' || ++seen > kMostDescriptors) continue;
      struct stat info {};
      if (::fstatat(fds.get(), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
      for (std::size_t i = 0; i < locks.size(); ++i)
        if (locks[i] == id_of(info)) holders.open[i] = true;
    }
    ::closedir(listing);
  }
  return holders;
}

}  // namespace

std::vector<std::string> set_aside_stale_locks(const Folders& folders) {
  std::vector<std::string> moved;
  std::vector<LockFile> locks = lock_files(folders);
  if (locks.empty()) return moved;
  struct timespec wall {};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  const std::int64_t live_since = nanos(wall) - std::chrono::nanoseconds(kLockMayBeLive).count();
  const std::int64_t started = started_at();
  std::vector<LockFile> old;
  std::vector<FileId> ids;
  for (LockFile& lock : locks) {
    struct stat info {};
    if (::fstatat(lock.folder.get(), lock.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    // Git writes a lock whole when it takes it.
    const std::int64_t written = nanos(info.st_mtim);
    if (written >= live_since && written >= started) continue;
    ids.push_back(id_of(info));
    old.push_back(std::move(lock));
  }
  if (old.empty()) return moved;
  struct stat root {};
  if (::fstat(folders.root.fd.get(), &root) != 0) return moved;
  const Holders holders = look_at_processes(id_of(root), ids);
  if (holders.git_in_folder) return moved;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (holders.open[i]) continue;
    auto aside = set_aside(folders, old[i].folder.get(), old[i].name, stale_locks_folder, old[i].shown);
    if (!aside) {
      runtime::append_activity_log(
          fmt::format("repository: {} is a lock no running process holds; it could not be set aside: {}",
                      (folders.root.path / old[i].shown).string(), aside.error()));
      continue;
    }
    runtime::append_activity_log(fmt::format(
        "repository: set aside {}, a lock no running process holds (left by a process that ended without removing "
        "it), as {}",
        (folders.root.path / old[i].shown).string(), *aside));
    moved.push_back(old[i].shown);
  }
  return moved;
}

}  // namespace orvane::gitsync
