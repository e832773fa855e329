// Reads, writes and checks below the activity folder's descriptor (see
// inside.h).
#include "gitsync/inside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "activity/paths.h"
#include "gitsync/gitsync.h"
#include "util/files.h"
#include "util/mutex.h"
#include "util/text.h"

namespace orvane::gitsync {

namespace fs = std::filesystem;

namespace {

// The ignore, attribute and module files of the work tree: a student's
// longest is a few kilobytes.
constexpr std::uint64_t kWorkTreeFileBytes = 1024 * 1024;
// Folders below the root the work tree walk goes into; past it the step is
// refused rather than leave a folder libgit2 may read unchecked.
constexpr int kDeepestWorkFolder = 128;
// The references, logs and objects of `.git`: their depth and count.
constexpr int kDeepestGitFolder = 32;
constexpr std::size_t kMostGitEntries = 1'000'000;
constexpr std::uint64_t kReferenceBytes = 64 * 1024;
// The entries a look after a stopped step goes through, in the work tree and
// in `.git` each: it only names a cause, so it gives up rather than take long.
constexpr std::size_t kMostLookedAt = 200'000;

std::string too_large(std::uint64_t limit) { return fmt::format("larger than {} bytes", limit); }

bool special(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

// The open regular file `relative` below the root, with its size checked
// against `limit`; nullopt when missing.
Result<std::optional<Fd>> open_inside(const Folders& folders, const fs::path& relative, std::uint64_t limit) {
  const int fd = inside::open_below(folders.root, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd == -ENOENT) return std::optional<Fd>();
  if (fd < 0) return fail(activity::beneath_error(-fd));
  Fd file(fd);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return fail(files::io_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(files::io_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(std::string(files::kNotRegular));
  if (static_cast<std::uint64_t>(info.st_size) > limit) return fail(too_large(limit));
  return std::optional<Fd>(std::move(file));
}

bool skipped(std::string_view name) {
  for (std::string_view folder : skipped_folders)
    if (name == folder) return true;
  return false;
}

// The ignore, attribute and module files libgit2 reads in a work-tree folder
// `depth` below the root.
bool work_file(std::string_view name, int depth) {
  return name == ".gitignore" || name == ".gitattributes" || (depth == 0 && name == ".gitmodules");
}

// A pipe, socket or device at a name libgit2 opens holds nothing and would
// hold libgit2 up: it goes. Answers errno or 0.
int remove_special(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

// One ignore, attribute or module file of the work tree.
Status check_work_file(const Folders& folders, int folder, const std::string& name, const std::string& relative,
                       std::string_view context) {
  const auto refused = [&](const std::string& cause) { return fail(fmt::format("{}: {}: {}", context, relative, cause)); };
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return refused(files::io_error_text(errno));
  }
  if (special(info.st_mode)) {
    if (int error = remove_special(folder, name); error != 0) return refused(files::io_error_text(error));
    return {};
  }
  if (S_ISREG(info.st_mode)) {
    if (static_cast<std::uint64_t>(info.st_size) > kWorkTreeFileBytes) return refused(too_large(kWorkTreeFileBytes));
    return {};
  }
  if (!S_ISLNK(info.st_mode)) return {};
  // libgit2 follows the link by path: it must stay inside and end at a
  // regular file within the bound (a link inside works as the file would).
  if (auto opened = open_inside(folders, relative, kWorkTreeFileBytes); !opened) return refused(opened.error());
  return {};
}

// The walk of the work tree as libgit2 walks it for ignore and attribute
// files: never into a link, `.git` or a folder the layout ignores. `at_file`
// is told of each ignore, attribute and module file, `at_git` of each `.git`.
inside::Walk work_tree_walk(std::function<Status(const inside::Walking&)> at_file,
                            std::function<Status(const inside::Walking&)> at_git) {
  inside::Walk how;
  how.deepest = kDeepestWorkFolder;
  how.visit = [at_file = std::move(at_file), at_git = std::move(at_git)](const inside::Walking& at) -> Result<bool> {
    const std::string& name = at.entry.name;
    if (name == ".git") {
      TRY_STATUS(at_git(at));
      return false;
    }
    if (work_file(name, at.depth)) {
      TRY_STATUS(at_file(at));
      return false;
    }
    return !skipped(name);
  };
  return how;
}

// The files libgit2 reads or writes by path in `.git`, each with the most it
// should ever hold (0: any size; the role file is read by this module, with
// its own bound, and replaced whatever it holds).
struct GitFile {
  const char* folder;  // "" for `.git` itself
  const char* name;
  std::uint64_t limit;
};
constexpr GitFile kGitFiles[] = {
    {"", "HEAD", kReferenceBytes},
    {"", "ORIG_HEAD", kReferenceBytes},
    {"", "MERGE_HEAD", kReferenceBytes},
    {"", "REVERT_HEAD", kReferenceBytes},
    {"", "CHERRY_PICK_HEAD", kReferenceBytes},
    {"", "FETCH_HEAD", 16 * 1024 * 1024},
    {"", "config", 1024 * 1024},
    {"", "index", 1024ull * 1024 * 1024},
    {"", "packed-refs", 256 * 1024 * 1024},
    {"", "shallow", 16 * 1024 * 1024},
    {"", "commondir", 4096},
    {"", "gitdir", 4096},
    {"", std::string_view(role_file).data(), 0},
    {"info", "exclude", kWorkTreeFileBytes},
    {"info", "attributes", kWorkTreeFileBytes},
    {"info", "grafts", 16 * 1024 * 1024},
    {"info", "sparse-checkout", kWorkTreeFileBytes},
    {"objects/info", "alternates", 64 * 1024},
};

// The folders of `.git` that libgit2 (or this module) writes below by path:
// a link among them is refused.
constexpr const char* kGitFolders[] = {"info", "objects", "objects/info", "objects/pack", "refs", "logs",
                                       std::string_view(nested_folder).data()};

// The folders of `.git` whose whole trees libgit2 reads and writes by path.
struct GitTree {
  const char* name;
  std::uint64_t file_limit;  // 0: no bound (libgit2 streams or appends them)
};
constexpr GitTree kGitTrees[] = {{"refs", kReferenceBytes}, {"logs", 0}, {"objects", 0}};

// `relative` below `.git`, each folder on the way a real one (inside::enter).
// A link on the way: "{context}: .git/{relative}: a link, which the
// repository never holds".
Result<std::optional<inside::Folder>> open_git_path(const Folders& folders, const fs::path& relative,
                                                    std::string_view context) {
  inside::Entered entered = inside::enter(*folders.git, relative, false);
  if (entered.folder) return std::move(entered.folder);
  if (entered.error == 0) return std::optional<inside::Folder>();
  const std::string shown = (fs::path(".git") / relative).string();
  if (entered.link || entered.error == ELOOP)
    return fail(fmt::format("{}: {}: a link, which the repository never holds", context, shown));
  return fail(io_err(fmt::format("{}: {}", context, shown), entered.error));
}

// A folder as its device and inode with its times of last change: an entry
// made, removed or renamed in it changes them, and the change time cannot
// be set back.
struct FolderStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  struct timespec modified {};
  struct timespec changed {};
};

bool same_time(const struct timespec& one, const struct timespec& other) {
  return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

bool same_stamp(const FolderStamp& one, const FolderStamp& other) {
  return one.device == other.device && one.inode == other.inode && same_time(one.modified, other.modified) &&
         same_time(one.changed, other.changed);
}

// The folder `name` of the open folder, not followed if a link.
std::optional<FolderStamp> stamp_of(int folder, const char* name) {
  struct stat info;
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderStamp{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
}

// The folders of `.git/objects` that a walk found holding neither a link, a
// pipe nor a folder, each as stamped before that walk: while a folder's stamp
// stays the same nothing was made in it, and it is not walked again. The
// objects only grow (libgit2 never packs them), so this keeps a step's guard
// from walking them all each time in a helper that lives on. Process-wide,
// as the repositories are the folder's whoever asks.
class CleanFolders {
 public:
  bool holds(const FolderStamp& stamp) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto found = stamps_.find({stamp.device, stamp.inode});
    return found != stamps_.end() && same_stamp(found->second, stamp);
  }
  void add(const FolderStamp& stamp) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (stamps_.size() >= kMost) stamps_.clear();
    stamps_[{stamp.device, stamp.inode}] = stamp;
  }

 private:
  // The object folders of a few repositories (256 each, and `pack`, `info`).
  static constexpr std::size_t kMost = 8192;
  mutable Mutex mutex_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, FolderStamp> stamps_ GUARDED_BY(mutex_);
};

// Never destroyed: a step's thread may still look while the process ends.
CleanFolders& clean_object_folders() {
  static CleanFolders* const folders = new CleanFolders();
  return *folders;
}

// Whether a folder stamped so is old enough to be remembered: changed at
// least two seconds before `now`, so that a change made after the walk, even
// within the same tick of the file system's coarse clock, stamps it anew.
bool settled(const FolderStamp& stamp, const struct timespec& now) { return stamp.changed.tv_sec + 2 <= now.tv_sec; }

// One tree of `.git`: a link or pipe in it goes, a file past the tree's bound
// is refused. In `objects` a folder stamped as when a walk last found it
// clean (CleanFolders) is passed over.
Status guard_git_tree(int folder, const GitTree& tree, std::string_view context) {
  const bool objects = std::string_view(tree.name) == "objects";
  // The object folders walked now, by name, with their stamps from before,
  // and whether each was found clean.
  struct Walked {
    FolderStamp stamp;
    bool clean = true;
  };
  std::map<std::string, Walked> walked;
  // The folder of `objects` an entry's path is in.
  const auto walked_in = [&](const std::string& path) -> Walked* {
    const std::string_view below = std::string_view(path).substr(std::min(path.size(), std::strlen(tree.name) + 1));
    const auto found = walked.find(std::string(below.substr(0, below.find('/'))));
    return found == walked.end() ? nullptr : &found->second;
  };
  inside::Walk how;
  how.deepest = kDeepestGitFolder;
  how.most = kMostGitEntries;
  how.visit = [&](const inside::Walking& at) -> Result<bool> {
    const std::string shown = ".git/" + at.path;
    const unsigned char type = at.entry.type;
    if (type == DT_DIR && objects && at.depth == 0) {
      const auto stamp = stamp_of(at.folder, at.entry.name.c_str());
      if (stamp && clean_object_folders().holds(*stamp)) return false;
      if (stamp) walked[at.entry.name] = Walked{*stamp};
      return true;
    }
    if (objects && at.depth > 0 && (type == DT_DIR || type == DT_LNK || type == DT_FIFO)) {
      if (Walked* in = walked_in(at.path)) in->clean = false;
    }
    if (type == DT_DIR) return true;
    if (type == DT_LNK || type == DT_FIFO) {
      if (int error = remove_special(at.folder, at.entry.name); error != 0)
        return fail(io_err(fmt::format("{}: {}", context, shown), error));
      return false;
    }
    if (type == DT_REG && tree.file_limit != 0) {
      struct stat info;
      if (::fstatat(at.folder, at.entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          static_cast<std::uint64_t>(info.st_size) > tree.file_limit)
        return fail(fmt::format("{}: {}: {}", context, shown, too_large(tree.file_limit)));
    }
    return false;
  };
  how.past = [&](const std::string& path, inside::Past past) {
    if (past == inside::Past::depth)
      return fmt::format("{}: .git/{}: folders nested deeper than {}", context, path, kDeepestGitFolder);
    return fmt::format("{}: .git/{}: more than {} entries", context, path, kMostGitEntries);
  };
  how.cut_short = [&](const std::string& path) {
    if (Walked* in = walked_in(path + "/")) in->clean = false;
  };
  TRY_STATUS(inside::walk(folder, tree.name, how));
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  for (const auto& [name, folder_walked] : walked) {
    if (!folder_walked.clean || !settled(folder_walked.stamp, now)) continue;
    // Still the very folder walked, unchanged since it was stamped.
    const auto after = stamp_of(folder, name.c_str());
    if (after && same_stamp(*after, folder_walked.stamp)) clean_object_folders().add(*after);
  }
  return {};
}

// An alternates file lends libgit2 the objects of another repository: a save
// would push them and a backup would depend on them. This repository's
// objects are its own: any entry is refused.
Status refuse_alternates(const Folders& folders, std::string_view context) {
  constexpr std::string_view shown = ".git/objects/info/alternates";
  auto text = read_inside(folders, shown, 64 * 1024);
  if (!text) return fail(fmt::format("{}: {}: {}", context, shown, text.error()));
  if (!*text) return {};
  std::size_t start = 0;
  while (start < (*text)->size()) {
    std::size_t end = (*text)->find('\n', start);
    if (end == std::string::npos) end = (*text)->size();
    std::string_view line = std::string_view(**text).substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty() && line.front() != '#')
      return fail(fmt::format("{}: {} names {}, outside this repository's own objects; it is not used", context, shown, line));
    start = end + 1;
  }
  return {};
}

// What stands at `name` of the open folder when libgit2 would wait on it:
// "a pipe", "a socket" or "a device" (a link followed while it stays inside
// the folder, as libgit2 would follow it; `relative` is its path below the
// root). Nothing is opened but to learn what a link leads to, without waiting.
std::optional<std::string> waits(const Folders& folders, int folder, const std::string& name, const std::string& relative) {
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) {
    auto led = inside::status(folders.root, relative);
    if (!led || !*led) return std::nullopt;
    info = **led;
  }
  if (S_ISFIFO(info.st_mode)) return "a pipe";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  return std::nullopt;
}

std::vector<LockFile> locks_below(const inside::Folder& git) {
  std::vector<LockFile> found;
  // The folders holding locks, by their path below the activity folder.
  std::map<std::string, std::shared_ptr<const Fd>, std::less<>> held;
  const auto keep = [&](int folder, const inside::Entry& entry, const std::string& shown) {
    if (entry.type != DT_REG || !entry.name.ends_with(".lock") || found.size() >= kMostLocks) return;
    const std::string in = shown.substr(0, shown.size() - entry.name.size());
    std::shared_ptr<const Fd>& holder = held[in];
    if (!holder) {
      Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
      if (!copy) return;
      holder = std::make_shared<const Fd>(std::move(copy));
    }
    found.push_back({holder, entry.name, shown});
  };
  for (const inside::Entry& entry : inside::list(git.fd.get()).entries) keep(git.fd.get(), entry, ".git/" + entry.name);
  inside::Entered refs = inside::enter(git, "refs", false);
  if (!refs.folder) return found;
  inside::Walk how;
  how.deepest = kDeepestGitFolder;
  how.most = kMostLookedAt;
  how.visit = [&](const inside::Walking& at) -> Result<bool> {
    keep(at.folder, at.entry, ".git/" + at.path);
    return at.entry.type == DT_DIR;
  };
  how.past = [](const std::string&, inside::Past) { return std::string("too many references to look through"); };
  (void)inside::walk(refs.folder->fd.get(), "refs", how);
  return found;
}

// The regular file at `name` in `folder`, as told apart from a later one.
std::optional<HeldFile> file_at(int folder, const char* name, int flags) {
  struct statx info {};
  if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
  if (!S_ISREG(info.stx_mode)) return std::nullopt;
  HeldFile file;
  file.device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
  file.inode = info.stx_ino;
  if ((info.stx_mask & STATX_BTIME) != 0)
    file.born = timespec{static_cast<time_t>(info.stx_btime.tv_sec), static_cast<long>(info.stx_btime.tv_nsec)};
  return file;
}

bool same_file(const HeldFile& one, const HeldFile& other) {
  if (one.device != other.device || one.inode != other.inode) return false;
  if (!one.born || !other.born) return true;
  return one.born->tv_sec == other.born->tv_sec && one.born->tv_nsec == other.born->tv_nsec;
}

// The held `.git`, or the one made since the folders were opened.
std::optional<inside::Folder> git_folder(const Folders& folders) {
  if (folders.git) {
    Fd copy(::fcntl(folders.git->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::nullopt;
    return inside::Folder{folders.git->path, std::move(copy)};
  }
  return std::move(inside::enter(folders.root, ".git", false).folder);
}

}  // namespace

Result<Folders> open_folders(const fs::path& folder, std::string_view context) {
  auto root = inside::open_folder(folder);
  if (!root) return fail(io_err(context, root.error()));
  Folders folders{std::move(*root), std::nullopt};
  inside::Entered git = inside::enter(folders.root, ".git", false);
  if (git.folder) {
    folders.git = std::move(git.folder);
  } else if (git.link || git.error == ENOTDIR || git.error == ELOOP) {
    return fail(fmt::format("{}: {}", context, not_own_git_folder));
  } else if (git.error != 0) {
    return fail(io_err(context, git.error));
  }
  return folders;
}

Result<Folders> open_folders(git_repository* repository, std::string_view context) {
  const char* work_tree = git().repository_workdir(repository);
  if (work_tree == nullptr) return fail("no working tree");
  return open_folders(fs::path(work_tree), context);
}

Result<std::optional<std::string>> read_inside(const Folders& folders, const fs::path& relative, std::uint64_t limit) {
  std::optional<Fd> file = TRY(open_inside(folders, relative, limit));
  if (!file) return std::optional<std::string>();
  // One byte past the bound tells a file grown since it was measured.
  std::string text = TRY(inside::read_opened(*file, "", limit + 1, inside::Longer::cut));
  if (text.size() > limit) return fail(too_large(limit));
  return std::optional<std::string>(std::move(text));
}

Status guard_git_folder(const Folders& folders, std::string_view context) {
  if (!folders.git) return {};
  for (const char* folder : kGitFolders) (void)TRY(open_git_path(folders, folder, context));
  for (const GitFile& file : kGitFiles) {
    std::optional<inside::Folder> folder = TRY(open_git_path(folders, file.folder, context));
    if (!folder) continue;
    const std::string shown = ".git/" + inside::below(file.folder, file.name);
    struct stat info;
    if (::fstatat(folder->fd.get(), file.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(io_err(fmt::format("{}: {}", context, shown), errno));
    }
    if (S_ISLNK(info.st_mode) || special(info.st_mode)) {
      if (int error = remove_special(folder->fd.get(), file.name); error != 0)
        return fail(io_err(fmt::format("{}: {}", context, shown), error));
    } else if (S_ISREG(info.st_mode) && file.limit != 0 && static_cast<std::uint64_t>(info.st_size) > file.limit) {
      return fail(fmt::format("{}: {}: {}", context, shown, too_large(file.limit)));
    }
  }
  TRY_STATUS(refuse_alternates(folders, context));
  for (const GitTree& tree : kGitTrees) {
    std::optional<inside::Folder> folder = TRY(open_git_path(folders, tree.name, context));
    if (!folder) continue;
    TRY_STATUS(guard_git_tree(folder->fd.get(), tree, context));
  }
  return {};
}

Status guard_work_tree(const Folders& folders, std::string_view context, std::vector<NestedGit>* nested) {
  bool collecting = true;  // the first folder that cannot be listed ends the collection
  inside::Walk how = work_tree_walk(
      [&](const inside::Walking& at) { return check_work_file(folders, at.folder, at.entry.name, at.path, context); },
      [&](const inside::Walking& at) -> Status {
        if (at.depth < 1 || nested == nullptr || !collecting) return {};
        Fd holder(::fcntl(at.folder, F_DUPFD_CLOEXEC, 0));
        if (!holder) return fail(io_err(context, errno));
        nested->push_back({std::move(holder), fs::path(at.path).parent_path().string()});
        return {};
      });
  how.past = [&](const std::string& path, inside::Past) {
    return fmt::format("{}: {}: folders nested deeper than {}", context, path, kDeepestWorkFolder);
  };
  how.cut_short = [&](const std::string&) { collecting = false; };
  return inside::walk(folders.root.fd.get(), "", how);
}

Status guard_configured_files(git_repository* repository, std::string_view context) {
  git_config* raw = nullptr;
  if (git().repository_config_snapshot(&raw, repository) != 0) return {};  // libgit2 then fails on its own
  const Config config(raw);
  const char* work_tree = git().repository_workdir(repository);
  for (const char* key : {"core.excludesfile", "core.attributesfile"}) {
    git_config_entry* entry = nullptr;
    const int found = git().config_get_entry(&entry, config.get(), key);
    const std::string value = found == 0 && entry != nullptr && entry->value != nullptr ? entry->value : "";
    git().config_entry_free(entry);
    if (value.empty()) continue;
    fs::path file = value;
    if (value.starts_with("~/")) {
      auto home = files::home_dir();
      if (!home) continue;
      file = *home / value.substr(2);
    } else if (file.is_relative() && work_tree != nullptr) {
      file = fs::path(work_tree) / file;
    }
    // The status first says whether libgit2 could wait on it or read
    // without end.
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) continue;  // libgit2 passes a missing file over
    if (!S_ISREG(info.st_mode))
      return fail(fmt::format("{}: {} names {}: {}", context, key, file.string(), files::kNotRegular));
    if (static_cast<std::uint64_t>(info.st_size) > kWorkTreeFileBytes)
      return fail(fmt::format("{}: {} names {}: {}", context, key, file.string(), too_large(kWorkTreeFileBytes)));
    // libgit2 takes a file it cannot open as empty: nothing ignored, no
    // attributes. One that is there but cannot be read fails the step.
    const Fd opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened && errno != ENOENT)
      return fail(fmt::format("{}: {} names {}: {}", context, key, file.string(), std::strerror(errno)));
  }
  return {};
}

std::optional<WaitedOn> find_waited_on(const Folders& folders) {
  std::optional<WaitedOn> found;
  // Ends a walk at the first name found.
  const auto at = [&](int folder, const std::string& name, const std::string& relative) -> Status {
    if (auto what = waits(folders, folder, name, relative)) {
      found = WaitedOn{relative, *what};
      return fail(std::string("found"));
    }
    return {};
  };
  if (const std::optional<inside::Folder> git = git_folder(folders)) {
    for (const GitFile& file : kGitFiles) {
      const inside::Entered holder = inside::enter(*git, file.folder, false);
      if (!holder.folder) continue;
      (void)at(holder.folder->fd.get(), file.name, ".git/" + inside::below(file.folder, file.name));
      if (found) return found;
    }
    // The logs, which libgit2 appends to while it holds a reference's lock.
    if (const inside::Entered logs = inside::enter(*git, "logs", false); logs.folder) {
      inside::Walk how;
      how.deepest = kDeepestGitFolder;
      how.most = kMostLookedAt;
      how.visit = [&](const inside::Walking& entry) -> Result<bool> {
        if (entry.entry.type == DT_DIR) return true;
        TRY_STATUS(at(entry.folder, entry.entry.name, ".git/" + entry.path));
        return false;
      };
      how.past = [](const std::string&, inside::Past) { return std::string("too many logs to look through"); };
      (void)inside::walk(logs.folder->fd.get(), "logs", how);
      if (found) return found;
    }
  }
  inside::Walk how = work_tree_walk(
      [&](const inside::Walking& entry) { return at(entry.folder, entry.entry.name, entry.path); },
      [](const inside::Walking&) -> Status { return {}; });
  how.most = kMostLookedAt;
  how.past = [](const std::string&, inside::Past) { return std::string("too many folders to look through"); };
  (void)inside::walk(folders.root.fd.get(), "", how);
  return found;
}

std::optional<HeldFile> held_file(int folder, const char* name) { return file_at(folder, name, 0); }

std::vector<LockFile> lock_files(const Folders& folders) {
  const std::optional<inside::Folder> git = git_folder(folders);
  if (!git) return {};
  return locks_below(*git);
}

std::vector<std::string> remove_held_locks(const Folders& folders, const std::vector<HeldFile>& held) {
  std::vector<std::string> removed;
  if (held.empty()) return removed;
  const std::optional<inside::Folder> git = git_folder(folders);
  if (!git) return removed;
  for (const LockFile& lock : locks_below(*git)) {
    const auto there = file_at(lock.folder->get(), lock.name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!there) continue;
    if (std::none_of(held.begin(), held.end(), [&](const HeldFile& file) { return same_file(file, *there); })) continue;
    if (::unlinkat(lock.folder->get(), lock.name.c_str(), 0) == 0) removed.push_back(lock.shown);
  }
  return removed;
}

Status guard_work_tree(git_repository* repository, std::string_view context) {
  TRY_STATUS(guard_configured_files(repository, context));
  const Folders folders = TRY(open_folders(repository, context));
  return guard_work_tree(folders, context);
}

namespace {

// A commit id as a reference file holds it: 40 lowercase hex digits.
bool is_commit_id(std::string_view text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The most `packed-refs` is read for here (HEAD and a loose reference: kReferenceBytes).
constexpr std::uint64_t kPackedReferencesBytes = std::uint64_t{1} << 20;

}  // namespace

std::optional<std::string> plain_head(const fs::path& folder) {
  auto folders = open_folders(folder, "head");
  if (!folders || !folders->git) return std::nullopt;
  auto head = read_inside(*folders, ".git/HEAD", kReferenceBytes);
  if (!head || !*head) return std::nullopt;
  const std::string_view said = text::trim(**head);
  if (is_commit_id(said)) return std::string(said);
  if (!said.starts_with("ref: ")) return std::nullopt;
  const std::string_view name = text::trim(said.substr(5));
  if (!name.starts_with("refs/") || name.find("..") != std::string_view::npos ||
      name.find_first_of(std::string_view("\0\n\\ ", 4)) != std::string_view::npos)
    return std::nullopt;
  auto loose = read_inside(*folders, fs::path(".git") / name, kReferenceBytes);
  if (!loose) return std::nullopt;
  if (*loose) {
    const std::string_view id = text::trim(**loose);
    return is_commit_id(id) ? std::optional<std::string>(id) : std::nullopt;
  }
  auto packed = read_inside(*folders, ".git/packed-refs", kPackedReferencesBytes);
  if (!packed || !*packed) return std::nullopt;
  std::string_view lines = **packed;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (line.size() == 41 + name.size() && line[40] == ' ' && line.substr(41) == name && is_commit_id(line.substr(0, 40)))
      return std::string(line.substr(0, 40));
  }
  return std::nullopt;
}

}  // namespace orvane::gitsync
