// Reads, writes and checks below the activity folder's descriptor (see
// inside.h).
#include "gitsync/inside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "activity/paths.h"
#include "gitsync/gitsync.h"
#include "util/files.h"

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

std::string too_large(std::uint64_t limit) { return fmt::format("larger than {} bytes", limit); }

bool special(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

// The open regular file `relative` below the root, with its size checked
// against `limit`; nullopt when missing.
Result<std::optional<Fd>> open_inside(const Folders& folders, const fs::path& relative, std::uint64_t limit) {
  const int fd = open_beneath(folders.root.get(), folders.root_path, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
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

std::string folder_text(const std::string& relative, const char* name) {
  return relative.empty() ? std::string(name) : relative + "/" + name;
}

bool skipped(std::string_view name) {
  for (std::string_view folder : skipped_folders)
    if (name == folder) return true;
  return false;
}

// The type of `name` in `folder` from its listing, asking the system when
// the listing does not say.
unsigned char entry_type(int folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info;
  if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_FIFO;  // a pipe, socket or device: treated alike
}

// The entries of the open folder `folder`, read whole before any is acted
// on; a listing error ends the list (`complete` false).
struct Listing {
  std::vector<std::pair<std::string, unsigned char>> entries;
  bool complete = true;
};
Listing list_folder(int folder) {
  Listing listing;
  Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  DIR* raw = copy ? ::fdopendir(copy.get()) : nullptr;
  if (raw == nullptr) {
    listing.complete = false;
    return listing;
  }
  (void)copy.release();
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(raw);
    if (entry == nullptr) {
      listing.complete = errno == 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.emplace_back(entry->d_name, entry_type(folder, *entry));
  }
  ::closedir(raw);
  return listing;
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

struct WorkTreeWalk {
  const Folders& folders;
  std::string_view context;
  std::vector<NestedGit>* nested;
  bool collecting = true;  // the first folder that cannot be listed ends the collection

  Status visit(int folder, const std::string& relative, int depth) {
    if (depth > kDeepestWorkFolder)
      return fail(fmt::format("{}: {}: folders nested deeper than {}", context, relative, kDeepestWorkFolder));
    Listing listing = list_folder(folder);
    for (const auto& [name, type] : listing.entries) {
      const std::string path = folder_text(relative, name.c_str());
      if (name == ".git") {
        if (depth >= 1 && nested != nullptr && collecting) {
          Fd holder(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
          if (!holder) return fail(io_err(context, errno));
          nested->push_back({std::move(holder), relative});
        }
        continue;
      }
      if (name == ".gitignore" || name == ".gitattributes" || (depth == 0 && name == ".gitmodules")) {
        TRY_STATUS(check_work_file(folders, folder, name, path, context));
        continue;
      }
      if (type != DT_DIR || skipped(name)) continue;
      FolderStep step = open_real_folder(folder, name, false);
      if (!step.folder) continue;  // gone, or swapped for a link: libgit2 does not enter either
      TRY_STATUS(visit(step.folder.get(), path, depth + 1));
    }
    if (!listing.complete) collecting = false;
    return {};
  }
};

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

// `relative` below `.git`, as open_real_path opens it. A link on the way:
// "{context}: .git/{relative}: a link, which the repository never holds".
Result<std::optional<Fd>> open_git_path(const Folders& folders, const fs::path& relative, std::string_view context) {
  auto opened = open_real_path(folders.git.get(), relative);
  if (opened) return std::move(*opened);
  const std::string shown = (fs::path(".git") / relative).string();
  if (opened.error() == ELOOP) return fail(fmt::format("{}: {}: a link, which the repository never holds", context, shown));
  return fail(io_err(fmt::format("{}: {}", context, shown), opened.error()));
}

struct GitTreeWalk {
  std::string_view context;
  std::uint64_t file_limit;
  std::size_t entries = 0;

  Status visit(int folder, const std::string& relative, int depth) {
    if (depth > kDeepestGitFolder)
      return fail(fmt::format("{}: .git/{}: folders nested deeper than {}", context, relative, kDeepestGitFolder));
    const Listing listing = list_folder(folder);
    for (const auto& [name, type] : listing.entries) {
      const std::string path = ".git/" + folder_text(relative, name.c_str());
      if (++entries > kMostGitEntries) return fail(fmt::format("{}: .git/{}: more than {} entries", context, relative, kMostGitEntries));
      if (type == DT_DIR) {
        FolderStep step = open_real_folder(folder, name, false);
        if (!step.folder) continue;
        TRY_STATUS(visit(step.folder.get(), folder_text(relative, name.c_str()), depth + 1));
        continue;
      }
      if (type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) {
        if (int error = remove_special(folder, name); error != 0) return fail(io_err(fmt::format("{}: {}", context, path), error));
        continue;
      }
      if (type == DT_REG && file_limit != 0) {
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<std::uint64_t>(info.st_size) > file_limit)
          return fail(fmt::format("{}: {}: {}", context, path, too_large(file_limit)));
      }
    }
    return {};
  }
};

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

}  // namespace

Result<Folders> open_folders(const fs::path& folder, std::string_view context) {
  std::error_code error;
  Folders folders;
  folders.root_path = fs::canonical(folder, error);
  if (error) return fail(fmt::format("{}: {}", context, error.message()));
  folders.root = Fd(::open(folders.root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folders.root) return fail(io_err(context, errno));
  FolderStep git = open_real_folder(folders.root.get(), ".git", false);
  if (git.folder) {
    folders.git = std::move(git.folder);
  } else if (git.link || git.error == ENOTDIR || git.error == ELOOP) {
    return fail(fmt::format("{}: {}", context, not_own_git_folder));
  } else if (!git.missing) {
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
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(files::io_error_text(errno));
    if (got == 0) break;
    // The file may have grown since it was measured.
    if (text.size() + static_cast<std::size_t>(got) > limit) return fail(too_large(limit));
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<std::optional<Fd>, int> open_real_path(int from, const fs::path& relative) {
  Fd at(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (!at) return std::unexpected(errno);
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    FolderStep step = open_real_folder(at.get(), part.string(), false);
    if (step.missing) return std::optional<Fd>();
    if (!step.folder) return std::unexpected(step.link ? ELOOP : step.error);
    at = std::move(step.folder);
  }
  return std::optional<Fd>(std::move(at));
}

int replace_in(int folder, const std::string& name, std::string_view bytes) {
  std::string temporary;
  Fd file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temporary = fmt::format(".{}.{}-{}.tmp", name, ::getpid(), attempt);
    file = Fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) return errno;
  }
  if (!file) return EEXIST;
  int error = 0;
  if (!write_all(file.get(), bytes)) error = EIO;
  file.reset();
  if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
  if (error != 0) ::unlinkat(folder, temporary.c_str(), 0);
  return error;
}

Status guard_git_folder(const Folders& folders, std::string_view context) {
  if (!folders.git) return {};
  for (const char* folder : kGitFolders) (void)TRY(open_git_path(folders, folder, context));
  for (const GitFile& file : kGitFiles) {
    std::optional<Fd> folder = TRY(open_git_path(folders, file.folder, context));
    if (!folder) continue;
    const std::string shown = ".git/" + folder_text(file.folder, file.name);
    struct stat info;
    if (::fstatat(folder->get(), file.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(io_err(fmt::format("{}: {}", context, shown), errno));
    }
    if (S_ISLNK(info.st_mode) || special(info.st_mode)) {
      if (int error = remove_special(folder->get(), file.name); error != 0)
        return fail(io_err(fmt::format("{}: {}", context, shown), error));
    } else if (S_ISREG(info.st_mode) && file.limit != 0 && static_cast<std::uint64_t>(info.st_size) > file.limit) {
      return fail(fmt::format("{}: {}: {}", context, shown, too_large(file.limit)));
    }
  }
  TRY_STATUS(refuse_alternates(folders, context));
  for (const GitTree& tree : kGitTrees) {
    std::optional<Fd> folder = TRY(open_git_path(folders, tree.name, context));
    if (!folder) continue;
    GitTreeWalk walk{context, tree.file_limit};
    TRY_STATUS(walk.visit(folder->get(), tree.name, 0));
  }
  return {};
}

Status guard_work_tree(const Folders& folders, std::string_view context, std::vector<NestedGit>* nested) {
  WorkTreeWalk walk{folders, context, nested};
  return walk.visit(folders.root.get(), "", 0);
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
    // Never opened here: the status alone says whether libgit2 could wait
    // on it or read without end.
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) continue;  // libgit2 passes a missing file over
    if (!S_ISREG(info.st_mode))
      return fail(fmt::format("{}: {} names {}: {}", context, key, file.string(), files::kNotRegular));
    if (static_cast<std::uint64_t>(info.st_size) > kWorkTreeFileBytes)
      return fail(fmt::format("{}: {} names {}: {}", context, key, file.string(), too_large(kWorkTreeFileBytes)));
  }
  return {};
}

Status guard_work_tree(git_repository* repository, std::string_view context) {
  TRY_STATUS(guard_configured_files(repository, context));
  const Folders folders = TRY(open_folders(repository, context));
  return guard_work_tree(folders, context);
}

}  // namespace orvane::gitsync
