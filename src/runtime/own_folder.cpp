#include "runtime/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "util/fd.h"
#include "util/files.h"
#include "util/inside.h"

namespace orvane::runtime {
namespace fs = std::filesystem;
namespace {

std::string link_refused(const fs::path& path) {
  return path.string() + ": a symbolic link where the program keeps its own files; it is not followed";
}

std::string system_error(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

bool is_link_at(int parent, const char* name) {
  struct stat info {};
  return ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The walk down `.orvane/<below>`: the open folder at its end and its path,
// or an empty descriptor when a folder on the way is missing.
struct Walked {
  Fd folder;
  fs::path path;
};

Result<Walked> walk_own(const fs::path& activity, const fs::path& below, bool create) {
  Fd at(::open(activity.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return fail(system_error(activity, errno));
  fs::path walked = activity;
  for (const fs::path& component : fs::path(kOwnFolderName) / below) {
    const std::string name = component.string();
    if (name.empty()) continue;
    if (name == "." || name == ".." || name == "/") return fail(system_error(walked / component, EINVAL));
    walked /= component;
    FolderStep step = open_real_folder(at.get(), name, create);
    if (step.missing) return Walked{};
    if (step.link) return fail(link_refused(walked));
    if (!step.folder) return fail(system_error(walked, step.error));
    at = std::move(step.folder);
  }
  return Walked{std::move(at), walked};
}

}  // namespace

Result<std::optional<fs::path>> existing_own_folder(const fs::path& activity, const fs::path& below, bool create) {
  Walked walked = TRY(walk_own(activity, below, create));
  if (!walked.folder) return std::optional<fs::path>();
  return std::optional(walked.path);
}

Result<fs::path> own_folder(const fs::path& activity, const fs::path& below, bool create) {
  auto found = TRY(existing_own_folder(activity, below, create));
  if (!found) return fail(system_error(activity / kOwnFolderName / below, ENOENT));
  return *found;
}

bool in_own_folder(const fs::path& activity, const fs::path& folder) {
  const fs::path own = activity / kOwnFolderName;
  auto inner = folder.begin();
  for (const fs::path& part : own) {
    if (part.empty()) continue;
    while (inner != folder.end() && inner->empty()) ++inner;
    if (inner == folder.end() || *inner != part) return false;
    ++inner;
  }
  for (; inner != folder.end(); ++inner) {
    if (*inner == ".." || *inner == ".") return false;
  }
  return true;
}

namespace {

// `folder` below the activity's own folder, or nullopt when it lies elsewhere.
std::optional<fs::path> below_own(const fs::path& activity, const fs::path& folder) {
  if (!in_own_folder(activity, folder)) return std::nullopt;
  const fs::path below = folder.lexically_relative(activity / kOwnFolderName);
  return below == "." ? fs::path() : below;
}

}  // namespace

Result<fs::path> own_folder_at(const fs::path& activity, const fs::path& folder, bool create) {
  auto below = below_own(activity, folder);
  if (!below) return folder;
  return own_folder(activity, *below, create);
}

Result<Fd> own_folder_fd_at(const fs::path& activity, const fs::path& folder, bool create) {
  auto below = below_own(activity, folder);
  if (!below) {
    Fd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return fail(system_error(folder, errno));
    return opened;
  }
  Walked walked = TRY(walk_own(activity, *below, create));
  if (!walked.folder) return fail(system_error(folder, ENOENT));
  return std::move(walked.folder);
}

Status own_folder_clear_at(const fs::path& activity, const fs::path& folder) {
  auto below = below_own(activity, folder);
  if (!below) return {};
  Fd at(::open(activity.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path walked = activity;
  for (const fs::path& component : fs::path(kOwnFolderName) / *below) {
    if (!at) return {};  // missing (or no folder) from here on: nothing to follow
    const std::string name = component.string();
    if (name.empty()) continue;
    walked /= component;
    if (is_link_at(at.get(), name.c_str())) return fail(link_refused(walked));
    at = std::move(open_real_folder(at.get(), name, false).folder);
  }
  return {};
}

Status not_a_link(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return fail(link_refused(file));
  return {};
}

Status write_own_file(const fs::path& activity, std::string_view name, std::string_view bytes, mode_t mode) {
  const fs::path folder = TRY(own_folder(activity));
  const fs::path file = folder / name;
  Fd opened(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!opened) return fail(errno == ELOOP ? link_refused(file) : system_error(file, errno));
  return write_all(opened.get(), bytes, file.string() + ": write");
}

namespace {

// `<activity>/.orvane/<name>` opened without waiting or following a link, or
// an empty descriptor when it is missing or not a regular file.
Result<Fd> open_own_regular(const fs::path& activity, std::string_view name, fs::path& file) {
  Walked walked = TRY(walk_own(activity, {}, false));
  if (!walked.folder) return Fd();
  const std::string file_name(name);
  file = walked.path / file_name;
  Fd opened(::openat(walked.folder.get(), file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!opened) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return Fd();
    return fail(system_error(file, errno));
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return fail(system_error(file, errno));
  if (!S_ISREG(info.st_mode)) return Fd();
  return opened;
}

}  // namespace

Result<std::optional<std::string>> read_own_file(const fs::path& activity, std::string_view name,
                                                 std::uint64_t limit, inside::Longer longer, std::uint64_t from) {
  fs::path file;
  const Fd opened = TRY(open_own_regular(activity, name, file));
  if (!opened) return std::optional<std::string>();
  return std::optional(TRY(inside::read_opened(opened, file, limit, longer, from)));
}

std::optional<std::uint64_t> own_file_size(const fs::path& activity, std::string_view name) {
  fs::path file;
  auto opened = open_own_regular(activity, name, file);
  struct stat info {};
  if (!opened || !*opened || ::fstat(opened->get(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

void remove_own_file(const fs::path& activity, std::string_view name) {
  auto folder = existing_own_folder(activity, {});
  if (!folder || !*folder) return;
  (void)::unlink((**folder / name).c_str());
}

Status replace_own_file(const fs::path& folder, std::string_view name, std::string_view temporary,
                        std::string_view bytes, mode_t mode) {
  auto replaced =
      files::replace_file(folder / name, bytes, {.mode = mode, .sync = false, .temporary = std::string(temporary)});
  if (replaced) return {};
  const files::ReplaceFailure& failure = replaced.error();
  if (failure.step == files::ReplaceFailure::Step::write) {
    return fail(failure.path.string() + ": write: " + std::strerror(failure.error));
  }
  return fail(system_error(failure.path, failure.error));
}

}  // namespace orvane::runtime
