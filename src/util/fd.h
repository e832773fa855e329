// An owned file descriptor and the few blocking I/O loops built on it.
#pragma once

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
// made first when missing. On failure `folder` is empty, `error` holds the
// errno of the failing call, `missing` says the name is absent (only without
// `create`) and `link` that a symbolic link stands at the name.
struct FolderStep {
  Fd folder;
  int error = 0;
  bool missing = false;
  bool link = false;
};
FolderStep open_real_folder(int parent, const std::string& name, bool create);

}  // namespace orvane
