#include "agent/tools/list.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "activity/paths.h"

namespace orvane::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kSkipped = {"node_modules", ".git",        "dist",  "build", ".next",
                                                      ".venv",        "venv",        "__pycache__", ".cache"};

// Calls `visit` with each entry of the open folder `folder` but "." and "..".
void each_entry(int folder, const std::function<void(const dirent&)>& visit) {
  Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  const std::unique_ptr<DIR, decltype(&::closedir)> listing(copy ? ::fdopendir(copy.get()) : nullptr, &::closedir);
  if (!listing) return;
  (void)copy.release();  // the listing owns it now
  ::rewinddir(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(*entry);
  }
}

// The names in the open folder `folder` with their types, as the listing
// gives them; only an entry of unknown type is looked at further (and left
// out if it is gone).
std::vector<std::pair<std::string, fs::file_type>> typed_entries_in(int folder) {
  std::vector<std::pair<std::string, fs::file_type>> entries;
  each_entry(folder, [&](const dirent& entry) {
    fs::file_type type = fs::file_type::unknown;
    switch (entry.d_type) {
      case DT_REG: type = fs::file_type::regular; break;
      case DT_DIR: type = fs::file_type::directory; break;
      case DT_LNK: type = fs::file_type::symlink; break;
      case DT_BLK: type = fs::file_type::block; break;
      case DT_CHR: type = fs::file_type::character; break;
      case DT_FIFO: type = fs::file_type::fifo; break;
      case DT_SOCK: type = fs::file_type::socket; break;
      default: {
        struct stat info {};
        if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        type = type_of(info);
      }
    }
    entries.emplace_back(entry.d_name, type);
  });
  return entries;
}

// Returns false when the visitor asked to stop.
bool walk_below(const Fd& folder, const fs::path& path, int depth,
                const std::function<bool(const WalkEntry&)>& visit) {
  std::vector<std::pair<std::string, fs::file_type>> entries = typed_entries_in(folder.get());
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    const bool is_folder = type == fs::file_type::directory;
    if (is_folder && is_skipped_folder(name)) continue;
    if (!is_folder && is_patch_leftover(name)) continue;
    const fs::path entry_path = path / name;
    if (!visit(WalkEntry{entry_path, depth, type, folder.get(), name})) return false;
    if (!is_folder || depth >= kWalkDepth) continue;
    // Entered by descriptor without following a link: a folder swapped for
    // one since it was listed is passed over.
    FolderStep below = open_real_folder(folder.get(), name, false);
    if (below.folder && !walk_below(below.folder, entry_path, depth + 1, visit)) return false;
  }
  return true;
}

void walk_from(Fd start, const fs::path& path, const std::function<bool(const WalkEntry&)>& visit) {
  struct stat info {};
  if (!start || ::fstat(start.get(), &info) != 0) return;
  if (!visit(WalkEntry{path, 0, type_of(info), -1, path.filename().string()})) return;
  if (S_ISDIR(info.st_mode)) walk_below(start, path, 1, visit);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a leftover's name, or 0.
long leftover_pid(std::string_view name) {
  name.remove_suffix(std::string_view(".removed").size());
  const std::size_t dash = name.rfind('-');
  const std::size_t dot = name.rfind('.', dash);
  const std::string_view pid = name.substr(dot + 1, dash - dot - 1);
  if (pid.size() > 9) return 0;
  return std::stol(std::string(pid));
}

}  // namespace

bool is_patch_leftover(std::string_view name) {
  constexpr std::string_view kEnd = ".removed";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return false;
  name.remove_suffix(kEnd.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return false;
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string_view::npos || dot < 2 || !all_digits(name.substr(dot + 1, dash - dot - 1))) return false;
  return true;
}

std::string patch_leftover_name(std::string_view name, long pid, unsigned attempt) {
  return fmt::format(".{}.{}-{}.removed", name, pid, attempt);
}

namespace {

// Removes the leftovers in the open folder `folder` at `depth`, then in the
// folders below it as the walk enters them. Each folder is listed once, and
// the listing's own entry types say which names are folders and files: only
// an entry of unknown type is looked at further.
void remove_leftovers_below(int folder, int depth) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    const bool leftover = is_patch_leftover(name);
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (depth < kWalkDepth && !is_skipped_folder(name)) folders.emplace_back(name);
      continue;
    }
    if (!leftover || type != DT_REG) continue;
    // A patch still running (here or in another process) needs its copies
    // to take its steps back; only those of a process that is gone are removed.
    const long pid = leftover_pid(name);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    (void)::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(listing);
  for (const std::string& name : folders) {
    // Entered by descriptor without following a link, as the walk enters them.
    FolderStep below = open_real_folder(folder, name, false);
    if (below.folder) remove_leftovers_below(below.folder.get(), depth + 1);
  }
}

}  // namespace

void remove_patch_leftovers(const fs::path& activity) {
  auto root = activity::open_root(activity);
  if (!root) return;
  remove_leftovers_below(root->fd.get(), 0);
}

void remove_patch_leftovers(const activity::Root& root) { remove_leftovers_below(root.fd.get(), 0); }

bool is_skipped_folder(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

void walk_in(const activity::Root& root, const fs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
  auto opened = activity::open_in(root, start, O_RDONLY | O_NONBLOCK);
  if (opened) walk_from(std::move(*opened), start, visit);
}

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  each_entry(folder, [&](const dirent& entry) { names.emplace_back(entry.d_name); });
  return names;
}

fs::file_type type_of(const struct stat& info) {
  switch (info.st_mode & S_IFMT) {
    case S_IFREG: return fs::file_type::regular;
    case S_IFDIR: return fs::file_type::directory;
    case S_IFLNK: return fs::file_type::symlink;
    case S_IFBLK: return fs::file_type::block;
    case S_IFCHR: return fs::file_type::character;
    case S_IFIFO: return fs::file_type::fifo;
    case S_IFSOCK: return fs::file_type::socket;
    default: return fs::file_type::unknown;
  }
}

Result<std::string> list_files(const fs::path& activity, std::string_view path) {
  const std::string written(path);
  auto folder = TRY(activity::resolve(activity, path));
  const activity::Root root = TRY(activity::open_root(activity));
  const fs::path& base = root.path;
  std::string out;
  std::size_t listed = 0;
  std::size_t more = 0;
  bool is_folder = false;
  walk_in(root, folder, [&](const WalkEntry& entry) {
    if (entry.depth == 0) return is_folder = entry.type == fs::file_type::directory;
    if (listed == kMostListed) {
      ++more;
      return true;
    }
    if (listed++ > 0) out += '\n';
    out += activity::shown_from(base, entry.path);
    if (entry.type == fs::file_type::directory) out += '/';
    return true;
  });
  if (!is_folder) return fail(written + ": not a folder");
  if (listed == 0) return std::string("(empty)");
  if (more > 0) out += fmt::format("\n(+{} more)", more);
  return out;
}

}  // namespace orvane::agent
