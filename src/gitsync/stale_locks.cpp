#include "gitsync/stale_locks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "gitsync/set_aside.h"
#include "runtime/activity_log.h"
#include "util/fd.h"
#include "util/inside.h"
#include "util/mutex.h"
#include "util/proc.h"

namespace orvane::gitsync {
namespace {

// The folders above a process's working folder looked at, and the
// descriptors of one process: far past any real one.
constexpr int kDeepestWorkingFolder = 256;
constexpr int kMostDescriptors = 65'536;
constexpr std::int64_t kSecond = 1'000'000'000;
// A process that started within this of a lock's last change is taken as
// started before it: the clocks compared are read apart, a tick coarse.
constexpr std::int64_t kClockMargin = kSecond;
// The locks one line of the activity log names; the folders whose causes
// are remembered.
constexpr std::size_t kLocksNamed = 8;
constexpr std::size_t kFoldersRemembered = 256;

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

std::int64_t nanos(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kSecond + time.tv_nsec;
}

std::int64_t now_on(clockid_t clock) {
  struct timespec time {};
  ::clock_gettime(clock, &time);
  return nanos(time);
}

// A clock tick of /proc's start times, in nanoseconds; 0 when unknown.
std::int64_t tick() {
  const long per_second = ::sysconf(_SC_CLK_TCK);
  return per_second > 0 ? kSecond / per_second : 0;
}

bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// A lock old enough to judge, and what may hold it.
struct Judged {
  LockFile lock;
  struct stat info {};
  std::int64_t changed = 0;  // its last change (ctime), on the boot clock
  std::string holder;        // empty while nothing may hold it
  bool unseen = false;       // held only by a process that cannot be looked at
};

// What /proc tells of one process even when it is another user's.
struct Process {
  pid_t id = 0;
  std::string name;
  std::optional<std::int64_t> started;  // on the boot clock
  bool kernel = false;                  // a kernel thread
  pid_t parent = 0;
};

Process describe(int process, pid_t id) {
  Process described;
  described.id = id;
  std::array<char, 1024> text{};
  Fd stat_file(::openat(process, "stat", O_RDONLY | O_CLOEXEC));
  const ssize_t got = stat_file ? ::read(stat_file.get(), text.data(), text.size()) : -1;
  if (got > 0) {
    const std::string_view stat(text.data(), static_cast<std::size_t>(got));
    const auto relations = proc::relations_in(stat);
    if (relations && tick() > 0) described.started = static_cast<std::int64_t>(relations->started) * tick();
    described.kernel = relations && (relations->flags & proc::kKernelThread) != 0;
    if (relations) described.parent = relations->parent;
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
      described.name = std::string(stat.substr(open + 1, close - open - 1));
  }
  return described;
}

// Whether the process may have made a lock last changed at `changed`: it
// started before, or when it started is unknown.
bool may_have_made(const Process& process, std::int64_t changed) {
  return !process.started || *process.started <= changed + kClockMargin;
}

// Whether the folder `start` (open) is `root` or below it: its parents
// compared, by device and inode, as far as the file system's root. Works
// across a sandbox's mounts too: a bind mount's root is the folder's own.
// Error: "{system error}" when out of descriptors or memory.
Result<bool> is_within(Fd start, const FileId& root) {
  for (int level = 0; level < kDeepestWorkingFolder && start; ++level) {
    struct stat info {};
    if (::fstat(start.get(), &info) != 0) return false;
    if (id_of(info) == root) return true;
    Fd parent(::openat(start.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent && out_of_resources(errno)) return fail(std::string(std::strerror(errno)));
    struct stat above {};
    if (!parent || ::fstat(parent.get(), &above) != 0 || id_of(above) == id_of(info)) return false;
    start = std::move(parent);
  }
  return false;
}

// Marks each of `judged` that `process` holds open. Error: "{system
// error}" when out of descriptors or memory; an unreadable listing is
// answered as false ("could not look").
Result<bool> look_at_open_files(int process, pid_t id, const std::string& name, std::vector<Judged>& judged) {
  Fd fds(::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fds) {
    if (out_of_resources(errno)) return fail(std::string(std::strerror(errno)));
    return errno == ENOENT;  // gone, or no files to look at
  }
  const inside::EntryStream listing = inside::list_entries(fds.get());
  if (!listing) {
    if (out_of_resources(errno)) return fail(std::string(std::strerror(errno)));
    return errno == ENOENT;
  }
  int seen = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] == '.' || ++seen > kMostDescriptors) continue;
    struct stat info {};
    if (::fstatat(fds.get(), entry->d_name, &info, 0) != 0) {
      if (out_of_resources(errno)) return fail(std::string(std::strerror(errno)));
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    for (Judged& lock : judged)
      if (id_of(lock.info) == id_of(info)) {
        lock.holder = fmt::format("process {} ({}) has it open", id, name);
        lock.unseen = false;
      }
  }
  return true;
}

// Whether a process whose parent is `parent` was started from one of the
// student's: a process of our user among its ancestors below the first
// (`sudo git commit` run in a terminal, whichever user it runs as). The
// system's own services, started by the first process, are not. An
// ancestor that cannot be read (gone meanwhile) may have been one.
bool started_by_ours(pid_t parent) {
  constexpr int kLevels = 64;
  const std::string ours = fmt::format("\nUid:\t{}\t", ::getuid());
  for (int level = 0; level < kLevels && parent > 1; ++level) {
    const auto status = proc::record(parent, "status");
    const auto relations = proc::relations_of(parent);
    if (!status || !relations || status->find(ours) != std::string::npos) return true;
    parent = relations->parent;
  }
  return false;
}

// Whether `id` is one of `own` or below one (its parents looked at as far
// as a few levels up: a helper runs below bwrap at most two deep).
bool below_own(pid_t id, const std::vector<pid_t>& own) {
  constexpr int kLevels = 4;
  for (int level = 0; level <= kLevels && id > 1; ++level) {
    if (std::ranges::find(own, id) != own.end()) return true;
    const auto relations = proc::relations_of(id);
    if (!relations) return false;
    id = relations->parent;
  }
  return false;
}

// Marks each of `judged` that a running process may hold. Error: "{system
// error}" when /proc cannot be listed or a process could not be looked at
// for want of descriptors or memory.
Status look_at_processes(const FileId& root, std::vector<Judged>& judged, const LockLook& look) {
  Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return fail(std::string(std::strerror(errno)));
  const inside::EntryStream listing = inside::list_entries(proc.get());
  if (!listing) return fail(std::string(std::strerror(errno)));
  const auto mark = [&](const Process& process, const std::string& why, bool unseen) {
    for (Judged& lock : judged)
      if (lock.holder.empty() && may_have_made(process, lock.changed)) {
        lock.holder = why;
        lock.unseen = unseen;
      }
  };
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(std::string(std::strerror(errno)));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const pid_t id = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (!look.own.empty() && below_own(id, look.own)) continue;
    Fd process(::openat(proc.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process) {
      if (out_of_resources(errno)) return fail(std::string(std::strerror(errno)));
      continue;  // gone
    }
    const Process described = describe(process.get(), id);
    const bool hidden = std::ranges::find(look.unreadable, id) != look.unreadable.end();
    bool seen = false;
    if (!hidden) seen = TRY(look_at_open_files(process.get(), id, described.name, judged));
    Fd cwd = hidden ? Fd() : Fd(::openat(process.get(), "cwd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int cwd_error = hidden ? EACCES : errno;
    if (cwd) {
      if (TRY(is_within(std::move(cwd), root)))
        mark(described, fmt::format("process {} ({}) works in the folder and started before it", id, described.name),
             false);
    } else if (out_of_resources(cwd_error)) {
      return fail(std::string(std::strerror(cwd_error)));
    } else if (cwd_error != ENOENT) {
      seen = false;
    }
    // Its files or folder unreadable: a holder when started from one of the
    // student's processes, unless it runs no program (a kernel thread, a
    // zombie), which holds no file.
    if (seen || described.kernel || !started_by_ours(described.parent)) continue;
    std::array<char, 8> exe{};
    if (::readlinkat(process.get(), "exe", exe.data(), exe.size()) < 0 && errno == ENOENT) continue;
    mark(described,
         fmt::format("process {} ({}), which the program cannot look at (another user's), started before it and may "
                     "hold it",
                     id, described.name),
         true);
  }
  return {};
}

// The causes each folder's locks stayed for at its last look: a cause is
// logged when it appears, not at every step while it lasts.
class LoggedCauses {
 public:
  // The lines of `now` (cause → line) whose cause the folder did not show
  // at its last look. `now` becomes its causes, or is added to them when
  // `partial` (a look that could not see every cause).
  std::vector<std::string> news(const std::string& folder, const std::map<std::string, std::string>& now,
                                bool partial) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::vector<std::string> lines;
    if (!causes_.contains(folder) && causes_.size() >= kFoldersRemembered) causes_.erase(causes_.begin());
    std::set<std::string>& had = causes_[folder];
    for (const auto& [cause, line] : now)
      if (!had.contains(cause)) lines.push_back(line);
    if (!partial) had.clear();
    for (const auto& [cause, line] : now) had.insert(cause);
    if (had.empty()) causes_.erase(folder);
    return lines;
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::set<std::string>> causes_ GUARDED_BY(mutex_);
};

LoggedCauses& logged_causes() {
  static LoggedCauses* const causes = new LoggedCauses();
  return *causes;
}

void log_new_causes(const Folders& folders, const std::map<std::string, std::string>& now, bool partial) {
  for (const std::string& line : logged_causes().news(folders.root.path.string(), now, partial))
    runtime::append_activity_log(line);
}

// "a, b and 3 more": the first kLocksNamed of `names`.
std::string named(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kLocksNamed; ++i) text += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kLocksNamed) text += fmt::format(" and {} more", names.size() - kLocksNamed);
  return text;
}

}  // namespace

std::vector<std::string> set_aside_stale_locks(const Folders& folders, const LockLook& look) {
  std::vector<std::string> moved;
  std::vector<LockFile> locks = lock_files(folders);
  const std::int64_t wall = now_on(CLOCK_REALTIME);
  const std::int64_t boot = now_on(CLOCK_BOOTTIME);
  const std::int64_t live_since = wall - std::chrono::nanoseconds(kLockMayBeLive).count();
  // When this process started, on the wall clock.
  const Process self = describe(Fd(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC)).get(), ::getpid());
  const std::int64_t started = self.started ? *self.started + (wall - boot) : 0;
  std::vector<Judged> judged;
  for (LockFile& lock : locks) {
    struct stat info {};
    if (::fstatat(lock.folder->get(), lock.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    // Git writes a lock whole when it takes it.
    const std::int64_t written = nanos(info.st_mtim);
    if (written >= live_since && written >= started) continue;
    Judged old;
    old.lock = std::move(lock);
    old.info = info;
    old.changed = nanos(info.st_ctim) - (wall - boot);
    judged.push_back(std::move(old));
  }
  std::map<std::string, std::string> causes;
  struct stat root {};
  if (judged.empty() || ::fstat(folders.root.fd.get(), &root) != 0) {
    log_new_causes(folders, causes, false);
    return moved;
  }
  const std::string git = (folders.root.path / ".git").string();
  if (look.before_scan) look.before_scan();
  if (auto scanned = look_at_processes(id_of(root), judged, look); !scanned) {
    causes["scan"] = fmt::format("repository: no lock of {} set aside: the running processes could not all be looked "
                                 "at: {}",
                                 git, scanned.error());
    log_new_causes(folders, causes, true);
    return moved;
  }
  if (look.before_move) look.before_move();
  std::vector<std::string> set;
  std::vector<std::string> unseen;
  std::map<std::string, std::vector<std::string>> failed;
  for (Judged& lock : judged) {
    const std::string path = (folders.root.path / lock.lock.shown).string();
    if (lock.unseen) unseen.push_back(path);
    if (!lock.holder.empty()) continue;
    const JudgedFile file{.device = lock.info.st_dev, .inode = lock.info.st_ino, .written = lock.info.st_mtim};
    auto aside = set_aside(folders, lock.lock.folder->get(), lock.lock.name, stale_locks_folder, lock.lock.shown, file);
    if (!aside) {
      failed[aside.error()].push_back(path);
      continue;
    }
    set.push_back(fmt::format("{} as {}", path, *aside));
    moved.push_back(lock.lock.shown);
  }
  if (!set.empty())
    runtime::append_activity_log(
        fmt::format("repository: set aside {}: {} no running process holds (left by a process that ended without "
                    "removing {})",
                    named(set), set.size() == 1 ? "a lock" : "locks", set.size() == 1 ? "it" : "them"));
  if (!unseen.empty()) {
    const Judged& first = *std::ranges::find_if(judged, [](const Judged& lock) { return lock.unseen; });
    causes["unseen"] = fmt::format("repository: kept {}: {}; a lock stays while a process that may hold it runs",
                                   named(unseen), first.holder);
  }
  for (const auto& [error, paths] : failed)
    causes["move: " + error] =
        fmt::format("repository: {} no running process holds, could not be set aside: {}", named(paths), error);
  log_new_causes(folders, causes, false);
  return moved;
}

}  // namespace orvane::gitsync
