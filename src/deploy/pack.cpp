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
#include <unordered_map>
#include <vector>

#include "deploy/gzip_writer.h"
#include "deploy/tar_writer.h"
#include "util/fd.h"
#include "util/inside.h"

namespace orvane::deploy {

namespace {

namespace fs = std::filesystem;

std::string os_error(int error) { return std::strerror(error); }

// Every open below the build folder: never waits on a pipe, never makes a
// terminal ours.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A folder's identity: the same folder reached again through a link has it.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 31 + static_cast<std::uint64_t>(id.device));
  }
};

// An entry still to pack: its name in the open folder that listed it, and
// its way from the build folder (which a link at the name is resolved along).
struct Item {
  std::shared_ptr<const Fd> folder;
  std::string name;
  fs::path relative;   // below dist
  std::string stored;  // in the archive
};

// What stands at an item, opened: its descriptor and status.
struct Opened {
  Fd fd;
  struct stat info {};
};

std::string link_text(int folder, const std::string& name) {
  std::string buffer(4096, '\0');
  const ssize_t got = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

int open_at(int folder, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

// The build folder is held open and walked by descriptor: every entry is
// opened by its name in the folder that listed it (a link there is resolved
// below the build folder's descriptor, never by path), its kind taken from
// what was opened and its bytes read from that same descriptor, so a name
// swapped meanwhile can never lead the walk outside.
class Packer {
 public:
  // `dist` is the build folder as given (errors name paths from it).
  Packer(GzipWriter gzip, fs::path dist, const PackBounds& bounds)
      : gzip_(std::move(gzip)), dist_(std::move(dist)), bounds_(bounds) {}

  // Opens the build folder, which must be no link, in the folder holding it.
  // Answers false when it is not there.
  Result<bool> open_dist() {
    std::error_code error;
    fs::path whole = fs::absolute(dist_, error).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();
    if (error) return fail(fmt::format("{} when getting metadata for {}", error.message(), dist_.string()));
    auto held = inside::open(whole.parent_path());
    if (!held) return false;
    const inside::Folder& holder = *held;
    dist_name_ = whole.filename();
    dist_real_ = holder.path / dist_name_;
    const int raw = open_at(holder.fd.get(), dist_name_.c_str(), kOpenFlags | O_NOFOLLOW);
    if (raw == -ELOOP) return fail(leaves(dist_name_, link_text(holder.fd.get(), dist_name_)));
    if (raw == -ENOENT || raw == -ENOTDIR || raw == -ENXIO) return false;
    if (raw < 0) return fail(fmt::format("{} when getting metadata for {}", os_error(-raw), dist_.string()));
    auto opened = std::make_shared<const Fd>(raw);
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    dist_fd_ = std::move(opened);
    return true;
  }

  // Whether `relative` is a regular file below the build folder (links
  // inside followed). One reached through a link that leaves the folder
  // counts as there: the walk names that link.
  bool has_file(const fs::path& relative) const {
    const int raw = open_beneath(dist_fd_->get(), dist_real_, relative, kOpenFlags);
    if (raw == -EXDEV) return true;
    if (raw < 0) return false;
    const Fd file(raw);
    struct stat info {};
    return ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
  }

  // The tree at `name` in the build folder, depth first.
  Status add_tree(const std::string& name) {
    std::vector<Item> stack;
    stack.push_back({dist_fd_, name, fs::path(name), name});
    TRY_STATUS(count_entry(stack.back()));
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      Opened opened = TRY(open_item(item));
      if (!S_ISDIR(opened.info.st_mode)) {
        TRY_STATUS(add_entry(opened, item));
        continue;
      }
      TRY_STATUS(first_visit(opened.info, item));
      TRY_STATUS(push_entries(std::move(opened.fd), item, stack));
      TRY_STATUS(add_folder(item));
    }
    return {};
  }

  // The file at `name` in the build folder, which must be no folder.
  Status add_file_at(const std::string& name) {
    const Item item{dist_fd_, name, fs::path(name), name};
    TRY_STATUS(count_entry(item));
    const Opened opened = TRY(open_item(item));
    return add_entry(opened, item);
  }

  Result<std::string> finish() {
    TRY_STATUS(gzip_.write(tar_end()));
    return gzip_.finish();
  }

 private:
  fs::path shown(const Item& item) const { return dist_ / item.relative; }

  // A link that leads out of the build folder is refused, naming it: what
  // it points to was never built here (a link from the team's repository
  // to a folder of the computer, copied by the build) and must not be sent.
  // `shown` is its path from the folder holding dist.
  static std::string leaves(const fs::path& shown, const std::string& written) {
    return fmt::format("{} is a link to {}, outside the build folder; a link that leaves it is not deployed",
                       shown.lexically_normal().string(), written);
  }

  // Opens the item's name in its folder without following a link; a link
  // there is followed only below the build folder.
  Result<Opened> open_item(const Item& item) const {
    int raw = open_at(item.folder->get(), item.name.c_str(), kOpenFlags | O_NOFOLLOW);
    if (raw == -ELOOP) {
      raw = open_beneath(dist_fd_->get(), dist_real_, item.relative, kOpenFlags);
      if (raw == -EXDEV) return fail(leaves(dist_name_ / item.relative, link_text(item.folder->get(), item.name)));
      if (raw < 0 && raw != -ENXIO) {
        return fail(fmt::format("{} when getting metadata for {}", os_error(-raw), shown(item).string()));
      }
    }
    if (raw == -ENXIO) return fail(fmt::format("{}: socket can not be archived", shown(item).string()));
    if (raw == -ENOENT) {
      return fail(fmt::format("{} when getting metadata for {}", os_error(ENOENT), shown(item).string()));
    }
    if (raw < 0) return fail(os_error(-raw));
    Opened opened{Fd(raw)};
    if (::fstat(opened.fd.get(), &opened.info) != 0) {
      return fail(fmt::format("{} when getting metadata for {}", os_error(errno), shown(item).string()));
    }
    return opened;
  }

  // The header and contents of what was opened, which is no folder.
  Status add_entry(const Opened& opened, const Item& item) {
    const struct stat& info = opened.info;
    if (S_ISREG(info.st_mode)) return add_file(opened, item);
    if (S_ISSOCK(info.st_mode)) return fail(fmt::format("{}: socket can not be archived", shown(item).string()));
    TarType type;
    if (S_ISFIFO(info.st_mode)) {
      type = TarType::fifo;
    } else if (S_ISCHR(info.st_mode)) {
      type = TarType::character_device;
    } else if (S_ISBLK(info.st_mode)) {
      type = TarType::block_device;
    } else {
      return fail(fmt::format("{} has unknown file type", shown(item).string()));
    }
    return write_header(item, TRY(tar_header(item.stored, type, 0, info.st_mode, info.st_rdev)), 0);
  }

  Status add_folder(const Item& item) {
    return write_header(item, TRY(tar_header(item.stored + "/", TarType::folder, 0, 0755)), 0);
  }

  Status add_file(const Opened& opened, const Item& item) {
    const auto size = static_cast<std::uint64_t>(opened.info.st_size);
    TRY_STATUS(write_header(item, TRY(tar_header(item.stored, TarType::file, size, opened.info.st_mode)), size));
    std::uint64_t left = size;
    while (left > 0) {
      const ssize_t got = ::read(opened.fd.get(), buffer_.get(), std::min<std::uint64_t>(left, kBuffer));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(os_error(errno));
      // A file cut short while we read it would leave a header promising
      // bytes that never come.
      if (got == 0) return fail(fmt::format("{}: the file got shorter while it was packed", shown(item).string()));
      TRY_STATUS(gzip_.write(std::string_view(buffer_.get(), static_cast<std::size_t>(got))));
      left -= static_cast<std::uint64_t>(got);
    }
    return gzip_.write(tar_padding(size));
  }

  // Writes an entry's header once the whole entry (header, `size` bytes of
  // content and their padding) is known to fit the archive's bound.
  Status write_header(const Item& item, const std::string& header, std::uint64_t size) {
    archived_ += header.size() + size + tar_padding(size).size();
    if (archived_ > bounds_.bytes) {
      return fail(fmt::format("the build output is over {} MiB ({} with {}); it is not deployed", bounds_.bytes >> 20,
                              shown(item).string(), size));
    }
    return gzip_.write(header);
  }

  // Counts an entry as it is found (before it waits on the stack, so a
  // folder of millions of names fails at the bound, not after listing them).
  Status count_entry(const Item& item) {
    if (++entries_ > bounds_.entries) {
      return fail(fmt::format("the build output has more than {} files and folders (at {}); it is not deployed",
                              bounds_.entries, shown(item).string()));
    }
    return {};
  }

  // A folder is packed once: links that reach it again would store it again
  // under every way there, which links that fan out multiply past any bound
  // (two links per level to the next folder: 2^n copies of the last one).
  Status first_visit(const struct stat& info, const Item& item) {
    const auto [first, fresh] = visited_.try_emplace(FolderId{info.st_dev, info.st_ino}, item.stored);
    if (fresh) return {};
    const std::string& earlier = first->second;
    if (item.stored.starts_with(earlier + "/")) return fail(fmt::format("{}: link loop", shown(item).string()));
    return fail(fmt::format("{} is the folder {} again, reached through a link; a folder is packed only once",
                            shown(item).string(), (dist_ / earlier).string()));
  }

  // Pushes the entries of the open folder in listing order, so they come off
  // the stack in the reverse order; each is opened when it comes off.
  Status push_entries(Fd folder, const Item& item, std::vector<Item>& stack) {
    auto held = std::make_shared<const Fd>(std::move(folder));
    const inside::EntryStream listing = inside::list_entries(held->get());
    if (!listing) return fail(os_error(errno));
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) return fail(os_error(errno));
        break;
      }
      const std::string entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      stack.push_back({held, entry_name, item.relative / entry_name, item.stored + "/" + entry_name});
      TRY_STATUS(count_entry(stack.back()));
    }
    return {};
  }

  static constexpr std::size_t kBuffer = 64 * 1024;
  GzipWriter gzip_;
  fs::path dist_;
  PackBounds bounds_;
  std::uint64_t entries_ = 0;
  std::uint64_t archived_ = 0;  // before compression
  std::unordered_map<FolderId, std::string, FolderIdHash> visited_;  // the first name each was stored under
  fs::path dist_name_;  // links are named from the folder holding dist
  fs::path dist_real_;  // canonical
  std::shared_ptr<const Fd> dist_fd_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBuffer);
};

}  // namespace

Result<std::string> pack(const fs::path& dist, const PackBounds& bounds) {
  Packer packer(TRY(GzipWriter::open(6)), dist, bounds);
  if (!TRY(packer.open_dist()) || !packer.has_file("public/index.html") || !packer.has_file("server.js")) {
    return fail(std::string(kNoBuildOutput));
  }
  TRY_STATUS(packer.add_tree("public"));
  TRY_STATUS(packer.add_file_at("server.js"));
  return packer.finish();
}

}  // namespace orvane::deploy
