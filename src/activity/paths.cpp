#include "activity/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "util/fd.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::activity {
namespace fs = std::filesystem;

namespace {

// "." dropped, ".." removes the name before it (nothing at the root).
fs::path normalised(const fs::path& path) {
  fs::path out;
  for (const auto& part : path) {
    if (part == ".") continue;
    if (part == "..") {
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

bool within(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (outer->empty()) continue;  // trailing separator of the folder
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

// The canonical form of an existing `path`, as fs::canonical gives it: the
// system's own name for the opened place (one open and one readlink, rather
// than a readlink for every component). Falls back on fs::canonical where the
// system cannot name it (no /proc, a name too long). nullopt when `path`
// does not lead anywhere (`error` then says why).
std::optional<fs::path> canonical_of(const fs::path& path, std::error_code& error) {
  error.clear();
  const Fd opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!opened) {
    error.assign(errno, std::generic_category());
    return std::nullopt;
  }
  char name[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(opened.get());
  const ssize_t length = ::readlink(proc.c_str(), name, sizeof name);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof name && name[0] == '/') {
    return fs::path(std::string(name, static_cast<std::size_t>(length)));
  }
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Where a dangling link points, worked out from its text: a target outside
// the folder is named as such; either way the link is refused.
bool link_leads_outside(const fs::path& link, const fs::path& folder) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error) return true;
  fs::path base = fs::weakly_canonical(link.parent_path(), error);
  if (error) return true;
  return !within(normalised(target.is_absolute() ? target : base / target), folder);
}

// A descriptor answered by an open made with O_NONBLOCK (or -errno), kept
// only when it is a regular file: the open itself never waits on a pipe's
// other end, and what was opened is what is refused. The flag stays: on a
// regular file it changes no read or write, and the descriptor is only read
// or written here, never handed on.
Result<Fd> regular_only(int raw) {
  if (raw < 0) {
    if (-raw == ENXIO) return fail(std::string(kNotRegular));
    return fail(beneath_error(-raw));
  }
  Fd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(kNotRegular);
  return fd;
}

}  // namespace

int open_raw_in(const Root& root, const fs::path& file, int flags, mode_t mode) {
  return open_beneath(root.fd.get(), root.path, file.lexically_relative(root.path), flags, mode);
}

std::string beneath_error(int error) { return error == EXDEV ? std::string(kOutside) : std::strerror(error); }

Result<Root> open_root(const fs::path& activity) {
  auto opened = inside::open_folder(activity);
  if (!opened) return fail("activity folder: " + std::string(std::strerror(opened.error())));
  return std::move(*opened);
}

Result<Fd> open_in(const Root& root, const fs::path& file, int flags, mode_t mode) {
  const int raw = open_raw_in(root, file, flags, mode);
  if (raw < 0) return fail(beneath_error(-raw));
  return Fd(raw);
}

Result<Place> place_in(const Root& root, const fs::path& file) {
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == ".." || file == root.path) return fail(std::strerror(EINVAL));
  Fd folder = TRY(open_in(root, file.parent_path(), O_RDONLY | O_DIRECTORY));
  return Place{std::move(folder), name.string()};
}

Result<Fd> open_regular_in(const Root& root, const fs::path& file, int flags, mode_t mode) {
  return regular_only(open_raw_in(root, file, flags | O_NONBLOCK, mode));
}

Result<fs::path> canonical_activity(const fs::path& activity) {
  std::error_code error;
  auto folder = canonical_of(activity, error);
  if (!folder) return fail("activity folder: " + error.message());
  return std::move(*folder);
}

Result<fs::path> resolve(const fs::path& activity, std::string_view path_text) {
  // The system would end the name at a NUL: "a.txt\0.bak" would name a.txt.
  if (path_text.find('\0') != std::string_view::npos) return fail(std::string(kPathHoldsNul));
  return resolve_from(canonical_activity(activity), path_text);
}

Result<fs::path> resolve_from(const Result<fs::path>& canonical_folder, std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) return fail(std::string(kPathHoldsNul));
  if (!canonical_folder) return fail(canonical_folder.error());
  std::string text(text::trim_ascii(path_text));
  if (text.empty()) text = ".";
  std::error_code error;
  const fs::path& folder = *canonical_folder;

  fs::path candidate = normalised(text.starts_with('/') ? fs::path(text) : folder / text);
  std::vector<fs::path> missing;
  std::optional<fs::path> found;
  // The folder itself is canonical already: a path below a folder yet to be
  // made ends its search there without asking the system again.
  const auto canonical = [&](const fs::path& path) {
    return path == folder ? std::optional<fs::path>(folder) : canonical_of(path, error);
  };
  while (!(found = canonical(candidate))) {
    // A name that exists only as a link has a missing target (or a loop): the
    // check below could not see where a write through it would go.
    if (is_link(candidate)) {
      return fail(text + (link_leads_outside(candidate, folder) ? ": outside the activity folder"
                                                                 : ": dangling symbolic link"));
    }
    const fs::path name = candidate.filename();
    if (name.empty() || name == "." || name == ".." || !candidate.has_relative_path()) break;
    missing.push_back(name);
    candidate = candidate.parent_path();
  }
  if (!found) found = canonical(candidate);
  if (!found) return fail(text + ": " + error.message());
  fs::path resolved = std::move(*found);
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) resolved /= *name;
  if (!within(resolved, folder)) return fail(text + ": outside the activity folder");
  return resolved;
}

namespace {

// The path `path_text` names below the root, normalised, and that path
// relative to the root; nullopt when it holds a NUL, is empty, leads out or
// names the root itself (those take resolve_from's way).
std::optional<std::pair<fs::path, fs::path>> candidate_in(const Root& root, std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(text::trim_ascii(path_text));
  if (text.empty()) return std::nullopt;
  fs::path candidate = normalised(text.starts_with('/') ? fs::path(text) : root.path / text);
  if (!within(candidate, root.path)) return std::nullopt;
  fs::path relative = candidate.lexically_relative(root.path);
  if (relative.empty() || !candidate.has_filename() || *relative.begin() == "..") return std::nullopt;
  return std::pair{std::move(candidate), std::move(relative)};
}

// Whether `candidate` (as candidate_in gives it, with `relative`) is reached
// below the root with no symbolic link on the way: the part that exists
// opened without following one, and the first missing name missing outright
// (a link there, dangling or not, answers ELOOP rather than ENOENT).
// resolve_from would then answer `candidate` itself. A missing name found is
// added to `lookups`, when given.
bool reached_without_links(const Root& root, const fs::path& candidate, fs::path relative, Lookups* lookups) {
  if (lookups != nullptr && lookups->known_missing(root, candidate)) return true;
  std::optional<fs::path> missing;
  const auto found = [&] {
    if (lookups != nullptr && missing) lookups->missing.insert(root.path / *missing);
    return true;
  };
  for (;;) {
    const int opened = open_linkless_beneath(root.fd.get(), relative, O_PATH);
    if (opened >= 0) {
      ::close(opened);
      return found();
    }
    if (opened != -ENOENT) return false;
    missing = relative;
    if (!relative.has_parent_path()) return found();  // only the root itself stands
    relative = relative.parent_path();
  }
}

}  // namespace

bool Lookups::known_missing(const Root& root, const fs::path& file) const {
  if (missing.empty()) return false;
  for (fs::path path = file; path != root.path && within(path, root.path); path = path.parent_path()) {
    if (missing.contains(path)) return true;
    if (!path.has_relative_path()) break;
  }
  return false;
}

Result<fs::path> resolve_in(const Root& root, std::string_view path_text) {
  if (auto candidate = candidate_in(root, path_text)) {
    if (reached_without_links(root, candidate->first, candidate->second, nullptr)) return candidate->first;
  }
  return resolve_from(root.path, path_text);
}

Result<fs::path> resolve_in(const Root& root, std::string_view path_text, Lookups& lookups) {
  if (auto candidate = candidate_in(root, path_text)) {
    if (reached_without_links(root, candidate->first, candidate->second, &lookups)) return candidate->first;
  }
  return resolve_from(root.path, path_text);
}

std::optional<Opened> open_linkless_in(const Root& root, std::string_view path_text, int flags) {
  auto candidate = candidate_in(root, path_text);
  if (!candidate) return std::nullopt;
  const int opened = open_linkless_beneath(root.fd.get(), candidate->second, flags);
  if (opened < 0) return std::nullopt;
  return Opened{std::move(candidate->first), Fd(opened)};
}

fs::path shown_base(const fs::path& activity) {
  std::error_code error;
  fs::path folder = fs::canonical(activity, error);
  return error ? activity : folder;
}

std::string shown(const fs::path& activity, const fs::path& file) { return shown_from(shown_base(activity), file); }

std::string shown_from(const fs::path& folder, const fs::path& file) {
  fs::path rest;
  if (within(file, folder)) {
    auto inner = file.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer) {
      if (!outer->empty()) ++inner;
    }
    for (; inner != file.end(); ++inner) {
      if (!inner->empty()) rest /= *inner;
    }
  } else {
    rest = file;
  }
  std::string text = utf8::decode_lossy(rest.native());
  for (auto& character : text) {
    if (character == '\\') character = '/';
  }
  return text.empty() ? "." : text;
}

namespace {

// Truncated only once the descriptor shows a regular file.
Status write_opened(Fd fd, std::string_view bytes) {
  if (::ftruncate(fd.get(), 0) != 0) return fail(std::strerror(errno));
  return write_all(fd.get(), bytes, "");
}

}  // namespace

Status write_in(const Root& root, const fs::path& file, std::string_view bytes, mode_t mode, bool exact_mode) {
  Fd fd = TRY(open_regular_in(root, file, O_WRONLY | O_CREAT | O_NOFOLLOW, mode));
  if (exact_mode && ::fchmod(fd.get(), mode) != 0) return fail(std::strerror(errno));
  return write_opened(std::move(fd), bytes);
}

std::string io_error_text(std::string_view name, const std::error_code& error) {
  return fmt::format("{}: {}", name, error.message());
}

}  // namespace orvane::activity
