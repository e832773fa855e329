/*
 * Reaches, reads, replaces and removes entries of `.orvane` by name from open descriptors. The
 * activity folder is opened first and inside::enter walks down from it; walk_own turns that walk's
 * result into a folder, nothing or an error for own_folder and existing_own_folder, on which
 * write_own_file, remove_own_file and open_own_regular build. own_folder_clear_at and
 * read_own_store call inside::enter themselves, since they sort its failures differently. No state
 * is kept between calls, so a caller with several steps to make holds one inside::Folder and
 * passes it on.
 */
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

std::string own_link_refused(const fs::path& path) {
  return path.string() + ": a symbolic link where the program keeps its own files; it is not followed";
}

namespace {

std::string link_refused(const fs::path& path) { return own_link_refused(path); }

std::string system_error(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

// `folder` below the activity's own folder, or nullopt when it lies elsewhere.
std::optional<fs::path> below_own(const fs::path& activity, const fs::path& folder) {
  // The text check comes first: it has ruled out any ".." after the own folder, so the relative
  // path below cannot climb. With activity /w/a, the folder /w/a/.orvane/undo/3 gives undo/3.
  if (!in_own_folder(activity, folder)) return std::nullopt;
  const fs::path below = folder.lexically_relative(activity / kOwnFolderName);
  // The own folder itself comes out as ".", which is not a plain name to walk to; the empty path
  // stands for it instead.
  return below == "." ? fs::path() : below;
}

// Tests the outcomes of the walk in turn: a folder reached, a link met, a system error. When none
// of them is set a folder was missing and was not to be made, which is the empty optional and not
// an error.
Result<std::optional<inside::Folder>> walk_own(const inside::Folder& activity, const fs::path& below, bool create) {
  inside::Entered entered = inside::enter(activity, fs::path(kOwnFolderName) / below, create);
  if (entered.folder) return std::move(entered.folder);
  if (entered.link) return fail(link_refused(entered.at));
  if (entered.error != 0) return fail(system_error(entered.at, entered.error));
  return std::optional<inside::Folder>();
}

}  // namespace

Result<std::optional<inside::Folder>> existing_own_folder(const inside::Folder& activity, const fs::path& below) {
  return walk_own(activity, below, false);
}

Result<std::optional<inside::Folder>> existing_own_folder(const fs::path& activity, const fs::path& below) {
  // An activity folder that cannot be opened returns its error here; nullopt is left for what is
  // missing below it.
  return walk_own(TRY(inside::open(activity)), below, false);
}

Result<inside::Folder> own_folder(const inside::Folder& activity, const fs::path& below, bool create) {
  auto found = TRY(walk_own(activity, below, create));
  // Here a missing folder is an error, so the empty optional becomes ENOENT. The message names the
  // whole path asked for, not the first name that was missing.
  if (!found) return fail(system_error(activity.path / kOwnFolderName / below, ENOENT));
  return std::move(*found);
}

Result<inside::Folder> own_folder(const fs::path& activity, const fs::path& below, bool create) {
  return own_folder(TRY(inside::open(activity)), below, create);
}

// Compares name by name and not as a string prefix, so /w/a/.orvane-old is not taken for
// /w/a/.orvane. It looks at the text alone and touches no file; links are found only by the walk.
bool in_own_folder(const fs::path& activity, const fs::path& folder) {
  const fs::path own = activity / kOwnFolderName;
  auto inner = folder.begin();
  for (const fs::path& part : own) {
    if (part.empty()) continue;
    while (inner != folder.end() && inner->empty()) ++inner;
    if (inner == folder.end() || *inner != part) return false;
    ++inner;
  }
  // What follows the own folder may hold no dot names: /w/a/.orvane/../src begins rightly but
  // leads out. An empty last part, left by a trailing slash, passes.
  for (; inner != folder.end(); ++inner) {
    if (*inner == ".." || *inner == ".") return false;
  }
  return true;
}

Result<inside::Folder> own_folder_at(const fs::path& activity, const fs::path& folder, bool create) {
  // Only the part below `.orvane` is kept from the text; own_folder then walks it again from the
  // activity's descriptor, so a link is still noticed.
  auto below = below_own(activity, folder);
  if (!below) return fail(folder.string() + ": not in " + (activity / kOwnFolderName).string());
  return own_folder(activity, *below, create);
}

Status own_folder_clear_at(const fs::path& activity, const fs::path& folder) {
  auto below = below_own(activity, folder);
  if (!below) return {};
  auto opened = inside::open(activity);
  if (!opened) return {};
  // Nothing is created by this check, and entered.error is left unread on purpose: only a link
  // refuses.
  const inside::Entered entered = inside::enter(*opened, fs::path(kOwnFolderName) / *below, false);
  if (entered.link) return fail(link_refused(entered.at));
  return {};
}

Status replace_own_file(const inside::Folder& own, std::string_view name, std::string_view temporary,
                        std::string_view bytes, mode_t mode) {
  auto replaced = inside::replace(own, std::string(name), bytes, {.mode = mode, .temporary = std::string(temporary)});
  if (replaced) return {};
  return fail(own.path.string() + ": " + replaced.error());
}

Status write_own_file(const fs::path& activity, std::string_view name, std::string_view bytes, mode_t mode) {
  return replace_own_file(TRY(own_folder(activity)), name, {}, bytes, mode);
}

Result<Fd> open_own_file(const inside::Folder& own, std::string_view name, int flags, mode_t mode) {
  const std::string file_name(name);
  // inside::open_file answers a descriptor or a negated errno, hence the comparison with -ELOOP,
  // which marks a link at the name, and the sign change before the error is put into words.
  const int raw = inside::open_file(own, file_name, flags, mode);
  if (raw == -ELOOP) return fail(link_refused(own.path / file_name));
  if (raw < 0) return fail((own.path / file_name).string() + ": " + inside::error_text(-raw));
  return Fd(raw);
}

namespace {

// `<activity>/.orvane/<name>` opened without waiting or following a link, or
// an empty descriptor when it is missing or not a regular file.
Result<Fd> open_own_regular(const fs::path& activity, std::string_view name, fs::path& file) {
  auto own = TRY(existing_own_folder(activity, {}));
  if (!own) return Fd();
  // Set only once the own folder is reached, so `file` means something to a caller only when an
  // open descriptor or an error about the file comes back.
  file = own->path / name;
  const int raw = inside::open_file(*own, std::string(name), O_RDONLY);
  // A missing name, a link and something that is not a regular file all count as no file. Other
  // failures, such as EACCES, are reported, so that they are not mistaken for absence.
  if (raw == -ENOENT || raw == -ELOOP || raw == -ENXIO) return Fd();
  if (raw < 0) return fail(system_error(file, -raw));
  return Fd(raw);
}

}  // namespace

Result<std::optional<std::string>> read_own_file(const fs::path& activity, std::string_view name,
                                                 std::uint64_t limit, inside::Longer longer, std::uint64_t from) {
  fs::path file;
  const Fd opened = TRY(open_own_regular(activity, name, file));
  if (!opened) return std::optional<std::string>();
  return std::optional(TRY(inside::read_opened(opened, file, limit, longer, from)));
}

// Not built on read_own_file, which answers nothing for a link or a folder at the name. A store is
// replaced whole by its caller, so what stands in the way has to be told apart from a store not
// yet written.
KindedResult<std::optional<OwnStore>, StoreFault> read_own_store(const fs::path& activity, std::string_view name,
                                                                 std::uint64_t limit) {
  auto at = inside::open_folder(activity);
  if (!at && at.error() == ENOENT) return std::optional<OwnStore>();
  if (!at) return fail(StoreFault::unreadable, system_error(activity, at.error()));
  const inside::Entered own = inside::enter(*at, kOwnFolderName, false);
  if (!own.folder && own.error == 0) return std::optional<OwnStore>();
  // A link or a file where `.orvane` belongs holds no store, ever; writing
  // one there is refused by the write itself.
  if (own.link) return fail(StoreFault::unusable, link_refused(own.at));
  if (!own.folder) {
    // A plain file in the way can never hold a store below it, so it is unusable; any other error
    // may pass and leave a good store behind it, so it is unreadable.
    const auto fault = own.error == ENOTDIR ? StoreFault::unusable : StoreFault::unreadable;
    return fail(fault, system_error(own.at, own.error));
  }
  const std::string file_name(name);
  const fs::path file = own.folder->path / file_name;
  const int raw = inside::open_file(*own.folder, file_name, O_RDONLY);
  if (raw == -ENOENT) return std::optional<OwnStore>();
  if (raw == -ELOOP) return fail(StoreFault::unusable, link_refused(file));
  // The name holds something other than a regular file. The look at its type only chooses the
  // wording: if it fails or the entry has changed meanwhile, the general message is used and the
  // fault stays the same.
  if (raw == -ENXIO) {
    struct stat info {};
    const bool folder = ::fstatat(own.folder->fd.get(), file_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(info.st_mode);
    return fail(StoreFault::unusable, file.string() + ": " + (folder ? std::strerror(EISDIR) : files::kNotRegular));
  }
  if (raw < 0) return fail(StoreFault::unreadable, system_error(file, -raw));
  const Fd fd(raw);
  const auto too_long = [&] {
    return fail(StoreFault::unusable, file.string() + ": more than the " + std::to_string(limit) + " bytes read here");
  };
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(StoreFault::unreadable, system_error(file, errno));
  // Refusing by size first spares reading a file already known to be too long.
  if (static_cast<std::uint64_t>(info.st_size) > limit) return too_long();
  // One byte past the bound tells a file grown since, which is never read whole.
  auto bytes = TRY(inside::read_opened(fd, file, limit + 1, inside::Longer::cut));
  // With a limit of 100, up to 101 bytes are read and Longer::cut stops there without an error:
  // 100 bytes are the whole store, 101 mean that it grew after the fstat.
  if (bytes.size() > limit) return too_long();
  return std::optional(OwnStore{file, std::move(bytes)});
}

Status keep_aside(const inside::Folder& own, std::string_view name) {
  const std::string from(name);
  // One fixed name, chat.json giving chat.json.bad, so only the latest entry put aside is kept.
  const std::string to = from + ".bad";
  // A folder kept aside before would refuse the rename: it goes first.
  inside::remove_tree(own.fd.get(), to);
  // The rename moves the name itself, so a link is kept as a link and its target is untouched.
  // ENOENT passes, since there is then nothing to keep; an earlier `.bad` is gone all the same.
  if (::renameat(own.fd.get(), from.c_str(), own.fd.get(), to.c_str()) != 0 && errno != ENOENT) {
    return fail("keep " + (own.path / from).string() + " aside: " + std::strerror(errno));
  }
  return {};
}

std::optional<std::uint64_t> own_file_size(const fs::path& activity, std::string_view name) {
  fs::path file;
  auto opened = open_own_regular(activity, name, file);
  struct stat info {};
  // The order matters: an error, then an empty descriptor, and only then fstat on a real one.
  // Measuring the descriptor gives the size of the file that was opened, even if the name is
  // replaced meanwhile.
  if (!opened || !*opened || ::fstat(opened->get(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

void remove_own_file(const fs::path& activity, std::string_view name) {
  auto own = existing_own_folder(activity, {});
  // An error, a link among them, and a missing folder both end here. The caller is not told, nor
  // whether the removal below worked.
  if (!own || !*own) return;
  (void)inside::remove(**own, std::string(name));
}

}  // namespace orvane::runtime
