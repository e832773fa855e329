#include "deploy/pack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "deploy/gzip_writer.h"
#include "deploy/tar_writer.h"
#include "util/fd.h"

namespace orvane::deploy {

namespace {

namespace fs = std::filesystem;

std::string os_error(int error) { return std::strerror(error); }

struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// The folders above an item, innermost first, by identity: a folder met
// again among them is a link loop.
struct Ancestor {
  dev_t device;
  ino_t inode;
  std::shared_ptr<const Ancestor> parent;
};

struct Item {
  fs::path path;
  std::string name;  // in the archive
  bool is_folder;
  bool is_link;
  std::shared_ptr<const Ancestor> parents;
};

Result<struct stat> metadata(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(fmt::format("{} when getting metadata for {}", os_error(errno), path.string()));
  }
  return info;
}

// Whether `path` is `folder` or lies below it (both canonical).
bool is_within(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

class Packer {
 public:
  // `dist` is the build folder: no link is followed out of it.
  Packer(GzipWriter gzip, fs::path dist) : gzip_(std::move(gzip)), dist_(std::move(dist)) {}

  // Resolves the build folder itself, which must be no link.
  Status open_dist() {
    std::error_code error;
    fs::path whole = fs::absolute(dist_, error).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();
    const fs::path parent = error ? fs::path() : fs::canonical(whole.parent_path(), error);
    if (error) return fail(fmt::format("{} when getting metadata for {}", error.message(), dist_.string()));
    shown_from_ = whole.parent_path();
    dist_real_ = parent / whole.filename();
    return stays_inside(dist_);
  }

  // A link that leads out of the build folder is refused, naming it: what
  // it points to was never built here (a link from the team's repository
  // to a folder of the computer, copied by the build) and must not be sent.
  Status stays_inside(const fs::path& path) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {};
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    // A link to nothing fails where it is read, as before.
    if (error || is_within(target, dist_real_)) return {};
    const fs::path written = fs::read_symlink(path, error);
    const fs::path shown = fs::absolute(path, error).lexically_normal().lexically_relative(shown_from_);
    return fail(fmt::format("{} is a link to {}, outside the build folder; a link that leaves it is not deployed",
                            shown.string(), written.empty() ? target.string() : written.string()));
  }

  // The header and contents of a file that is not a folder, links followed.
  Status add_entry(const fs::path& path, const std::string& name) {
    const struct stat info = TRY(metadata(path));
    if (S_ISREG(info.st_mode)) return add_file(path, name);
    if (S_ISSOCK(info.st_mode)) return fail(fmt::format("{}: socket can not be archived", path.string()));
    TarType type;
    if (S_ISFIFO(info.st_mode)) {
      type = TarType::fifo;
    } else if (S_ISCHR(info.st_mode)) {
      type = TarType::character_device;
    } else if (S_ISBLK(info.st_mode)) {
      type = TarType::block_device;
    } else {
      return fail(fmt::format("{} has unknown file type", path.string()));
    }
    return gzip_.write(TRY(tar_header(name, type, 0, info.st_mode, info.st_rdev)));
  }

  Status add_folder(const std::string& name) {
    return gzip_.write(TRY(tar_header(name + "/", TarType::folder, 0, 0755)));
  }

  Status walk(const fs::path& root, const std::string& root_name) {
    std::vector<Item> stack;
    stack.push_back({root, root_name, true, false, nullptr});
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      if (item.is_link || !item.parents) TRY_STATUS(stays_inside(item.path));
      if (!item.is_folder && !item.is_link) {
        TRY_STATUS(add_entry(item.path, item.name));
        continue;
      }
      const struct stat info = TRY(metadata(item.path));
      if (!S_ISDIR(info.st_mode)) {
        TRY_STATUS(add_entry(item.path, item.name));
        continue;
      }
      for (const Ancestor* above = item.parents.get(); above; above = above->parent.get()) {
        if (above->device == info.st_dev && above->inode == info.st_ino) {
          return fail(fmt::format("{}: link loop", item.path.string()));
        }
      }
      auto here = std::make_shared<const Ancestor>(Ancestor{info.st_dev, info.st_ino, item.parents});
      TRY_STATUS(push_entries(item, here, stack));
      TRY_STATUS(add_folder(item.name));
    }
    return {};
  }

  Result<std::string> finish() {
    TRY_STATUS(gzip_.write(tar_end()));
    return gzip_.finish();
  }

 private:
  Status add_file(const fs::path& path, const std::string& name) {
    // Opened without waiting: a pipe swapped in after the status was read
    // is refused, never waited on.
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return fail(os_error(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(os_error(errno));
    if (!S_ISREG(info.st_mode)) return fail(fmt::format("{}: not a regular file any more", path.string()));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    packed_ += size;
    if (packed_ > kPackedBytes) {
      return fail(fmt::format("the build output is over {} MiB ({} with {}); it is not deployed", kPackedBytes >> 20,
                              path.string(), size));
    }
    TRY_STATUS(gzip_.write(TRY(tar_header(name, TarType::file, size, info.st_mode))));
    std::uint64_t left = size;
    while (left > 0) {
      const ssize_t got = ::read(file.get(), buffer_.get(), std::min<std::uint64_t>(left, kBuffer));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(os_error(errno));
      // A file cut short while we read it would leave a header promising
      // bytes that never come.
      if (got == 0) return fail(fmt::format("{}: the file got shorter while it was packed", path.string()));
      TRY_STATUS(gzip_.write(std::string_view(buffer_.get(), static_cast<std::size_t>(got))));
      left -= static_cast<std::uint64_t>(got);
    }
    return gzip_.write(tar_padding(size));
  }

  // Pushes the folder's entries in listing order, so they come off the stack
  // in the reverse order.
  static Status push_entries(const Item& folder, const std::shared_ptr<const Ancestor>& here,
                             std::vector<Item>& stack) {
    std::unique_ptr<DIR, DirCloser> listing(::opendir(folder.path.c_str()));
    if (!listing) return fail(os_error(errno));
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) return fail(os_error(errno));
        break;
      }
      const std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      const fs::path path = folder.path / entry_name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
          return fail(fmt::format("{} when getting metadata for {}", os_error(errno), path.string()));
        }
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
      }
      stack.push_back({path, folder.name + "/" + std::string(entry_name), type == DT_DIR, type == DT_LNK, here});
    }
    return {};
  }

  static constexpr std::size_t kBuffer = 64 * 1024;
  // Far beyond a built web app; the archive is held in memory, so a planted
  // huge file ends the packing rather than filling it.
  static constexpr std::uint64_t kPackedBytes = 512u << 20;
  std::uint64_t packed_ = 0;
  GzipWriter gzip_;
  fs::path dist_;
  fs::path dist_real_;   // canonical
  fs::path shown_from_;  // the folder holding dist: links are named from there
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBuffer);
};

bool is_regular_target(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<std::string> pack(const fs::path& dist) {
  if (!is_regular_target(dist / "public" / "index.html") || !is_regular_target(dist / "server.js")) {
    return fail(std::string(kNoBuildOutput));
  }
  Packer packer(TRY(GzipWriter::open(6)), dist);
  TRY_STATUS(packer.open_dist());
  TRY_STATUS(packer.walk(dist / "public", "public"));
  TRY_STATUS(packer.stays_inside(dist / "server.js"));
  TRY_STATUS(packer.add_entry(dist / "server.js", "server.js"));
  return packer.finish();
}

}  // namespace orvane::deploy
