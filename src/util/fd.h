// An owned file descriptor and the few blocking I/O loops built on it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane {

// Owns one descriptor; closes it on destruction. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership and answers the descriptor (-1 when empty).
  int release();
  // Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The loops below name a failure "{step}: {strerror}", or give the bare
// strerror when `step` is empty: the caller knows what the step was for (a
// path, a file's role) and names it, rather than cutting our text apart.

// Writes all of `data`, retrying on EINTR and short writes. Error: "write: {strerror}".
Status write_all(int fd, std::string_view data, std::string_view step = "write");

// Reads until end of file. Error: "read: {strerror}".
Result<std::string> read_to_end(int fd, std::string_view step = "read");

// A pipe whose two ends are O_CLOEXEC. Error: "pipe: {strerror}".
struct Pipe {
  Fd read_end;
  Fd write_end;
};
Result<Pipe> make_pipe(std::string_view step = "pipe");

// Sets or clears O_NONBLOCK.
Status set_nonblocking(int fd, bool nonblocking);

// One step of a walk down real folders: `name` below the open folder
// `parent`, opened without following a symbolic link and, with `create`,
// made first when missing (`created` then says this step made it). On
// failure `folder` is empty, `error` holds the errno of the failing call,
// `missing` says the name is absent (only without `create`) and `link` that a
// symbolic link stands at the name, with its text in `target`.
struct FolderStep {
  Fd folder;
  int error = 0;
  bool missing = false;
  bool link = false;
  bool created = false;
  std::string target;
};
FolderStep open_real_folder(int parent, const std::string& name, bool create);

// Opens `relative` below the open folder `root` with `flags` and `mode`
// (O_CLOEXEC added), never leaving it: symbolic links are followed while they
// stay below `root` (relative ones, and absolute ones naming a place inside
// `root_path`, the canonical path of `root`); a path or link leading out
// answers EXDEV, and /proc-style magic links are refused. The kernel does the
// confining (openat2 with RESOLVE_BENEATH) where it can; else, and for
// absolute links the kernel refuses, the folders are walked one name at a
// time with open_real_folder and links read by hand. As openat, O_NOFOLLOW
// and O_CREAT|O_EXCL leave a link at the last name unfollowed. Answers the
// descriptor, or -errno.
int open_beneath(int root, const std::filesystem::path& root_path, const std::filesystem::path& relative, int flags,
                 mode_t mode = 0);

// Opens `relative` below the open folder `root` only when no name on the way,
// the last included, is a symbolic link (openat2 with RESOLVE_NO_SYMLINKS as
// well as RESOLVE_BENEATH): what it opens is then named exactly by
// `relative`. Answers the descriptor or -errno (ELOOP for a link met, ENOSYS
// where open_beneath does not ask the kernel).
int open_linkless_beneath(int root, const std::filesystem::path& relative, int flags);

// Whether open_beneath asks the kernel (openat2) first. Off for good once the
// kernel answers ENOSYS, or from the start with ORVANE_NO_OPENAT2=1 in the
// environment (read once); tests switch it to run both ways.
bool beneath_uses_openat2();
void set_beneath_uses_openat2(bool use);

}  // namespace orvane
