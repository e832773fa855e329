#include "util/inside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "util/files.h"

namespace orvane::inside {
namespace fs = std::filesystem;
namespace {

bool leads_nowhere(int error) { return error == ENOENT || error == ENOTDIR || error == EXDEV; }

std::string named(const fs::path& relative, std::string_view reason) {
  if (relative.empty()) return std::string(reason);
  return relative.string() + ": " + std::string(reason);
}

// The type of an entry the listing did not type, asked without following a
// link.
unsigned char asked_type(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_FIFO;  // a pipe, socket or device: treated alike
}

unsigned char plain_type(unsigned char type) {
  return type == DT_SOCK || type == DT_CHR || type == DT_BLK ? static_cast<unsigned char>(DT_FIFO) : type;
}

struct FolderWalker {
  const Walk& how;
  std::size_t met = 0;

  Status folder(int folder, const std::string& path, int depth) {
    if (depth > how.deepest) return fail(how.past(path, Past::depth));
    // Read one entry past what the count allows, never more: a folder that
    // something keeps filling ends the walk without filling memory first.
    const std::size_t left = how.most > met ? how.most - met : 0;
    const Listing listing = list_at_most(folder, left == SIZE_MAX ? SIZE_MAX : left + 1);
    for (const Entry& entry : listing.entries) {
      if (++met > how.most) return fail(how.past(path, Past::count));
      const std::string inner = below(path, entry.name);
      const bool enter = TRY(how.visit(Walking{folder, entry, inner, depth}));
      if (!enter || entry.type != DT_DIR) continue;
      FolderStep step = open_real_folder(folder, entry.name, false);
      if (!step.folder) continue;  // gone, or swapped for a link
      TRY_STATUS(this->folder(step.folder.get(), inner, depth + 1));
    }
    if (!listing.complete && how.cut_short) how.cut_short(path);
    return {};
  }
};

}  // namespace

int open_below(const Folder& folder, const fs::path& relative, int flags, mode_t mode) {
  return open_beneath(folder.fd.get(), folder.path, relative.empty() ? fs::path(".") : relative, flags, mode);
}

std::string below(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

std::string error_text(int error) {
  if (error == EXDEV) return "outside the folder";
  if (error == ENXIO) return files::kNotRegular;  // a socket: opened, it would not be a file
  return std::strerror(error);
}

std::expected<Folder, int> open_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  // The path of what was opened, as the system holds it: the one open
  // answers both, so the path names the folder the descriptor holds.
  char name[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  const ssize_t length = ::readlink(proc.c_str(), name, sizeof name);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof name && name[0] == '/') {
    return Folder{fs::path(std::string(name, static_cast<std::size_t>(length))), std::move(fd)};
  }
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return std::unexpected(errno);
  return Folder{fs::path(resolved), std::move(fd)};
}

Result<Folder> open(const fs::path& folder) {
  auto opened = open_folder(folder);
  if (!opened) return fail(named(folder, std::strerror(opened.error())));
  return std::move(*opened);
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

Result<std::optional<struct stat>> status(const Folder& folder, const fs::path& relative) {
  // Opened without waiting (O_PATH would leave a link at the name unfollowed
  // where the folders are walked by hand).
  const int raw = open_below(folder, relative, O_RDONLY | O_NONBLOCK);
  if (raw == -ENXIO) {  // a socket: no file of ours, whatever it is
    struct stat socket {};
    socket.st_mode = S_IFSOCK;
    return std::optional(socket);
  }
  if (raw < 0 && leads_nowhere(-raw)) return std::optional<struct stat>();
  if (raw < 0) return fail(named(relative, error_text(-raw)));
  const Fd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(named(relative, std::strerror(errno)));
  return std::optional(info);
}

Result<std::optional<struct stat>> status(const fs::path& folder, const fs::path& relative) {
  return status(TRY(open(folder)), relative);
}

Result<Kind> kind_of(const Folder& folder, const fs::path& relative) {
  const auto info = TRY(status(folder, relative));
  if (!info) return Kind::none;
  if (S_ISREG(info->st_mode)) return Kind::file;
  return S_ISDIR(info->st_mode) ? Kind::folder : Kind::other;
}

Result<Kind> kind_of(const fs::path& folder, const fs::path& relative) { return kind_of(TRY(open(folder)), relative); }

Entered enter(const Folder& root, const fs::path& relative, bool create) {
  Entered entered;
  entered.at = root.path;
  Fd at(::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!at) {
    entered.error = errno;
    return entered;
  }
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    if (name.empty()) continue;
    entered.at /= part;
    if (name == "." || name == ".." || name == "/") {
      entered.error = EINVAL;
      return entered;
    }
    FolderStep step = open_real_folder(at.get(), name, create);
    if (step.missing) return entered;
    if (!step.folder) {
      entered.error = step.error;
      entered.link = step.link;
      return entered;
    }
    at = std::move(step.folder);
  }
  entered.folder = Folder{entered.at, std::move(at)};
  return entered;
}

int open_file(const Folder& folder, const std::string& name, int flags, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return -EINVAL;
  int raw;
  do {
    raw = ::openat(folder.fd.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return errno == ENXIO || errno == EISDIR ? -ENXIO : -errno;
  Fd opened(raw);
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return -errno;
  if (!S_ISREG(info.st_mode)) return -ENXIO;
  if (!set_nonblocking(opened.get(), false)) return -errno;
  return opened.release();
}

std::vector<std::string> names(int folder) {
  std::vector<std::string> found;
  for (Entry& entry : list(folder).entries) found.push_back(std::move(entry.name));
  return found;
}

Listing list(int folder) { return list_at_most(folder, SIZE_MAX); }

Listing list_at_most(int folder, std::size_t most) {
  Listing listing;
  const EntryStream opened = list_entries(folder);
  if (!opened) {
    listing.complete = false;
    listing.error = errno;
    return listing;
  }
  while (listing.entries.size() < most) {
    errno = 0;
    const dirent* entry = ::readdir(opened.get());
    if (entry == nullptr) {
      listing.complete = errno == 0;
      listing.error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry->d_type != DT_UNKNOWN ? plain_type(entry->d_type) : asked_type(folder, entry->d_name);
    listing.entries.push_back(Entry{std::string(name), type});
  }
  return listing;
}

Status walk(int folder, const std::string& path, const Walk& how) { return FolderWalker{how}.folder(folder, path, 0); }

namespace {

// A folder by its identity on the file system.
struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
  bool operator<(const Identity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

std::optional<Identity> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino};
}

// One folder on the way down from the removal's start: its name in the folder
// above and what it was when entered.
struct Level {
  std::string name;
  Identity identity;
};

// The entries a removal reads in all, counted as they are read: far past
// any tree the program makes, it ends a removal that something keeps filling.
constexpr std::size_t kMostRemovalEntries = std::size_t{1} << 26;

// Empties the open folder `at` of everything but its real folders, read one
// entry at a time: files, links and the rest are unlinked as they are read.
// Answers the first folder below it that is not in `passed_over` (opened,
// never through a link), or nothing once none is left or `read` passes the
// bound.
std::optional<std::pair<std::string, FolderStep>> next_folder_below(int at, const std::set<Identity>& passed_over,
                                                                    std::size_t& read) {
  const EntryStream listing = list_entries(at);
  if (!listing) return std::nullopt;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (++read > kMostRemovalEntries) return std::nullopt;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry->d_type != DT_UNKNOWN ? plain_type(entry->d_type) : asked_type(at, entry->d_name);
    if (type != DT_DIR && ::unlinkat(at, name.c_str(), 0) == 0) continue;
    FolderStep below = open_real_folder(at, name, false);
    if (!below.folder) {
      (void)::unlinkat(at, name.c_str(), 0);  // no folder (any more): a file or link
      continue;
    }
    const auto identity = identity_of(below.folder.get());
    if (!identity || passed_over.contains(*identity)) continue;
    return std::pair{name, std::move(below)};
  }
  return std::nullopt;
}

}  // namespace

void remove_tree(int parent, const std::string& name) {
  FolderStep top = open_real_folder(parent, name, false);
  if (!top.folder) {
    (void)::unlinkat(parent, name.c_str(), 0);
    return;
  }
  // One folder is held at a time, however deep the tree: the walk goes down
  // to a folder with no folder left in it, empties and removes it, and goes
  // back up through "..", which must be the very folder it came down from
  // (a folder moved meanwhile ends the walk, leaving the rest). A folder that
  // cannot be removed is passed over from then on.
  const auto top_identity = identity_of(top.folder.get());
  if (!top_identity) return;
  std::vector<Level> levels{{name, *top_identity}};
  std::set<Identity> passed_over;
  std::size_t read = 0;
  Fd at = std::move(top.folder);
  while (read <= kMostRemovalEntries) {
    if (auto below = next_folder_below(at.get(), passed_over, read)) {
      const auto identity = identity_of(below->second.folder.get());
      if (!identity) return;
      levels.push_back({std::move(below->first), *identity});
      at = std::move(below->second.folder);
      continue;
    }
    const Level done = std::move(levels.back());
    levels.pop_back();
    if (levels.empty()) {
      at.reset();
      (void)::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR);
      return;
    }
    Fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!up || identity_of(up.get()) != std::optional(levels.back().identity)) return;
    at = std::move(up);
    if (::unlinkat(at.get(), done.name.c_str(), AT_REMOVEDIR) != 0) passed_over.insert(done.identity);
  }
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
  auto replaced = files::replace_in(above.get(), name, bytes,
                                    {.mode = how.mode, .sync = how.sync, .temporary = how.temporary});
  if (!replaced) return failed(replaced.error().error);
  return {};
}

int replace_at(int folder, const std::string& name, std::string_view bytes, mode_t mode, bool sync) {
  auto replaced = files::replace_in(folder, name, bytes, {.mode = mode, .sync = sync});
  return replaced ? 0 : replaced.error().error;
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

EntryStream list_entries(int folder) {
  // A fresh descriptor of the folder: fdopendir takes it and reads from its
  // own start.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return EntryStream(nullptr, ::closedir);
  EntryStream listing(::fdopendir(copy), ::closedir);
  if (!listing) {
    const int error = errno;
    ::close(copy);
    errno = error;
  }
  return listing;
}

Result<std::vector<std::string>> read_names(int folder, const fs::path& shown) {
  Listing listing = list(folder);
  if (!listing.complete) return fail(named(shown, std::strerror(listing.error)));
  std::vector<std::string> found;
  for (Entry& entry : listing.entries) found.push_back(std::move(entry.name));
  return found;
}

}  // namespace orvane::inside
