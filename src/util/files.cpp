/*
 * Whole-file reading, writing, replacing and removing on top of POSIX calls, with failures turned
 * into text that callers can show. Both public readers go through read_regular, which answers bare
 * error numbers that each reader words in its own way. Atomic writes run from write_file_atomic
 * through replace_file to replace_through, the core that replace_in also uses; failures come back
 * as a step, a path and an error number and become text only at the outermost layer. The functions
 * keep no state between calls, while a TempDir owns its folder through a non-empty path.
 */
#include "util/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "util/fd.h"

namespace orvane::files {
namespace {

// The error number is a parameter, so callers read errno before building the text can change it.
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

// The path goes into the step name, so a failure reads "write {path}: {strerror}", also when the
// file was opened by append_file.
Status write_to(const Fd& fd, const std::filesystem::path& path, std::string_view bytes) {
  return write_all(fd.get(), bytes, "write " + path.string());
}

// Up to `limit` bytes of the regular file at `path`, links followed; opened
// without waiting, so a pipe is refused, never waited on. Fails with the
// errno of the failed step, or 0 for a file that is not regular.
std::expected<std::string, int> read_regular(const std::filesystem::path& path, std::uint64_t limit) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(errno);
  Fd fd(raw);
  struct stat info {};
  // The type is checked on the open descriptor, not on the path, so the file judged is the file
  // read even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  // Opening a folder read-only succeeds, so it is turned away here with its own errno; the 0 below
  // is no real error number and marks the other kinds.
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(0);
  std::string bytes;
  std::string buffer(1 << 16, '\0');
  // Reads to end of file instead of relying on st_size, which is 0 for many /proc files. A file
  // longer than `limit` is cut there without an error, and a limit of 0 gives an empty string once
  // the checks above pass.
  while (bytes.size() < limit) {
    // With a limit of 100000, the first read asks for 65536 bytes and, if that one is filled, the
    // next for 34464.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - bytes.size()));
    const ssize_t got = ::read(fd.get(), buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_regular(path, UINT64_MAX);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == 0) return fail("read " + path.string() + ": " + kNotRegular);
  return fail(step_error("read", path, bytes.error()));
}

// On Linux, ENOENT gives "No such file or directory (os error 2)".
std::string io_error_text(int os_error) {
  return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
}

Result<std::string> read_bytes(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = read_regular(path, limit);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == 0) return fail(kNotRegular);
  return fail(io_error_text(bytes.error()));
}

Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // O_TRUNC drops the old content before the new is written, so a failed write leaves the file
  // empty or partial; write_file_atomic avoids that.
  Fd fd = TRY(open_file(path, O_WRONLY | O_CREAT | O_TRUNC, mode, "write"));
  return write_to(fd, path, bytes);
}

namespace {

// A fresh temporary name for `name` ("{name}.tmp-{pid}-{random}"), hidden
// beside it with a leading dot when `hidden`.
std::string fresh_temporary(const std::string& name, bool hidden) {
  // For "a.txt", process 7 and random number 42, the hidden form is ".a.txt.tmp-7-42".
  std::random_device random;
  return (hidden ? "." : "") + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

// The replacement in the open folder `folder` through the temporary
// `temporary` (removed first when `given`: an earlier write's, or a link,
// may stand there). Failure paths are the names in the folder.
std::expected<void, ReplaceFailure> replace_through(int folder, const std::string& name, const std::string& temporary,
                                                    bool given, std::string_view bytes, mode_t mode, bool sync) {
  using Step = ReplaceFailure::Step;
  // Without this, a leftover would make the O_EXCL open below fail with EEXIST. The result is
  // ignored because usually nothing is there to remove.
  if (given) (void)::unlinkat(folder, temporary.c_str(), 0);  // a link there goes, not what it points to
  // Callers pass errno as an argument, so it is saved before unlinkat can overwrite it.
  const auto failed = [&](Step step, const std::string& where, int error) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(ReplaceFailure{step, where, error});
  };
  {
    int raw;
    do {
      raw = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (raw < 0 && errno == EINTR);
    // Does not go through `failed`: this call has made no file yet, and after EEXIST the name
    // belongs to something else that must stay.
    if (raw < 0) return std::unexpected(ReplaceFailure{Step::open, temporary, errno});
    Fd fd(raw);
    // A short write only advances `rest`: if 4 of 10 bytes are taken, the next round offers the
    // other 6. Empty `bytes` skip the loop and leave an empty file.
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return failed(Step::write, temporary, errno);
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Must come before the rename, or a crash could leave the target name on a file whose content
    // never reached the disk.
    if (sync && ::fsync(fd.get()) != 0) return failed(Step::sync, temporary, errno);
  }
  // Both names lie in the same folder, so the rename swaps the entry in one step instead of
  // copying.
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return failed(Step::rename, name, errno);
  return {};
}

}  // namespace

std::expected<void, ReplaceFailure> replace_in(int folder, const std::string& name, std::string_view bytes,
                                               const Replacement& how) {
  // openat and renameat would follow a slash or ".." out of `folder`, so just a single plain name
  // is let through.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::unexpected(ReplaceFailure{ReplaceFailure::Step::open, name, EINVAL});
  }
  const bool given = !how.temporary.empty();
  return replace_through(folder, name, given ? how.temporary : fresh_temporary(name, true), given, bytes, how.mode,
                         how.sync);
}

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                 const Replacement& how) {
  // A bare "notes.txt" has an empty parent, which open would refuse, so "." is opened instead.
  // Failure paths still use the empty parent and so show no "./".
  const std::filesystem::path parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  const bool given = !how.temporary.empty();
  const std::string temporary = given ? how.temporary : fresh_temporary(name, false);
  int raw;
  do {
    raw = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(ReplaceFailure{ReplaceFailure::Step::open, path.parent_path() / temporary, errno});
  const Fd folder(raw);
  auto replaced = replace_through(folder.get(), name, temporary, given, bytes, how.mode, how.sync);
  if (replaced) return {};
  ReplaceFailure failure = std::move(replaced.error());
  // replace_through knows names within the folder only; for "a/b.txt", a failed rename's "b.txt"
  // becomes "a/b.txt" here.
  failure.path = path.parent_path() / failure.path;
  return std::unexpected(std::move(failure));
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // Only the mode is set, so Replacement's defaults supply the sync and the random temporary name.
  auto replaced = replace_file(path, bytes, {.mode = mode});
  if (replaced) return {};
  const ReplaceFailure& failure = replaced.error();
  // A failed open of the folder or the temporary is worded as "write" too.
  const char* step = failure.step == ReplaceFailure::Step::sync     ? "sync"
                     : failure.step == ReplaceFailure::Step::rename ? "rename"
                                                                    : "write";
  return fail(step_error(step, failure.path, failure.error));
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // With O_APPEND the kernel places each write at the file's current end, so existing content is
  // kept.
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
  // Links are removed, not followed. An error can come after part of the tree is already gone.
  std::filesystem::remove_all(path, error);
  if (error) return fail("remove " + path.string() + ": " + error.message());
  return {};
}

Result<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked. The entry's strings
  // live in `buffer`, so the folder is copied into a path before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return std::filesystem::path(found->pw_dir);
  return fail("no home folder");
}

Result<TempDir> TempDir::create(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp needs the six trailing X's and overwrites them in place, so `pattern` holds the real
  // folder name afterwards.
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string("make temporary folder: ") + std::strerror(errno));
  return TempDir(std::filesystem::path(pattern));
}

// A moved-from path has unspecified content; clearing it keeps two objects from removing the same
// folder.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this check, assigning an object to itself would delete the folder it still owns.
  if (this != &other) {
    if (!path_.empty()) (void)files::remove_all(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  // A destructor cannot report a failure, so the status is dropped; an empty path means the folder
  // was moved away.
  if (!path_.empty()) (void)files::remove_all(path_);
}

}  // namespace orvane::files
