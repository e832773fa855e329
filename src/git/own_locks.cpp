#include "git/own_locks.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::git_helper {
namespace {

// This process's /proc/self/fd, opened before the helper confines itself
// (Landlock lets it open nothing of /proc after): set once, before the
// handlers are installed, and read only by them.
int own_descriptors = -1;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool ends_with(const char* text, std::size_t size, const char* end) {
  const std::size_t length = std::strlen(end);
  return size >= length && std::memcmp(text + size - length, end, length) == 0;
}

bool names_git_lock(const char* path, std::size_t size) {
  return path[0] == '/' && ends_with(path, size, ".lock") && std::strstr(path, "/.git/") != nullptr;
}

// Descriptor number `name` of /proc/self/fd, or -1.
int descriptor(const char* name) {
  int number = 0;
  if (*name == '\0') return -1;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || number > 1'000'000) return -1;
    number = number * 10 + (*name - '0');
  }
  return number;
}

// One descriptor: its file goes when it is a lock of `.git` still at the
// name it was opened by.
void remove_if_held_lock(int fds, const char* name) {
  const int fd = descriptor(name);
  if (fd < 0 || fd == fds) return;
  char path[4096];
  const ssize_t got = ::readlinkat(fds, name, path, sizeof path - 1);
  if (got <= 0) return;
  path[got] = '\0';
  // A file already removed reads "{path} (deleted)": no lock any more.
  if (!names_git_lock(path, static_cast<std::size_t>(got))) return;
  struct stat held {};
  struct stat there {};
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return;
  if (::lstat(path, &there) != 0 || !S_ISREG(there.st_mode)) return;
  if (there.st_dev != held.st_dev || there.st_ino != held.st_ino) return;
  (void)::unlink(path);
}

// getdents64's record.
struct Record {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

void remove_held_locks() {
  const int fds = own_descriptors;
  // The listing from its start: the folder stays open for the process's life.
  if (fds < 0 || ::lseek(fds, 0, SEEK_SET) != 0) return;
  alignas(8) char records[8192];
  // The listing of a helper's few dozen descriptors: a few reads at most.
  for (int read = 0; read < 64; ++read) {
    const long got = ::syscall(SYS_getdents64, fds, records, sizeof records);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* record = reinterpret_cast<const Record*>(records + at);
      if (record->length == 0) break;
      at += record->length;
      remove_if_held_lock(fds, record->name);
    }
  }
}

extern "C" void on_ending_signal(int signal) {
  remove_held_locks();
  // The status a shell gives a process ended by that signal.
  ::_exit(128 + signal);
}

}  // namespace

void end_leaving_no_lock() {
  own_descriptors = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  ::sigfillset(&action.sa_mask);
  (void)::sigaction(SIGHUP, &action, nullptr);
  (void)::sigaction(SIGALRM, &action, nullptr);
}

}  // namespace orvane::git_helper
